/*
 * Tests the free helpers in Util: path splitting and separators, file-name filtering, readable
 * sizes and time spans, version comparison, SHA-1 digests and name-based UUIDs, XML escaping,
 * UTC-to-local time text, checksums over file byte ranges, and leading-integer parsing. Most tests
 * are tables of input and expected output checked in a loop, with the input streamed into each
 * failure message. Time tests run under a chosen zone through inTimeZone. The FileCRC fixture
 * writes a patterned file just over 3 MiB, so ranges can cross block boundaries.
 */
#include "Util.h"

#include "TempDir.h"
#include "TimeZone.h"

#include <Poco/File.h>

#include <gtest/gtest.h>


using namespace Ombrix::Util;
using TestSupport::inTimeZone;

TEST(UtilPaths, SplitFolderSplitsAtSlashOnly)
{
    struct Case {
        std::string path, name, parent;
    };
    // Only '/' splits a path. Trailing slashes are dropped before splitting, so "a/b/" gives name
    // "b" with parent "a/", and "a//" gives name "a" with no parent.
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "a/b/"},
        {"/home/u/My Files", "My Files", "/home/u/"},
        {"c.txt", "c.txt", ""},
        {"/c", "c", "/"},
        {"a\\b.txt", "a\\b.txt", ""},               // a backslash is part of a Linux name
        {"dir/a\\b.txt", "a\\b.txt", "dir/"},
        {"a/b/", "b", "a/"},
        {"a//", "a", ""},
        {"/", "", "/"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start as "stale", so a case that forgets to assign one of them fails.
        std::string name = "stale", parent = "stale";
        splitFolder(c.path, name, parent);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(parent, c.parent) << c.path;
    }
}

TEST(UtilPaths, SeparatorsAndFolders)
{
    EXPECT_EQ(addEndingSeparator("/a/b"), "/a/b/");
    EXPECT_EQ(addEndingSeparator("/a/b/"), "/a/b/");
    // An empty path stays empty instead of becoming "/".
    EXPECT_EQ(addEndingSeparator(""), "");
    EXPECT_EQ(addSeparatorToURL("https://host:8080/path"), "https://host:8080/path/");
    EXPECT_EQ(addSeparatorToURL("https://host/"), "https://host/");

    const std::string home = getUserHomePath();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home.back(), '/');
    const std::string exeFolder = getCurrentExePath();
    ASSERT_FALSE(exeFolder.empty());
    EXPECT_EQ(exeFolder.back(), '/');
    // The folder returned must be the one holding the test binary.
    EXPECT_TRUE(Poco::File(exeFolder + "test_framework").exists()) << exeFolder;
}

