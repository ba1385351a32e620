#pragma once

#include <Poco/Types.h>

#include <memory>
#include <string>

namespace Ombrix::Sync {

// What a job run last knew of one local file or folder of its job: one row of the job
// database's OBJECT table. A plain value; its users read and write the fields directly.
class FOOfflineEntry {
public:
    FOOfflineEntry();
    FOOfflineEntry(const std::string& fullPath, int type, const std::string& name, const std::string& parent,
                   Poco::Int64 size, Poco::Int64 modified, const std::string& localLinkPath,
                   const std::string& fileCRC, const std::string& fileMod);
    virtual ~FOOfflineEntry();
    FOOfflineEntry(const FOOfflineEntry&) = default;
    FOOfflineEntry& operator=(const FOOfflineEntry&) = default;
    FOOfflineEntry(FOOfflineEntry&&) = default;
    FOOfflineEntry& operator=(FOOfflineEntry&&) = default;

    std::string fullPath;        // local full path; the key
    int type = -1;               // -1 unset, 0 folder, 1 file
    std::string name;
    std::string parent;          // local full path of the parent folder
    Poco::Int64 size = 0;        // bytes
    Poco::Int64 modified = 0;    // POCO UTC time value (100 ns units since 1582-10-15)
    std::string localLinkPath;   // local folder of the job that owns the entry
    std::string fileCRC;         // checksum text, or empty
    std::string fileMod;         // local file time as sortable UTC text, or empty
};

using FOOfflineEntryPtr = std::shared_ptr<FOOfflineEntry>;

} // namespace Ombrix::Sync
