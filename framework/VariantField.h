#pragma once

#include <Poco/Types.h>

#include <string>

namespace Ombrix::Data {

// One typed value of a VariantRow. Reading a value as another type converts where that is
// meaningful (a number from its text, a bool from "1"/"true"); a value that cannot be converted
// reads as 0 / false / empty.
class VariantField {
public:
    enum class Type { Empty, String, Int, Int64, UInt64, Bool };

    VariantField() = default;
    VariantField(const std::string& value);
    VariantField(const char* value);
    VariantField(int value);
    VariantField(Poco::Int64 value);
    VariantField(Poco::UInt64 value);
    VariantField(bool value);

    Type type() const { return type_; }
    bool isEmpty() const { return type_ == Type::Empty; }

    std::string getString() const;
    int getInt() const;
    Poco::Int64 getInt64() const;
    Poco::UInt64 getUInt64() const;
    bool getBool() const;

    // Text form used by the file form; typeName/fromTyped are its inverse pair. fromTyped throws
    // Ombrix::Exception for an unknown type name or a text that is not a value of that type.
    static const char* typeName(Type type);
    static VariantField fromTyped(const std::string& typeName, const std::string& text);

    bool operator==(const VariantField& other) const;
    bool operator!=(const VariantField& other) const { return !(*this == other); }

private:
    Type type_ = Type::Empty;
    std::string text_;        // String
    Poco::Int64 int_ = 0;     // Int, Int64, Bool
    Poco::UInt64 uint_ = 0;   // UInt64
};

} // namespace Ombrix::Data