TEST(UtilText, TrimAndAllowedNames)
{
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \t "), "");

    struct Case {
        std::string name;
        bool allowed;
    };
    // A name is refused when it is empty, "." or "..", or contains '/' or NUL, or matches one of
    // the listed lock, swap or temporary-file patterns. The same words elsewhere in a name, as in
    // "file.swp.txt", are allowed.
    const Case cases[] = {
        {"report.docx", true},
        {".hidden", true},
        {"a\\b.txt", true},
        {"Zürich 東京.txt", true},
        {"file.swp.txt", true},
        {"~tilde-first", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {std::string("nul\0byte", 8), false},
        {"~$report.docx", false},
        {".~lock.report.odt#", false},
        {".notes.txt.swp", false},
        {"notes.txt~", false},
        {".goutputstream-AB12CD", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAllowedFile(c.name), c.allowed) << c.name;
}

TEST(UtilText, ReadableSizesAndSpans)
{
    struct SizeCase {
        Poco::Int64 bytes;
        int precision;
        std::string text;
    };
    // Units step by 1024, and rounding may carry into the next unit. For example, 1048575 bytes is
    // 1023.999 KB, which would print as 1024.00, so it is shown as 1.00 MB instead. With precision
    // 0, 1600 B (1.5625 KB) becomes "2 KB".
    const SizeCase sizes[] = {
        {0, 2, "0 B"},
        {1023, 2, "1023 B"},
        {1024, 2, "1.00 KB"},
        {1536, 2, "1.50 KB"},
        {1048575, 2, "1.00 MB"},   // never "1024.00 KB"
        {2 * 1048576, 2, "2.00 MB"},
        {Poco::Int64(1) << 30, 2, "1.00 GB"},
        {Poco::Int64(5) << 40, 1, "5.0 TB"},
        {1600, 0, "2 KB"},
        {-2048, 2, "-2.00 KB"},
    };
    for (const SizeCase& c : sizes)
        EXPECT_EQ(readableFileSize(c.bytes, c.precision), c.text) << c.bytes;

    struct SpanCase {
        Poco::Int64 seconds;
        std::string text;
    };
    // Only the largest whole unit is shown, truncated, and exactly 1 uses the singular. So 3599 s
    // gives "59 minutes", 4 days plus 5 s gives "4 days", and a negative span gives "0 seconds".
    const SpanCase spans[] = {
        {0, "0 seconds"}, {1, "1 second"}, {5, "5 seconds"}, {59, "59 seconds"}, {60, "1 minute"},
        {180, "3 minutes"}, {3599, "59 minutes"}, {7200, "2 hours"}, {4 * 86400 + 5, "4 days"},
        {-10, "0 seconds"},
    };
    for (const SpanCase& c : spans)
        EXPECT_EQ(readableTimeSpan(c.seconds), c.text) << c.seconds;
}

TEST(UtilText, VersionComparison)
{
    struct Case {
        std::string first, second;
        bool newer, different;
    };
    const Case cases[] = {
        {"2.0.0.100", "2.0.0.101", true, true},
        {"2.0.0.101", "2.0.0.100", false, true},
        {"2.0.0.100", "2.0.0.100", false, false},
        {"2.0", "2.0.0.0", false, false},
        {"2.0", "2.0.1", true, true},
        {"2.10", "2.9", false, true},          // numeric, not text order
        {"1.9.9", "10.0", true, true},
        {"2.0.beta", "2.0.0", false, false},   // a non-numeric piece counts as 0
        {"", "0.0.1", true, true},
        {" 3 . 1 ", "3.1", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.first, c.second, true), c.newer) << c.first << " vs " << c.second;
        EXPECT_EQ(compareVersions(c.first, c.second, false), c.different) << c.first << " vs " << c.second;
    }
}

TEST(UtilText, DigestsAndNameBasedIds)
{
    // The digest is returned as lowercase hex.
    EXPECT_EQ(sha1Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // The UUID depends on the text alone, so the same path always gives the same id, and a
    // difference in letter case gives another.
    const Poco::UUID a = createUUIDFromString("/My Files/report.docx");
    EXPECT_EQ(a, createUUIDFromString("/My Files/report.docx"));
    EXPECT_FALSE(a.isNull());
    EXPECT_NE(a, createUUIDFromString("/My Files/Report.docx"));
    // Even the empty string yields an id of its own, distinct from the others.
    EXPECT_NE(createUUIDFromString(""), a);
}

TEST(UtilText, CommandResultIsEscaped)
{
    // A true result is written as 1 and false as 0. Type and message are both XML-escaped,
    // including both quote characters.
    EXPECT_EQ(HTTP::getXMLResult("syncnow", true, "Sync started"),
              "<commands><command><type>syncnow</type><result>1</result><message>Sync started</message>"
              "</command></commands>");
    EXPECT_EQ(HTTP::getXMLResult("a<b>&", false, "it's \"<done>\""),
              "<commands><command><type>a&lt;b&gt;&amp;</type><result>0</result>"
              "<message>it&apos;s &quot;&lt;done&gt;&quot;</message></command></commands>");
    EXPECT_EQ(xmlEscape("plain Zürich"), "plain Zürich");
    // What no XML document can hold becomes the replacement character; tabs and line ends stay.
    const std::string replacement = "\xEF\xBF\xBD";
    // NUL and other control bytes become the replacement character, while tab and newline stay.
    // The explicit length of 9 keeps the NUL inside the string.
    EXPECT_EQ(xmlEscape(std::string("a\x01" "b\0c\td\ne", 9)), "a" + replacement + "b" + replacement + "c\td\ne");
    // Malformed byte sequences each become one replacement character, while well-formed UTF-8
    // passes through unchanged.
    EXPECT_EQ(xmlEscape("x\xFFy\xC3"), "x" + replacement + "y" + replacement);
    EXPECT_EQ(xmlEscape("\xC0\xAF\xED\xA0\x80\xF0\x9F\x98\x80"),
              replacement + replacement + replacement + replacement + replacement + "\xF0\x9F\x98\x80");
}

TEST(UtilTime, UtcMomentsAreShownInLocalTime)
{
    // 2020-01-02 03:04:05 UTC as a UTC time value (100 ns since 1582-10-15).
    const Poco::Int64 unixSeconds = 1577934245;
    const Poco::Int64 utcTime = unixSeconds * 10000000 + 0x01B21DD213814000LL;
    inTimeZone("UTC", [&] {
        EXPECT_EQ(localTimeStrFromUTCTime(utcTime), "2020-01-02 03:04:05");
        EXPECT_EQ(localTimeStrFromUTCStr("2020-01-02 03:04:05"), "2020-01-02 03:04:05");
    });
    // EST5 is five hours behind UTC with no daylight time, so 03:04:05 on the 2nd becomes 22:04:05
    // on the 1st.
    inTimeZone("EST5", [&] {
        EXPECT_EQ(localTimeStrFromUTCTime(utcTime), "2020-01-01 22:04:05");
        EXPECT_EQ(localTimeStrFromUTCStr("2020-01-02 03:04:05"), "2020-01-01 22:04:05");
        // Text that does not parse as a time is returned unchanged.
        EXPECT_EQ(localTimeStrFromUTCStr("not a time"), "not a time");
    });
}

class FileCRC : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Byte i is (i*131) mod 251, so byte 2 is 11. The pattern repeats every 251 bytes, never
        // on a power-of-two size, so a block read from the wrong place changes the digest.
        content.reserve(3 * 1024 * 1024 + 17);
        for (std::size_t i = 0; i < 3 * 1024 * 1024 + 17; ++i)
            content.push_back(static_cast<char>((i * 131) % 251));
        TestSupport::writeFile(path, content);
    }

    TestSupport::TempDir dir;
    const std::string path = dir / "data.bin";
    std::string content;
};

