/*
 * Normalises names to Unicode NFC through utf8proc, with a fast path that treats pure ASCII text
 * as already normal, so most names cost one byte scan and no library call. toNFC does the work;
 * toNFCOrSame, equalsNFC and isOwnNFC build on it and on isASCII, while isValidUTF8 and printable
 * walk the text one code point at a time with utf8proc_iterate.
 */
#include "NameNormalizer.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Ombrix::Sync {

namespace {

bool isASCII(const std::string& text)
{
    // Eight bytes at a time: a scan asks this of every path it indexes.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const char* p = text.data();
    const char* const end = p + text.size();
    // Whole words first: memcpy avoids unaligned reads, and any byte with its top bit set sets one
    // of the word's high bits. For 10 bytes of text, one 8-byte word is checked here and the last
    // 2 bytes in the loop below.
    for (; end - p >= 8; p += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if (word & kHighBits)
            return false;
    }
    for (; p != end; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

bool NameNormalizer::toNFC(const std::string& text, std::string& out)
{
    // Nearly every name is plain ASCII, which is its own normal form.
    if (isASCII(text)) {
        out = text;
        return true;
    }
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t len =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // A negative length is a utf8proc error code, such as for invalid UTF-8; out is left as it
    // was.
    if (len < 0)
        return false;
    // utf8proc_map allocates the result with malloc; the owner frees it with std::free once the
    // bytes have been copied into out.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(result, &std::free);
    out.assign(reinterpret_cast<const char*>(result), static_cast<std::size_t>(len));
    return true;
}

std::string NameNormalizer::toNFCOrSame(const std::string& text)
{
    std::string out;
    return toNFC(text, out) ? out : text;
}

bool NameNormalizer::equalsNFC(const std::string& text, const std::string& nfc)
{
    // ASCII text is its own NFC form, so a plain comparison is enough and no copy is made.
    if (isASCII(text))
        return text == nfc;
    return toNFCOrSame(text) == nfc;
}

bool NameNormalizer::isOwnNFC(const std::string& text)
{
    return isASCII(text) || toNFCOrSame(text) == text;
}

bool NameNormalizer::isValidUTF8(const std::string& text)
{
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A negative value is an error for an invalid or cut-off sequence; zero would make no
        // progress, so both end the check.
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

std::string NameNormalizer::printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            p += n;
            left -= n;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(*p));
            out += buf;
            ++p;
            --left;
        }
    }
    return out;
}

} // namespace Ombrix::Sync
