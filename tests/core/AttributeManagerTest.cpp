#include "AttributeManager.h"

#include "DbTestSupport.h"
#include "TempDir.h"
#include "TimeZone.h"
#include "Util.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Timezone.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using Ombrix::Sync::AttributeManager;
using TestSupport::inTimeZone;
using TestSupport::TempDir;
using TestSupport::writeFile;

namespace {

const Poco::Int64 kSecond = 10000000;   // UTC time values count 100 ns units

bool ownerExec(const std::string& path)
{
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

RecordList settings(const char* checkModTime, const char* checkCRC)
{
    RecordMap map = makeRecordMap();
    if (checkModTime)
        (*map)["checkmodtime"] = checkModTime;
    if (checkCRC)
        (*map)["checkcrc"] = checkCRC;
    return {map};
}

} // namespace

TEST(AttributeManager, AttributeTextOnlyEverAddsTheExecuteBit)
{
    TempDir dir;
    const struct {
        const char* attribs;
        bool executable;
    } cases[] = {{"x,", true}, {"x", true}, {"r,x,", true}, {"", false}, {" x,", false}, {"X,", false}, {"xx,", false}};
    for (const auto& c : cases) {
        const std::string path = dir / (std::string("f") + std::to_string(&c - cases));
        writeFile(path, "data");
        fs::permissions(path, fs::perms(0644));
        AttributeManager::setAttributes(c.attribs, Poco::File(path));
        EXPECT_EQ(c.executable, ownerExec(path)) << "'" << c.attribs << "'";
        EXPECT_EQ(c.executable ? "x," : "", AttributeManager::getAttributes(Poco::File(path)));
    }

    const std::string exec = dir / "exec";
    writeFile(exec, "#!/bin/sh\n");
    fs::permissions(exec, fs::perms(0755));
    AttributeManager::setAttributes("", Poco::File(exec));
    EXPECT_TRUE(ownerExec(exec));

    AttributeManager::setAttributes("x,", Poco::File(dir / "missing"));   // ignored
    EXPECT_THROW(AttributeManager::getAttributes(Poco::File(dir / "missing")), Poco::FileNotFoundException);
}

TEST(AttributeManager, SetLastModified)
{
    TempDir dir;
    writeFile(dir / "f", "x");
    const Poco::Timestamp when = Poco::DateTime(2021, 3, 4, 5, 6, 7).timestamp();
    AttributeManager::setLastModified(when, dir / "f");
    EXPECT_EQ(when.epochTime(), Poco::File(dir / "f").getLastModified().epochTime());
    EXPECT_NO_THROW(AttributeManager::setLastModified(when, dir / "missing"));
}

TEST(AttributeManager, SameModifiedTimestampToleratesUnderAMinute)
{
    const Poco::Int64 t = Poco::DateTime(2022, 1, 1).utcTime();
    const struct {
        Poco::Int64 other;
        bool check;
        bool same;
    } cases[] = {
        {t + 59 * kSecond + kSecond * 9 / 10, true, true}, {t - 59 * kSecond - kSecond * 9 / 10, true, true},
        {t + 60 * kSecond, true, false},                   {t - 60 * kSecond, true, false},
        {t + 3600 * kSecond, false, true},                 {t, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.same, AttributeManager::sameModifiedTimestamp(t, c.other, c.check)) << (c.other - t);
        EXPECT_EQ(c.same, AttributeManager::sameModifiedTimestamp(c.other, t, c.check)) << (t - c.other);
    }
}

// Whether a file whose size matches its record counts as unchanged, over the settings.
TEST(AttributeManager, SameFileCRCFollowsTheSettings)
{
    TempDir dir;
    const std::string path = dir / "file.txt";
    writeFile(path, "content of the file");
    std::string crc;
    ASSERT_TRUE(Ombrix::Util::getFileCRC(path, crc, 0, -1));
    Poco::Int64 size = 19;
    Poco::Int64 modified = Poco::DateTime(2023, 6, 7, 8, 9, 10).utcTime();
    const std::string sameTime = "2023-06-07 08:09:10";
    const std::string otherTime = "2023-06-07 08:09:11";

    struct Case {
        const char* name;
        const char* checkModTime;
        const char* checkCRC;
        std::string expectedTime;
        std::string expectedCRC;
        bool unchanged;
    };
    const Case cases[] = {
        {"both off: size decides", "0", "0", otherTime, "other-crc", true},
        {"settings missing", nullptr, nullptr, otherTime, "other-crc", true},
        {"time equal", "1", "1", sameTime, "other-crc", true},
        {"time differs, checksums off", "1", "0", otherTime, crc, false},
        {"time differs, checksum equal", "1", "1", otherTime, crc, true},
        {"time differs, checksum differs", "1", "1", otherTime, "other-crc", false},
        {"time differs, no checksum recorded", "1", "1", otherTime, "", true},
        {"time differs, checkcrc neither 0 nor 1", "1", "", otherTime, "other-crc", true},
        {"no time recorded, checksums off", "1", "0", "", "other-crc", true},
        // With both on, a missing time must not hide a changed checksum.
        {"no time recorded, checksum differs", "1", "1", "", "other-crc", false},
        {"no time recorded, checksum equal", "1", "1", "", crc, true},
        {"checksums only, equal", "0", "1", otherTime, crc, true},
        {"checksums only, differs", "0", "1", sameTime, "other-crc", false},
    };
    for (const Case& c : cases) {
        RecordList s = settings(c.checkModTime, c.checkCRC);
        EXPECT_EQ(c.unchanged, AttributeManager::sameFileCRC(s, c.expectedCRC, c.expectedTime, path, size, modified))
            << c.name;
    }

    // A checksum that cannot be computed (the file vanished) counts as unchanged.
    RecordList crcOnly = settings("0", "1");
    EXPECT_TRUE(AttributeManager::sameFileCRC(crcOnly, "other-crc", "", dir / "vanished", size, modified));
    // An empty settings list reads as every setting empty.
    RecordList none;
    EXPECT_TRUE(AttributeManager::sameFileCRC(none, "other-crc", otherTime, path, size, modified));
}

TEST(AttributeManager, TimeConversions)
{
    const Poco::DateTime moment(2020, 1, 2, 3, 4, 5);
    EXPECT_EQ(moment.timestamp(), AttributeManager::getUTCTimestamp(moment.utcTime()));
    EXPECT_EQ("2020-01-02 03:04:05", AttributeManager::getUTCTimeStrFromUTCTimestamp(moment.utcTime()));
    const Poco::DateTime local = moment + Poco::Timespan(Poco::Timezone::tzd(), 0);
    EXPECT_EQ(local.year(), std::stoi(AttributeManager::getLocalTimeStrFromUTCTimestamp(moment.utcTime()).substr(0, 4)));
}

// The UTC text is stored with every record and compared with every file's time in a scan: it must
// be the formatter's text to the character at every moment, whichever way it is made.
TEST(AttributeManager, UtcTimeTextIsTheFormattersTextEverywhere)
{
    const auto formatter = [](Poco::Int64 utc) {
        return Poco::DateTimeFormatter::format(Poco::Timestamp::fromUtcTime(utc), Poco::DateTimeFormat::SORTABLE_FORMAT);
    };
    std::vector<Poco::Int64> moments;
    // Around the turns of days, months and years (leap days, centuries, 2000, 2038, 9999), and
    // the first and last 100 ns of a second.
    for (const int year : {1600, 1969, 1970, 1971, 1999, 2000, 2024, 2038, 2100, 2400, 9999}) {
        for (const int month : {1, 2, 3, 12}) {
            const int lastDay = Poco::DateTime::daysOfMonth(year, month);
            for (const int day : {1, 28, lastDay}) {
                for (const auto& [hour, minute, second] : {std::tuple{0, 0, 0}, std::tuple{23, 59, 59}}) {
                    const Poco::Int64 at = Poco::DateTime(year, month, day, hour, minute, second).utcTime();
                    for (const Poco::Int64 offset : {Poco::Int64{-1}, Poco::Int64{0}, Poco::Int64{1}, kSecond - 1})
                        moments.push_back(at + offset);
                }
            }
        }
    }
    // And a spread of moments across the years (a fixed sequence: the same run every time).
    Poco::UInt64 state = 88172645463325252ULL;
    const Poco::Int64 from = Poco::DateTime(1960, 1, 1).utcTime();
    const Poco::Int64 span = Poco::DateTime(9999, 12, 31, 23, 59, 59).utcTime() + kSecond - from;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        moments.push_back(from + static_cast<Poco::Int64>(state % static_cast<Poco::UInt64>(span)));
    }
    for (const Poco::Int64 utc : moments)
        ASSERT_EQ(formatter(utc), AttributeManager::getUTCTimeStrFromUTCTimestamp(utc)) << utc;
}

