/*
 * Checks the status-line text helper in three ways. It shortens text to 80 bytes without splitting
 * a UTF-8 sequence, ending cut text with "...". It reports a new line only when the full status
 * changes. It formats the tray's totals line. The shortening cases sit in one table, and each
 * failure prints the case's name.
 */
#include <StatusLineText.h>

#include <gtest/gtest.h>

using namespace Ombrix::Sync;

namespace {
// Appends s to itself n times; an n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

TEST(StatusLineTextTest, ShortensAtEightyBytesOnACharacterBoundary)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Worked cut: 77 'a' plus the three-byte euro is exactly 80 bytes, so only the trailing "b" is
    // cut and "..." added. With 78 'a' just two euro bytes would fit, so the whole character goes
    // and 78 bytes remain before "...". In the last case 2 + 26×3 = 80 bytes, so nothing is cut
    // and no ellipsis is added.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"exactly 80", std::string(80, 'a'), std::string(80, 'a')},
        {"81", std::string(81, 'a'), std::string(80, 'a') + "..."},
        {"multibyte ends at 80", std::string(77, 'a') + euro + "b", std::string(77, 'a') + euro + "..."},
        {"multibyte across the cut (2 of 3 bytes fit)", std::string(78, 'a') + euro, std::string(78, 'a') + "..."},
        {"multibyte across the cut (1 of 3 bytes fit)", std::string(79, 'a') + euro + "zz",
         std::string(79, 'a') + "..."},
        {"four-byte character across the cut", std::string(78, 'a') + "\xF0\x9F\x93\x81",
         std::string(78, 'a') + "..."},
        {"80 bytes of multibyte text fit whole", "aa" + repeat(euro, 26), "aa" + repeat(euro, 26)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusLineText::shorten(c.in), c.out) << c.name;
}

// The full text is compared, so a long status that does not change is set once, not every tick.
TEST(StatusLineTextTest, UpdatesOnlyWhenTheFullStatusChanges)
{
    StatusLineText line;
    const std::string longStatus = "Downloading " + std::string(100, 'x');
    // "Downloading " is 12 bytes, so both strings keep the same first 80 bytes and differ only in
    // their last byte; their shortened forms match.
    const std::string longOther = "Downloading " + std::string(99, 'x') + "y";
    EXPECT_EQ(line.update("Idle"), std::optional<std::string>("Idle"));
    EXPECT_EQ(line.update("Idle"), std::nullopt);
    auto shown = line.update(longStatus);
    ASSERT_TRUE(shown);
    // 83 is the 80 kept bytes plus the three bytes of "..."; the full status is 112 bytes.
    EXPECT_EQ(shown->size(), 83u);
    EXPECT_EQ(line.update(longStatus), std::nullopt);
    EXPECT_TRUE(line.update(longOther)) << "a change past the cut is a change";
    // An empty status differs from the last one, so it is returned as an empty string, not as
    // nullopt.
    EXPECT_EQ(line.update(""), std::optional<std::string>(""));
}

TEST(StatusLineTextTest, TrayLine)
{
    // With the first argument false the line is "Nothing to Report", whatever the counts are.
    EXPECT_EQ(StatusLineText::trayLine(false, 1520, 1 << 20), "Nothing to Report");
    // 3×1024×1024 + 512×1024 bytes is 3.5 binary megabytes, printed with two decimals as "3.50
    // MB"; zero bytes prints as "0 B".
    const std::string line = StatusLineText::trayLine(true, 1520, 3 * 1024 * 1024 + 512 * 1024);
    EXPECT_EQ(line, "Total: 3.50 MB, 1520 files");
    EXPECT_EQ(StatusLineText::trayLine(true, 0, 0), "Total: 0 B, 0 files");
}
