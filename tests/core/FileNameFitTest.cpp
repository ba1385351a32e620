/*
 * Checks fitFileName, which joins a prefix, a stem and a suffix, and when the result is too long
 * shortens only the stem, cutting at a UTF-8 character boundary. It returns "" when no non-empty
 * stem can fit. Also checks utf8Prefix, the boundary-aware cut it relies on. The local helpers
 * build long stems and check byte structure.
 */
#include "FileNameFit.h"

#include <gtest/gtest.h>

using namespace Ombrix::Sync;

namespace {

// Only the byte structure is checked: lead bytes of the forms 0xxxxxxx, 110xxxxx, 1110xxxx and
// 11110xxx, each followed by the right number of 10xxxxxx bytes. For example, a 0xE6 lead byte
// shifted right by 4 gives 0xE, which means 3 bytes. A stray continuation byte gets length 0 and
// fails.
bool isValidUtf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off at the end of the string fails here.
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

std::string repeat(const std::string& unit, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

} // namespace

TEST(FileNameFit, KeepsMarkerAndExtensionAndCutsTheStemAtACharacterBoundary)
{
    const std::string cjk = repeat("\xE6\x96\x87", 85); // 85 three-byte characters: 255 bytes
    struct Case {
        std::string prefix, stem, suffix;
    } cases[] = {
        {"", "short", ".txt"},
        {"", std::string(250, 'a'), "(Conflict_pc_2026-12-14 10-00-00).txt"},
        {".", std::string(250, 'a'), ".12345.part"},
        {"", cjk, "(Conflict_pc_2026-12-14 10-00-00)"},
        {".", cjk, ".4242.part"},
        {"", "caf\x65\xCC\x81" + std::string(300, 'x'), ".part"},
    };
    // Every result must fit the limit, remain valid UTF-8, start with the prefix, end with the
    // whole suffix, and have a stem that is a leading part of the original stem.
    for (const auto& c : cases) {
        const std::string name = fitFileName(c.prefix, c.stem, c.suffix);
        ASSERT_FALSE(name.empty()) << c.stem.size();
        EXPECT_LE(name.size(), kFileNameMax);
        EXPECT_TRUE(isValidUtf8(name)) << name;
        EXPECT_EQ(0u, name.rfind(c.prefix, 0));
        EXPECT_EQ(c.suffix, name.substr(name.size() - c.suffix.size()));
        const std::string stem = name.substr(c.prefix.size(), name.size() - c.prefix.size() - c.suffix.size());
        // rfind with position 0 returns 0 only when `stem` is a prefix of c.stem.
        EXPECT_EQ(0u, c.stem.rfind(stem, 0)) << "the stem is only ever shortened";
        if (c.prefix.size() + c.stem.size() + c.suffix.size() <= kFileNameMax) {
            EXPECT_EQ(c.prefix + c.stem + c.suffix, name) << "a name that fits is left as it is";
        }
    }
}

TEST(FileNameFit, RefusesWhatCannotFit)
{
    // A 255-byte suffix leaves no room, so a non-empty stem cannot survive and the whole result is
    // "".
    EXPECT_EQ("", fitFileName("", "a", std::string(255, 's'))) << "no room for any stem";
    EXPECT_EQ("", fitFileName("", "abc", std::string(256, 's')));
    // With an empty stem nothing is lost, so a suffix of exactly 255 bytes fits.
    EXPECT_EQ(std::string(255, 's'), fitFileName("", "", std::string(255, 's'))) << "no stem to lose";
    // With a limit of 4 and the 2-byte suffix "xx", only 2 bytes remain, which is less than the
    // 3-byte character. The stem would shrink to nothing, so "" is returned.
    EXPECT_EQ("", fitFileName("", "\xE6\x96\x87", "xx", 4)) << "half a character is no stem";
    // Four bytes would split the 3-byte character after "ab", so the cut falls back to "ab". Five
    // bytes hold it whole.
    EXPECT_EQ("ab", utf8Prefix("ab\xE6\x96\x87", 4));
    EXPECT_EQ("ab\xE6\x96\x87", utf8Prefix("ab\xE6\x96\x87", 5));
}
