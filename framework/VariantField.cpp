/*
 * Stores one value under a type tag and converts it on read. Each constructor sets the tag and
 * fills one storage member. Each getter switches on the tag: numeric strings are trimmed and
 * parsed exactly, with truth words as a fallback, and a value out of the target's range reads as
 * 0. typeName and fromTyped turn a value into its tagged text form and back. fromTyped is strict
 * (no trimming, bool only "1"/"0"/"true"/"false"), while the getters are lenient.
 */
#include "VariantField.h"

#include "Exception.h"

#include <Poco/NumberFormatter.h>
#include <Poco/String.h>

#include <charconv>
#include <limits>

namespace Ombrix::Data {

namespace {

// The whole text (no sign for unsigned, no separators, no trailing rest) or nothing. POCO's own
// parser loses precision on large negative numbers, so the standard one is used.
template <typename T>
bool parseExact(const std::string& text, T& out)
{
    // A leading '+' is skipped because from_chars rejects it. An unsigned T still rejects '-', so
    // "-5" fails for UInt64, and a value out of T's range fails with result_out_of_range.
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    T value{};
    const auto [end, ec] = std::from_chars(first, last, value);
    // end != last rejects trailing text ("12x", "1.5"); first == last rejects an empty text or a
    // bare "+".
    if (ec != std::errc() || end != last || first == last)
        return false;
    out = value;
    return true;
}

bool parseInt64(const std::string& text, Poco::Int64& out)
{
    // Only these wrappers trim, so " 42 " parses here, but fromTyped, which calls parseExact
    // directly, refuses it.
    return parseExact(Poco::trim(text), out);
}

bool parseUInt64(const std::string& text, Poco::UInt64& out)
{
    return parseExact(Poco::trim(text), out);
}

// A word that names a truth value; numbers are not words.
bool parseBoolWord(const std::string& text, bool& out)
{
    // Matched after trimming and lowering case, so " YES " reads as true.
    const std::string t = Poco::toLower(Poco::trim(text));
    if (t == "true" || t == "yes" || t == "on") {
        out = true;
        return true;
    }
    if (t == "false" || t == "no" || t == "off") {
        out = false;
        return true;
    }
    return false;
}

} // namespace

VariantField::VariantField(const std::string& value) : type_(Type::String), text_(value)
{
}

VariantField::VariantField(const char* value) : type_(Type::String), text_(value ? value : "")
{
}

VariantField::VariantField(int value) : type_(Type::Int), int_(value)
{
}

VariantField::VariantField(Poco::Int64 value) : type_(Type::Int64), int_(value)
{
}

VariantField::VariantField(Poco::UInt64 value) : type_(Type::UInt64), uint_(value)
{
}

// A bool is kept in int_ as 1 or 0, so Int, Int64 and Bool share one storage field, one comparison
// and one conversion path.
VariantField::VariantField(bool value) : type_(Type::Bool), int_(value ? 1 : 0)
{
}

std::string VariantField::getString() const
{
    switch (type_) {
    case Type::String:
        return text_;
    case Type::Int:
    case Type::Int64:
        return Poco::NumberFormatter::format(int_);
    case Type::UInt64:
        return Poco::NumberFormatter::format(uint_);
    case Type::Bool:
        // "1"/"0" is also what fromTyped accepts for "bool", so a Bool round-trips through its
        // text form.
        return int_ ? "1" : "0";
    case Type::Empty:
        break;
    }
    return std::string();
}

Poco::Int64 VariantField::getInt64() const
{
    switch (type_) {
    case Type::String: {
        Poco::Int64 n = 0;
        if (parseInt64(text_, n))
            return n;
        bool b = false;
        // Number first, then word: "7" gives 7, "yes" gives 1, "no" or "abc" gives 0.
        return parseBoolWord(text_, b) && b ? 1 : 0;
    }
    case Type::Int:
    case Type::Int64:
    case Type::Bool:
        return int_;
    case Type::UInt64:
        // A UInt64 above the Int64 maximum, such as 2^63, reads as 0 rather than as a negative
        // number.
        return uint_ > static_cast<Poco::UInt64>(std::numeric_limits<Poco::Int64>::max())
                   ? 0
                   : static_cast<Poco::Int64>(uint_);
    case Type::Empty:
        break;
    }
    return 0;
}

int VariantField::getInt() const
{
    // A UInt64 above the int maximum, e.g. 3000000000, reads as 0.
    if (type_ == Type::UInt64 && uint_ > static_cast<Poco::UInt64>(std::numeric_limits<int>::max()))
        return 0;
    const Poco::Int64 n = getInt64();
    // A value that does not fit reads as 0 (not converted), never as a wrapped-around number.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(n);
}

Poco::UInt64 VariantField::getUInt64() const
{
    switch (type_) {
    case Type::String: {
        Poco::UInt64 n = 0;
        if (parseUInt64(text_, n))
            return n;
        bool b = false;
        return parseBoolWord(text_, b) && b ? 1 : 0;
    }
    case Type::Int:
    case Type::Int64:
    case Type::Bool:
        // A negative value reads as 0 rather than wrapping; Int64 -1 gives 0, not 2^64-1.
        return int_ < 0 ? 0 : static_cast<Poco::UInt64>(int_);
    case Type::UInt64:
        return uint_;
    case Type::Empty:
        break;
    }
    return 0;
}

bool VariantField::getBool() const
{
    switch (type_) {
    case Type::String: {
        bool b = false;
        if (parseBoolWord(text_, b))
            return b;
        Poco::Int64 n = 0;
        // A numeric text counts as true when it is nonzero: "2" gives true, while "0" and "maybe"
        // give false.
        return parseInt64(text_, n) && n != 0;
    }
    case Type::Int:
    case Type::Int64:
    case Type::Bool:
        return int_ != 0;
    case Type::UInt64:
        return uint_ != 0;
    case Type::Empty:
        break;
    }
    return false;
}

const char* VariantField::typeName(Type type)
{
    switch (type) {
    case Type::String:
        return "string";
    case Type::Int:
        return "int";
    case Type::Int64:
        return "int64";
    case Type::UInt64:
        return "uint64";
    case Type::Bool:
        return "bool";
    case Type::Empty:
        break;
    }
    return "empty";
}

VariantField VariantField::fromTyped(const std::string& typeName, const std::string& text)
{
    // Only builds the exception; each failing branch below throws it, with the offending text and
    // type name in the message.
    auto bad = [&]() {
        return Ombrix::Exception("value \"" + text + "\" is not of type " + typeName);
    };
    if (typeName == "string")
        return VariantField(text);
    if (typeName == "empty") {
        if (!text.empty())
            throw bad();
        return VariantField();
    }
    if (typeName == "int") {
        int n = 0;
        if (!parseExact(text, n))
            throw bad();
        return VariantField(n);
    }
    if (typeName == "int64") {
        Poco::Int64 n = 0;
        if (!parseExact(text, n))
            throw bad();
        return VariantField(n);
    }
    if (typeName == "uint64") {
        Poco::UInt64 n = 0;
        if (!parseExact(text, n))
            throw bad();
        return VariantField(n);
    }
    if (typeName == "bool") {
        // Exact match only: "yes", "TRUE" or " 1" throw here although getBool accepts them.
        if (text == "1" || text == "true")
            return VariantField(true);
        if (text == "0" || text == "false")
            return VariantField(false);
        throw bad();
    }
    throw Ombrix::Exception("unknown value type \"" + typeName + "\"");
}

bool VariantField::operator==(const VariantField& other) const
{
    // Types must match as well as values: Int 5 and Int64 5 are unequal. Two Empty values fall
    // through the switch to true.
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case Type::String:
        return text_ == other.text_;
    case Type::Int:
    case Type::Int64:
    case Type::Bool:
        return int_ == other.int_;
    case Type::UInt64:
        return uint_ == other.uint_;
    case Type::Empty:
        break;
    }
    return true;
}

} // namespace Ombrix::Data
