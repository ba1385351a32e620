#pragma once

#include <string>

namespace Ombrix::Sync {

// Unicode normal form C for names read from disk or stored in records. Other devices (and the
// server) may hand us names in decomposed form, so every comparison of names goes through here.
class NameNormalizer {
public:
    // The NFC form of text into out; false (out untouched) when text is not valid UTF-8.
    static bool toNFC(const std::string& text, std::string& out);
    // The NFC form, or text unchanged when it is not valid UTF-8 (nothing else can match it then).
    static std::string toNFCOrSame(const std::string& text);
    // Whether text, once normalised, equals nfc (which must already be NFC). Costs no copy for
    // plain ASCII text, the usual case.
    static bool equalsNFC(const std::string& text, const std::string& nfc);
    static bool isValidUTF8(const std::string& text);
    // Whether text is its own NFC form (text that is not valid UTF-8 counts as its own form, as
    // in toNFCOrSame); costs no copy for plain ASCII text.
    static bool isOwnNFC(const std::string& text);
    // text with every byte that is not part of valid UTF-8 written as \xNN, for logs and the
    // activity list.
    static std::string printable(const std::string& text);
};

} // namespace Ombrix::Sync
