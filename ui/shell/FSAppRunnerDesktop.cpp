/*
 * Implements the desktop runner calls that need more than a one-line forward. Database reads fall
 * back to zero or to no rows when the runner has no sync or offline database. The runner's seven
 * advanced-data out-parameters are packed into one value and unpacked again.
 */
#include "FSAppRunnerDesktop.h"

#include <FOOfflineDB.h>
#include <FSSyncDB.h>

namespace Ombrix::Sync {

Poco::Int64 FSAppRunnerDesktop::totalFiles() const
{
    const auto& db = runner_.getSyncDB();
    // A runner with no sync database yet reports 0 instead of failing; totalSize does the same.
    return db ? db->getTotalFSFiles() : 0;
}

Poco::Int64 FSAppRunnerDesktop::totalSize() const
{
    const auto& db = runner_.getSyncDB();
    return db ? db->getTotalFSSize() : 0;
}

AdvancedValues FSAppRunnerDesktop::getAdvancedData()
{
    AdvancedValues v;
    runner_.getAdvancedData(v.host, v.port, v.user, v.password, v.syncFrequency, v.disableNotifications,
                            v.useWhiteProgressIcon);
    return v;
}

bool FSAppRunnerDesktop::setAdvancedData(const AdvancedValues& v)
{
    return runner_.setAdvancedData(v.host, v.port, v.user, v.password, v.syncFrequency, v.disableNotifications,
                                   v.useWhiteProgressIcon);
}

void FSAppRunnerDesktop::syncActivities(std::vector<FSActivityPtr>& rows, int mode)
{
    // With no sync database, rows is left as the caller passed it; nothing is cleared here.
    if (const auto& db = runner_.getSyncDB())
        db->activityCollectionGet(rows, mode);
}

void FSAppRunnerDesktop::jobActivities(std::vector<FSActivityPtr>& rows, const std::string& syncFolder, int mode)
{
    if (const auto& db = runner_.getOfflineDB())
        db->activityCollectionGet(rows, syncFolder, mode);
}

std::vector<std::string> FSAppRunnerDesktop::jobFolders()
{
    std::vector<std::string> folders;
    if (const auto& db = runner_.getOfflineDB()) {
        FOOfflineDB::JobList jobs;
        db->getAllFOJobRecord(jobs);
        // Null job records and records without a local path are skipped, so every returned folder
        // is a non-empty path.
        for (const auto& job : jobs)
            if (job && !job->localLinkPath.empty())
                folders.push_back(job->localLinkPath);
    }
    return folders;
}

void FSAppRunnerDesktop::deleteSyncActivity(int id)
{
    if (const auto& db = runner_.getSyncDB())
        db->activityDelete(id);
}

} // namespace Ombrix::Sync
