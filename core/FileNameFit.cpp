#include "FileNameFit.h"

namespace Ombrix::Sync {

namespace {

bool isContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string utf8Prefix(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    // Step back over continuation bytes so the cut lands before the lead byte of a character (at
    // most three in valid UTF-8; text that is not UTF-8 loses no more than that).
    for (int i = 0; i < 3 && cut > 0 && isContinuationByte(static_cast<unsigned char>(text[cut])); ++i)
        --cut;
    return text.substr(0, cut);
}

std::string fitFileName(const std::string& prefix, const std::string& stem, const std::string& suffix,
                        std::size_t limit)
{
    const std::size_t fixed = prefix.size() + suffix.size();
    if (fixed > limit)
        return {};
    const std::string kept = utf8Prefix(stem, limit - fixed);
    if (kept.empty() && !stem.empty())
        return {};
    return prefix + kept + suffix;
}

} // namespace Ombrix::Sync
