#pragma once

#include <wx/string.h>

#include <string>

// Everything below the windows speaks UTF-8 whatever the locale; these are the only crossings.
class WxUtf8 {
public:
    static wxString from(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }
    static std::string to(const wxString& text)
    {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        return std::string(utf8.data(), utf8.length());
    }
};
