#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

class DesktopRunner;

// Turns the path of an activity row into the local path it names. The sync engine's rows hold
// paths relative to the sync folder; a job's rows hold them relative to the sync folder when
// they lie under it, else absolute. A path is looked up only below the sync folder (a relative
// one) or below the sync folder or one of the jobs' folders (an absolute one), never against
// the working folder, and it must stay inside that folder also through links ("..", a link out).
// Each name is taken as it is on disk: a name stored in another Unicode form than the one on
// disk is found by its normalised form.
class ActivityPathResolver {
public:
    ActivityPathResolver(std::string syncFolder, std::vector<std::string> jobFolders);
    // With the runner's sync folder and job folders; without a runner nothing resolves.
    static ActivityPathResolver of(DesktopRunner* runner);

    // The local path when it exists; "" when it does not, is empty or would lie outside.
    std::string existing(const std::string& activityPath) const;
    // Where a relative path lies in the sync folder, existing or not (the part that exists
    // spelled as on disk); "" for an absolute or empty path, or one that would lie outside.
    std::string inSyncFolder(const std::string& activityPath) const;

private:
    struct Found {
        std::string path;
        bool exists = false;
    };
    // rel below root; an empty path when rel climbs out of root or root is empty.
    static Found locate(const std::string& root, const std::string& rel);

    std::string syncFolder_;
    std::vector<std::string> jobFolders_;
};

} // namespace Ombrix::Sync
