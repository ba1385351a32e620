#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

// Whether a local folder may become the folder of a new job: no two jobs, and no job and the
// sync folder's synchronised trees, may share a file, or two workers would fight over it.
// Folders are compared where they really lead (".", ".." and links resolved) and by whole path
// components, so "/Sync2" neither lies in nor holds "/Sync".
//
// Within the sync folder only its synchronised top folders ("My Files", "Shared with Me" and the
// network folder) are taken: a job's folder beside them, where a server folder's proposal puts
// it, is the usual place.
class FolderJobOverlap {
public:
    enum class Kind {
        None,         // free
        SameAsJob,    // exactly the folder of an existing job
        NearJob,      // inside the folder of an existing job, or holding one
        NearSyncFolder, // the sync folder, a folder holding it, or inside one of its synced folders
    };
    struct Result {
        Kind kind = Kind::None;
        std::string message;   // what the user is told; empty for None
        std::string other;     // the job's or the sync folder's path it met
    };

    static const std::string SAME_JOB;          // "This folder has already been added for backup"
    static const std::string NEAR_JOB;          // "Selected folder or sub folder has already been added"
    static const std::string NEAR_SYNC_FOLDER;

    // syncFolder may be empty (no sync folder to keep apart from).
    FolderJobOverlap(std::string syncFolder, std::string networkFolderName, std::vector<std::string> jobFolders);

    // The first conflict of `folder`: the jobs in their order, then the sync folder.
    Result check(const std::string& folder) const;

private:
    std::string syncFolder_;
    std::vector<std::string> syncedFolders_;
    std::vector<std::string> jobFolders_;
};

} // namespace Ombrix::Sync
