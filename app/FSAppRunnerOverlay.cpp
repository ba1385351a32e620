#include "FSAppRunner.h"

#include "CloudPath.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UTF8String.h>

namespace Ombrix::Sync {

namespace {

const std::string kMyFiles = "My Files";
const std::string kSharedWithMe = "Shared with Me";

// "ok" when the file is there with the expected size, "modified" with another, "unknown" when it
// is missing or cannot be looked at; a conflict copy, when asked, before the size.
std::string fileState(const std::string& path, Poco::Int64 expectedSize, bool conflictFirst)
{
    try {
        Poco::File file(path);
        if (!file.exists())
            return "unknown";
        if (conflictFirst && checkForConflictFast(path))
            return "conflict";
        return static_cast<Poco::Int64>(file.getSize()) == expectedSize ? "ok" : "modified";
    } catch (const Poco::Exception&) {
        return "unknown";
    }
}

} // namespace

bool checkForConflictFast(const std::string& path)
{
    try {
        return Poco::Path(path).getFileName().find("(Conflict_") != std::string::npos;
    } catch (...) {
        return false;
    }
}

std::string FSAppRunner::getOverlayForPath(const std::string& path)
{
    const std::string folder = getSyncFolder();
    if (path == folder || path.compare(0, folder.size() + 1, folder + "/") != 0)
        return "none";
    const std::string relative = path.substr(folder.size() + 1);
    // A textual prefix says nothing about where such a path really lies.
    if (!CloudPath::isSafePath(relative))
        return "unknown";
    // Callers ask for the top folders by their lower-case names; the names as they are spelled
    // on disk are looked up like any other folder below.
    for (const std::string& top : {kMyFiles, kSharedWithMe, getNetworkFolderName()})
        if (relative == Poco::UTF8::toLower(top))
            return "ok";

    if (FSSyncRecordPtr record = syncDB->getFSSyncRecordFromLocalFullPath(relative)) {
        if (record->type == 0)
            return "ok";
        return fileState(path, record->size, true);
    }
    if (checkForConflictFast(path))
        return "conflict";
    if (relative == kSharedWithMe || relative.compare(0, kSharedWithMe.size() + 1, kSharedWithMe + "/") == 0) {
        std::vector<FSSyncRecordPtr> records;
        syncDB->getFSAllChildren(relative, records);
        return records.empty() ? "unknown" : "ok";
    }
    if (FOOfflineEntryPtr entry = offlineDB->getFORecord(path)) {
        if (entry->type == 0)
            return "ok";
        return fileState(path, entry->size, false);
    }
    FOOfflineDB::JobList jobs;
    offlineDB->getAllFOJobRecord(jobs);
    for (const FOOfflineJobDataPtr& job : jobs)
        if (job && job->localLinkPath == path)
            return "ok";
    return "unknown";
}

} // namespace Ombrix::Sync
