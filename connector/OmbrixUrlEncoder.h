#pragma once

#include <string>

namespace Ombrix {

// The percent-encoding of every form and query value the client sends. ASCII letters and digits
// and "-_.~,[]" travel as they are; every other byte becomes "%" and two upper-case hex digits.
// The result therefore never holds '&', '=', '+', '#' or a blank, so a value cannot add or
// override a field of the form it is put into.
class OmbrixUrlEncoder {
public:
    static std::string encode(const std::string& value);
    static bool isCopiedUnchanged(unsigned char c);
};

} // namespace Ombrix
