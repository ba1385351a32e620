#pragma once

#include <memory>
#include <string>

namespace Ombrix::Sync {

// One folder job: a local folder kept with a server folder in one direction or both, on a
// schedule. One row of the job database's OFFLINEFOLDERS table. A plain value, copied freely.
class FOOfflineJobData {
public:
    enum SyncType {
        SYNC_BOTH = 0,    // download, then upload
        BACKUP = 1,       // upload only
        COPY_DOWN = 2     // download only
    };

    FOOfflineJobData();
    virtual ~FOOfflineJobData();
    FOOfflineJobData(const FOOfflineJobData&) = default;
    FOOfflineJobData& operator=(const FOOfflineJobData&) = default;
    FOOfflineJobData(FOOfflineJobData&&) = default;
    FOOfflineJobData& operator=(FOOfflineJobData&&) = default;

    std::string remotePath;      // server folder
    std::string localLinkPath;   // local folder; the job's key
    // Every writer sets these two before the record is used.
    int syncType = SYNC_BOTH;
    bool recurse = true;
    std::string schedule;        // "manual", "30m", "1h", "2h", "4h", "8h", "24h" or "realtime"
    std::string lastRun;         // end of the last run as sortable UTC text; empty when never run
    bool remoteDelete = false;   // local deletions are carried out on the server too
    bool sendEmail = false;      // the server mails a note of each backup
};

using FOOfflineJobDataPtr = std::shared_ptr<FOOfflineJobData>;

} // namespace Ombrix::Sync
