/*
 * Exercises the connector's transfer helpers: splitting a path into folder and name, copying a
 * counted number of bytes between streams, formatting an upload time and a transfer speed, and
 * seeking file streams past the 32-bit range. Exact expected strings pin down separators, percent
 * escapes and number notation.
 */
#include "OmbrixTransferUtil.h"
#include "ombrixcbfs_Network.h"

#include "TempDir.h"

#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Ombrix;

TEST(SplitFolder, CutsAtBothSeparatorsAndAppendsToTheParent)
{
    struct Case {
        std::string path, name, parent;
    };
    // Backslashes count as separators and come out as '/' in the parent, which keeps its trailing
    // separator. A path ending in a separator gives an empty name.
    for (const Case& c : {Case{"/home/user1/report.pdf", "report.pdf", "/home/user1/"}, Case{"report.pdf", "report.pdf", ""},
                          Case{"C:\\docs\\a.txt", "a.txt", "C:/docs/"}, Case{"a/", "", "a/"}, Case{"//x", "x", "//"}}) {
        std::string name = "unchanged";
        std::string parent;
        splitFolder(c.path, name, parent);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(parent, c.parent) << c.path;
    }
    // An empty path must leave both outputs as they were, so they start out non-empty here.
    std::string name = "keep";
    std::string parent = "keep/";
    splitFolder("", name, parent);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(parent, "keep/");
}

TEST(CopyStream64, CopiesTheCountAndStopsQuietlyAtTheEndOfTheInput)
{
    const std::string data(20000, 'x');
    {
        std::istringstream in(data);
        std::ostringstream out;
        copyStream64(in, out, 12345);
        EXPECT_EQ(out.str().size(), 12345u);
        // Copying stops after exactly the count and leaves the input readable. Asking for more
        // than is there copies all 20000 bytes and stops at end-of-file without throwing.
        EXPECT_TRUE(in.good());
    }
    {
        std::istringstream in(data);
        std::ostringstream out;
        copyStream64(in, out, 50000);
        EXPECT_EQ(out.str(), data);
        EXPECT_TRUE(in.eof());
    }
    {
        std::istringstream in(data);
        std::ostringstream out;
        copyStream64(in, out, 0);
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(UploadDateText, IsTheEncodedSortableUtcTime)
{
    // microseconds since 1970 x 10 + the distance between 1582-10-15 and 1970-01-01
    const std::int64_t epoch = 122192928000000000LL;
    EXPECT_EQ(UtilGetUTCTimeStrFromUTCTimestamp(epoch), "1970-01-01%2000%3A00%3A00");
    // 9999999 ticks is just under one second, yet the text still shows :41, so fractions of a
    // second are dropped, not rounded.
    EXPECT_EQ(UtilGetUTCTimeStrFromUTCTimestamp(epoch + 1394010461LL * 10000000LL + 9999999LL),
              "2014-03-05%2009%3A07%3A41");
}

TEST(SpeedText, TheUnitFollowsTheByteCount)
{
    struct Case {
        std::uint64_t bytes, micros;
        std::string text;
    };
    // The unit follows the byte count, not the rate. 3000 bytes in 1 microsecond is 3e9 bytes/s;
    // divided by 1024 that is 2929687.5, printed with six significant digits as KB/s because 3000
    // lies in the KB range between 1024 and 1048576.
    for (const Case& c : {Case{5242880, 2000000, "2.5 MB/s"}, Case{1000, 500000, "2000 Bytes/s"},
                          Case{3000, 1, "2.92969e+06 KB/s"}, Case{1023, 1000000, "1023 Bytes/s"},
                          Case{1024, 1000000, "1 KB/s"}, Case{1048576, 1000000, "1 MB/s"},
                          Case{1073741824, 1000000, "1 GB/s"}, Case{0, 1, "0 Bytes/s"}}) {
        EXPECT_EQ(OmbrixConnector::getPrintableSpeedValue(c.bytes, c.micros), c.text) << c.bytes;
    }
}

TEST(LargeFileSeek, ReachesOffsetsBeyondTwoGigabytes)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "sparse.bin";
    TestSupport::writeFile(path, "0123456789");
    {
        Poco::FileOutputStream out(path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(ombrixcbfs_largeFileSeekgOut(out, 0));
        EXPECT_EQ(static_cast<std::int64_t>(out.tellp()), 0);
        // 3221225472 does not fit a signed 32-bit offset. Seeking there writes nothing, and the
        // file stays ten bytes long, as the read below shows.
        ASSERT_TRUE(ombrixcbfs_largeFileSeekgOut(out, 3221225472LL));
        EXPECT_EQ(static_cast<std::int64_t>(out.tellp()), 3221225472LL);
        ASSERT_TRUE(ombrixcbfs_largeFileSeekgOut(out, 4));
        out << "X";
    }
    EXPECT_EQ(TestSupport::readFile(path), "0123X56789");
    {
        Poco::FileInputStream in(path);
        ASSERT_TRUE(ombrixcbfs_largeFileSeekg(in, 8));
        char c = 0;
        in.get(c);
        EXPECT_EQ(c, '8');
        // A negative offset is refused with false.
        EXPECT_FALSE(ombrixcbfs_largeFileSeekg(in, -1));
    }
}
