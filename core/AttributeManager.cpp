#include "AttributeManager.h"

#include "Util.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timespan.h>
#include <Poco/Timezone.h>

#include <algorithm>

namespace Ombrix::Sync {

namespace {

Poco::Logger& attrLog()
{
    return Poco::Logger::get("AttributeManager");
}

std::string setting(const RecordList& settings, const std::string& key)
{
    return settings.empty() ? std::string() : recordValue(settings.front(), key);
}

} // namespace

std::string AttributeManager::getAttributes(const Poco::File& file)
{
    return file.canExecute() ? "x," : "";
}

bool AttributeManager::asksExecutable(const std::string& attribs)
{
    std::size_t start = 0;
    while (start <= attribs.size()) {
        const std::size_t comma = std::min(attribs.find(',', start), attribs.size());
        if (attribs.compare(start, comma - start, "x") == 0)
            return true;
        start = comma + 1;
    }
    return false;
}

bool AttributeManager::setAttributes(const std::string& attribs, const Poco::File& file)
{
    // Most files carry no attribute at all: they cost no look at the file.
    if (!asksExecutable(attribs))
        return false;
    try {
        Poco::File(file).setExecutable(true);
    } catch (...) {
    }
    return true;
}

void AttributeManager::setLastModified(const Poco::Timestamp& timestamp, const std::string& path)
{
    try {
        Poco::File file(path);
        file.setLastModified(timestamp);
        if (attrLog().trace())
            attrLog().trace("After Set: " + std::to_string(file.getLastModified().utcTime()) +
                            " | Requested: " + std::to_string(timestamp.utcTime()));
    } catch (...) {
    }
}

bool AttributeManager::sameModifiedTimestamp(Poco::Int64 a, Poco::Int64 b, bool check)
{
    if (!check)
        return true;
    // UTC time values count 100 ns units; whole seconds, truncated toward zero.
    const Poco::Int64 seconds = (a - b) / 10000000;
    if (seconds > 59 || seconds < -59) {
        attrLog().trace("Timestamp : DIFF exceeds 60 secs " + std::to_string(seconds));
        return false;
    }
    return true;
}

bool AttributeManager::sameFileCRC(RecordList& settings, const std::string& expectedCRC,
                                   const std::string& expectedTime, const std::string& path,
                                   Poco::Int64& size, Poco::Int64& modified)
{
    static Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    const std::string checkModTime = setting(settings, "checkmodtime");
    const std::string checkCRC = setting(settings, "checkcrc");

    if (checkModTime == "1") {
        if (expectedTime.empty()) {
            // No time was recorded: with checksums on, the checksum decides, otherwise a
            // record written before the time was kept would hide every change.
            if (checkCRC != "1")
                return true;
        } else {
            const std::string actual = getUTCTimeStrFromUTCTimestamp(modified);
            if (actual == expectedTime)
                return true;
            log.trace("MOD Check FAIL: " + actual + " expected: " + expectedTime + " for " + path);
            if (checkCRC == "0")
                return false;
        }
    }

    if (checkCRC != "1" || expectedCRC.empty())
        return true;
    std::string actualCRC;
    if (!Ombrix::Util::getFileCRC(path, actualCRC, 0, size))
        return true;
    if (actualCRC == expectedCRC)
        return true;
    log.trace("File CRC Check Changed... for " + path);
    return false;
}

Poco::Timestamp AttributeManager::getUTCTimestamp(Poco::Int64 utcTime)
{
    return Poco::Timestamp::fromUtcTime(utcTime);
}

std::string AttributeManager::getLocalTimeStrFromUTCTimestamp(Poco::Int64 utcTime)
{
    // The formatter's zone argument only feeds the zone directives of a format; the moment
    // itself has to be moved to local wall-clock time before it is formatted.
    Poco::DateTime local(getUTCTimestamp(utcTime));
    local += Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(Poco::Timezone::tzd()), 0);
    return Poco::DateTimeFormatter::format(local, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string AttributeManager::getUTCTimeStrFromUTCTimestamp(Poco::Int64 utcTime)
{
    // A scan compares every file's time in this form: the years 1970 to 9999 are written here
    // directly, in the same text the formatter gives, without its calendar objects.
    constexpr Poco::Int64 kUnixEpoch = 0x01B21DD213814000; // 1970-01-01 in UTC time units of 100 ns
    constexpr Poco::Int64 kPerSecond = 10000000;
    constexpr Poco::Int64 kYear10000 = 253402300800;       // seconds from 1970 to the year 10000
    if (utcTime < kUnixEpoch || (utcTime - kUnixEpoch) / kPerSecond >= kYear10000)
        return Poco::DateTimeFormatter::format(getUTCTimestamp(utcTime), Poco::DateTimeFormat::SORTABLE_FORMAT);
    const Poco::Int64 seconds = (utcTime - kUnixEpoch) / kPerSecond;
    const Poco::Int64 secondOfDay = seconds % 86400;
    // Days since 1970 to year, month and day (the proleptic Gregorian calendar, in eras of 400
    // years that begin on the 1st of March).
    const Poco::Int64 days = seconds / 86400 + 719468;
    const Poco::Int64 era = days / 146097;
    const Poco::Int64 dayOfEra = days - era * 146097;
    const Poco::Int64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const Poco::Int64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const Poco::Int64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    char text[20];
    const auto put = [&text](int at, int value, int width) {
        for (int i = at + width - 1; i >= at; --i, value /= 10)
            text[i] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = ' ';
    put(11, static_cast<int>(secondOfDay / 3600), 2);
    text[13] = ':';
    put(14, static_cast<int>(secondOfDay / 60 % 60), 2);
    text[16] = ':';
    put(17, static_cast<int>(secondOfDay % 60), 2);
    return std::string(text, 19);
}

Poco::Timestamp AttributeManager::getUTCTimeStampFromEpochStr(const std::string& text, bool* parsed)
{
    Poco::Int64 seconds = 0;
    const bool ok = Poco::NumberParser::tryParse64(text, seconds, ',');
    if (!ok) {
        seconds = 0;
        attrLog().warning("Unreadable epoch time '" + text + "', read as 0");
    }
    if (parsed)
        *parsed = ok;
    // Seconds since 1970 in UTC already: shifting them by the local zone would move every time
    // by an hour at each daylight-saving change, and every file would look changed.
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds));
}

} // namespace Ombrix::Sync
