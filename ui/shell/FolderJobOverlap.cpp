/*
 * Builds the list of folders a new job must stay apart from. It then tests a candidate against
 * existing job folders first and the sync folder second. The first clash is returned with its
 * message and the path it met.
 */
#include "FolderJobOverlap.h"

#include "FSUtil.h"
#include "Util.h"

#include <utility>

namespace Ombrix::Sync {

const std::string FolderJobOverlap::SAME_JOB = "This folder has already been added for backup";
const std::string FolderJobOverlap::NEAR_JOB = "Selected folder or sub folder has already been added";
const std::string FolderJobOverlap::NEAR_SYNC_FOLDER = "Selected folder overlaps the synchronised folders of the sync folder";

FolderJobOverlap::FolderJobOverlap(std::string syncFolder, std::string networkFolderName,
                                   std::vector<std::string> jobFolders)
    : syncFolder_(std::move(syncFolder)), jobFolders_(std::move(jobFolders))
{
    if (syncFolder_.empty())
        return;
    // The ending slash is removed first, so a sync folder given as "/data/" or as "/data" both
    // give "/data/My Files".
    const std::string base = FSUtilRemoveEndingSlash(syncFolder_) + "/";
    syncedFolders_ = {base + "My Files", base + "Shared with Me"};
    if (!networkFolderName.empty())
        syncedFolders_.push_back(base + networkFolderName);
}

FolderJobOverlap::Result FolderJobOverlap::check(const std::string& folder) const
{
    using Ombrix::Util::isSameOrInside;
    for (const std::string& job : jobFolders_) {
        const bool inside = isSameOrInside(folder, job);
        const bool holds = isSameOrInside(job, folder);
        // Both directions true means the same folder. Example: for job /a/b and folder /a/b/c only
        // inside is true, which gives NearJob.
        if (inside && holds)
            return {Kind::SameAsJob, SAME_JOB, job};
        if (inside || holds)
            return {Kind::NearJob, NEAR_JOB, job};
    }
    if (syncFolder_.empty())
        return {};
    if (isSameOrInside(syncFolder_, folder))
        return {Kind::NearSyncFolder, NEAR_SYNC_FOLDER, syncFolder_};
    for (const std::string& synced : syncedFolders_)
        if (isSameOrInside(folder, synced))
            return {Kind::NearSyncFolder, NEAR_SYNC_FOLDER, synced};
    return {};
}

} // namespace Ombrix::Sync
