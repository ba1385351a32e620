#pragma once

#include "RecordMap.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <string>

namespace Ombrix::Sync {

// A local file's attribute text and modification time, the unchanged-file test of the scan, and
// conversions between UTC time values (100 ns since 1582-10-15), time texts and time stamps.
class AttributeManager {
public:
    AttributeManager() = delete;

    // "x," for an executable file, else empty. The library's error passes for a missing file.
    static std::string getAttributes(const Poco::File& file);
    // Each piece "x" makes the file executable; nothing ever removes that permission. True when
    // the file was made executable (or tried to be).
    static bool setAttributes(const std::string& attribs, const Poco::File& file);
    // Whether `attribs` asks for an executable file (what setAttributes would set).
    static bool asksExecutable(const std::string& attribs);
    static void setLastModified(const Poco::Timestamp& timestamp, const std::string& path);

    // With check: equal when less than 60 whole seconds apart.
    static bool sameModifiedTimestamp(Poco::Int64 a, Poco::Int64 b, bool check);

    // Whether a file whose size already matches its record counts as unchanged, by the
    // settings "checkmodtime" and "checkcrc" of the first settings map.
    static bool sameFileCRC(RecordList& settings, const std::string& expectedCRC,
                            const std::string& expectedTime, const std::string& path,
                            Poco::Int64& size, Poco::Int64& modified);

    static Poco::Timestamp getUTCTimestamp(Poco::Int64 utcTime);
    static std::string getLocalTimeStrFromUTCTimestamp(Poco::Int64 utcTime);
    static std::string getUTCTimeStrFromUTCTimestamp(Poco::Int64 utcTime);

    // Epoch seconds (since 1970 UTC, as listings give them) as a time stamp, unshifted by the
    // local zone. A text that is not a number is logged and read as 0; parsed (when given)
    // tells the caller which happened.
    static Poco::Timestamp getUTCTimeStampFromEpochStr(const std::string& text, bool* parsed = nullptr);
};

} // namespace Ombrix::Sync
