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
    // Every download encodes its folder and name: written straight into a buffer of the largest
    // size, cut to what was written.
    std::string out(value.size() * 3, '\0');
    char* at = out.data();
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (isCopiedUnchanged(c)) {
            *at++ = ch;
        } else {
            *at++ = '%';
            *at++ = HEX[c >> 4];
            *at++ = HEX[c & 0x0F];
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

} // namespace Ombrix