// The local text is the wall-clock time of the zone, west and east of UTC alike.
TEST(AttributeManager, LocalTimeTextIsShiftedIntoTheZone)
{
    const Poco::Int64 moment = Poco::DateTime(2020, 1, 2, 3, 4, 5).utcTime();
    const std::pair<const char*, const char*> cases[] = {
        {"UTC0", "2020-01-02 03:04:05"}, {"EST5", "2020-01-01 22:04:05"}, {"JST-9", "2020-01-02 12:04:05"}};
    for (const auto& [zoneName, expectedText] : cases) {
        // Structured bindings cannot be captured by a lambda in C++17: copied into plain names.
        const char* zone = zoneName;
        const char* expected = expectedText;
        inTimeZone(zone, [&] {
            EXPECT_EQ(expected, AttributeManager::getLocalTimeStrFromUTCTimestamp(moment)) << zone;
            EXPECT_EQ("2020-01-02 03:04:05", AttributeManager::getUTCTimeStrFromUTCTimestamp(moment)) << zone;
        });
    }
}

TEST(AttributeManager, EpochTextIsSecondsSince1970UTCInEveryZone)
{
    // Zones east and west of UTC, and one on each side of a daylight-saving change: the same
    // epoch text is the same moment everywhere.
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30"}) {
        inTimeZone(zone, [&] {
            bool parsed = false;
            EXPECT_EQ(1600000000, AttributeManager::getUTCTimeStampFromEpochStr("1,600,000,000", &parsed).epochTime())
                << zone;
            EXPECT_TRUE(parsed) << zone;
            // 2020-03-29 00:30 UTC, just before the change to summer time in central Europe,
            // and an hour later, just after it: one hour apart, not zero or two.
            const auto before = AttributeManager::getUTCTimeStampFromEpochStr("1585441800");
            const auto after = AttributeManager::getUTCTimeStampFromEpochStr("1585445400");
            EXPECT_EQ(3600, after.epochTime() - before.epochTime()) << zone;
            EXPECT_EQ("2020-03-29 00:30:00", AttributeManager::getUTCTimeStrFromUTCTimestamp(before.utcTime()))
                << zone;
        });
    }

    DbTest::LogCapture log("AttributeManager");
    for (const char* bad : {"", "soon", "12abc"}) {
        bool parsed = true;
        EXPECT_EQ(0, AttributeManager::getUTCTimeStampFromEpochStr(bad, &parsed).epochTime()) << bad;
        EXPECT_FALSE(parsed) << bad;
    }
    EXPECT_EQ(3u, log.all().size()) << "each unreadable text is logged";
}
