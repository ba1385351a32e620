#include "OmbrixUrlEncoder.h"

namespace Ombrix {

bool OmbrixUrlEncoder::isCopiedUnchanged(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == ',' || c == '[' || c == ']';
}

std::string OmbrixUrlEncoder::encode(const std::string& value)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (isCopiedUnchanged(c)) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

} // namespace Ombrix