TEST_F(FileCRC, ChecksumsTheRangeAsked)
{
    struct Case {
        Poco::Int64 offset, length;
    };
    const Poco::Int64 size = static_cast<Poco::Int64>(content.size());
    // A length of -1 means "to the end of the file". The expected value is the SHA-1 of the same
    // slice of content, so getFileCRC must hash exactly the asked range.
    const Case cases[] = {
        {0, -1},
        {0, size},
        {0, 5},
        {1024 * 1024 - 3, 10},           // across a block boundary
        {size - 17, -1},
        {size, -1},                      // empty tail
        {100, 0},
        {12345, 2 * 1024 * 1024 + 5},
    };
    for (const Case& c : cases) {
        std::string crc;
        ASSERT_TRUE(getFileCRC(path, crc, c.offset, c.length)) << c.offset << "+" << c.length;
        const std::string range = c.length < 0 ? content.substr(c.offset) : content.substr(c.offset, c.length);
        EXPECT_EQ(crc, sha1Text(range)) << c.offset << "+" << c.length;
    }
}

TEST_F(FileCRC, FailsWhenTheRangeCannotBeRead)
{
    const Poco::Int64 size = static_cast<Poco::Int64>(content.size());
    std::string crc = "unchanged";
    // Ranges that run past the end or start before 0 fail instead of being clipped.
    EXPECT_FALSE(getFileCRC(path, crc, 0, size + 1));       // file shorter than the range
    EXPECT_FALSE(getFileCRC(path, crc, size + 1, -1));      // starts past the end
    EXPECT_FALSE(getFileCRC(path, crc, -1, 5));
    EXPECT_FALSE(getFileCRC(dir / "vanished.bin", crc, 0, -1));
    EXPECT_FALSE(getFileCRC(dir.path(), crc, 0, -1));       // a folder
    std::atomic<bool> cancel{true};
    // A cancel flag that is already set makes the call fail. crc still reads "unchanged", so the
    // output is written only on success.
    EXPECT_FALSE(getFileCRC(path, crc, 0, -1, &cancel));
    EXPECT_EQ(crc, "unchanged");
    cancel = false;
    EXPECT_TRUE(getFileCRC(path, crc, 0, -1, &cancel));
}

TEST(UtilText, LeadingNumbers)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"3128x", 3128}, {"  42", 42},  {"+7", 7},  {"-5", -5}, {"abc", -99}, {"", -99},
        {"-", -99},      {"12 34", 12}, {"0", 0},   {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Ombrix::Util::leadingInt(text, -99), expected) << "'" << text << "'";
    EXPECT_EQ(Ombrix::Util::leadingInt("x"), 0);
}
