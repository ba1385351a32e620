#pragma once

#include "RawData.h"
#include "VariantField.h"

#include <map>
#include <string>

namespace Ombrix::Data {

// Typed key-value record with a small XML file form. The settings file, the branding file and
// quick edit's information file are rows. Writing is atomic and owner-only; a missing or corrupt
// file reads as false with the reason logged, leaving the row empty. Text that XML cannot carry
// unchanged (control characters, carriage returns, bytes that are not UTF-8) is stored base64
// encoded, so every string value reads back byte for byte. A field name must be non-empty plain
// text: toXML, getSize and write(RawData&) throw Ombrix::Exception otherwise, write(path) returns
// false.
class VariantRow {
public:
    using Fields = std::map<std::string, VariantField>;

    VariantField& operator[](const std::string& key);   // absent: created empty
    bool hasField(const std::string& key) const;
    const VariantField* find(const std::string& key) const;
    void remove(const std::string& key);
    void clear();
    const Fields& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    // File form.
    bool read(const std::string& path);
    bool write(const std::string& path) const;

    // Serialised form.
    std::size_t getSize() const;
    void write(RawData& out) const;          // out must be getSize() bytes
    bool read(const RawData& in);

    std::string toXML() const;
    bool fromXML(const std::string& xml, std::string& error);

private:
    Fields fields_;
};

} // namespace Ombrix::Data
