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

bool AttributeManager::setAttributes(const std::string& attribs, const Poco::File& file)
{
    // Most files carry no attribute at all: they cost no look at the file.
    bool executable = false;
    std::size_t start = 0;
    while (start <= attribs.size() && !executable) {
        const std::size_t comma = std::min(attribs.find(',', start), attribs.size());
        executable = attribs.compare(start, comma - start, "x") == 0;
        start = comma + 1;
    }
    if (!executable)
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
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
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
    return Poco::DateTimeFormatter::format(getUTCTimestamp(utcTime),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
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
