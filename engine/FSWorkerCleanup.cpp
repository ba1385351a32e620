// Removal of local folders: the test before a folder that the server deleted goes, its careful
// removal, and the clean-up of folders under "Shared with Me" that the server no longer shares.
// Nothing here follows a link, wipes a folder it could not list, or drops local data that was
// never synced.
#include "FSWorker.h"

#include "EntryKind.h"
#include "TraceLog.h"

#include <CloudPath.h>
#include <FSActivity.h>
#include <OmbrixConstants.h>

#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

const std::string kSharedFolder = "Shared with Me";
const std::string kSharedServerPrefix = "/SHARED/";

bool contains(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

// Names that may stand in a folder the server deleted without keeping it alive.
bool toleratedInDeletedFolder(const std::string& name)
{
    static const char* const kParts[] = {"ombrix.db", "Thumbs.db", "desktop.ini", "Desktop.ini",
                                         ".tmp",      ".cache",    "Conflict_",   "sync.ico"};
    for (const char* part : kParts) {
        if (contains(name, part))
            return true;
    }
    return !name.empty() && (name[0] == '.' || name[0] == '~');
}

// What the desktop leaves behind and nobody would miss.
bool isDisposable(const std::string& name)
{
    static const char* const kNames[] = {"Thumbs.db", "thumbs.db", "desktop.ini", "Desktop.ini",
                                         ".DS_Store", "sync.ico",  "ehthumbs.db", "ehthumbs_vista.db"};
    for (const char* disposable : kNames) {
        if (name == disposable)
            return true;
    }
    return false;
}

bool isConflictCopy(const std::string& name) { return contains(name, "Conflict_"); }

std::string joined(const std::vector<std::string>& names, std::size_t most)
{
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < most; ++i)
        text += (i ? ", " : "") + names[i];
    if (names.size() > most)
        text += ", ...";
    return text;
}
} // namespace

std::string FSWorker::relativeToSyncPath(const std::string& fullPath) const
{
    const std::string prefix = syncPath + "/";
    return fullPath.compare(0, prefix.size(), prefix) == 0 ? fullPath.substr(prefix.size()) : std::string();
}

bool FSWorker::canDeleteDirectory(const std::string& path)
{
    // A link is not the folder itself: deleting "its" content would reach outside.
    if (entryKindOf(path) != EntryKind::Folder)
        return false;
    std::vector<std::string> names;
    if (!listFolder(path, names)) {
        // What could not be read cannot be known to be empty.
        log().debug("FS Cannot Delete Folder: " + path + " (cannot be listed)");
        return false;
    }
    for (const std::string& name : names) {
        if (toleratedInDeletedFolder(name))
            continue;
        log().debug("FS Cannot Delete Folder: " + path + " Found file : " + name);
        return false;
    }
    return true;
}

bool FSWorker::isLocalOnly(const std::string& name, const std::string& fullPath, bool isFolder, bool keepUnrecorded)
{
    if (isConflictCopy(name) || (!name.empty() && name[0] == '.'))
        return true;
    if (isFolder || !keepUnrecorded)
        return false;
    const std::string rel = relativeToSyncPath(fullPath);
    const FSSyncRecordPtr record = rel.empty() || !syncDB ? nullptr : syncDB->getFSSyncRecordFromLocalFullPath(rel);
    // A file edited here since it was last synced holds the only copy of that edit.
    return !record || record->isDeleted == 1 || !unchangedSinceSync(*record, fullPath);
}

bool FSWorker::removeTree(const std::string& path, bool keepUnrecorded, std::vector<std::string>& kept)
{
    std::vector<std::string> names;
    if (!listFolder(path, names)) {
        kept.push_back(path + " (cannot be read)");
        return false;
    }
    bool removedAll = true;
    for (const std::string& name : names) {
        const std::string full = path + "/" + name;
        const EntryKind kind = entryKindOf(full);
        bool remove = false;
        switch (kind) {
        case EntryKind::Missing:
            continue;
        case EntryKind::Link:
            // The link goes, never what it points to.
            remove = true;
            break;
        case EntryKind::Folder:
            if (isLocalOnly(name, full, true, keepUnrecorded)) {
                kept.push_back(full);
                removedAll = false;
                continue;
            }
            if (!removeTree(full, keepUnrecorded, kept)) {
                removedAll = false;
                continue;
            }
            if (::rmdir(full.c_str()) != 0) {
                log().error("Cannot remove folder " + full + ": " + std::strerror(errno));
                kept.push_back(full);
                removedAll = false;
            }
            continue;
        case EntryKind::File:
            remove = isDisposable(name) || !isLocalOnly(name, full, false, keepUnrecorded);
            break;
        case EntryKind::Other:
            remove = false;
            break;
        }
        if (!remove) {
            kept.push_back(full);
            removedAll = false;
            continue;
        }
        if (::unlink(full.c_str()) != 0 && errno != ENOENT) {
            log().error("Cannot remove " + full + ": " + std::strerror(errno));
            kept.push_back(full);
            removedAll = false;
        }
    }
    return removedAll;
}

bool FSWorker::removeServerDeletedFolder(const std::string& path)
{
    if (entryKindOf(path) != EntryKind::Folder)
        return false;
    std::vector<std::string> kept;
    if (removeTree(path, true, kept) && ::rmdir(path.c_str()) == 0)
        return true;
    const std::string message =
        "Folder deleted on the server kept on this computer: it holds items that were never synced (" +
        joined(kept, 5) + ")";
    log().warning(message);
    if (syncDB)
        syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::SKIP, message, relativeToSyncPath(path),
                                                         friendlyName));
    return false;
}

void FSWorker::cleanOldSyncFolders()
{
    std::vector<std::string> folders;
    // An empty or unreadable list would make every shared folder look unshared.
    if (!syncDB || !syncDB->getSyncFolders(folders) || folders.empty()) {
        log().warning("cleanOldSyncFolders: no sync folder list to compare with; nothing removed");
        return;
    }
    std::vector<std::string> inUse;
    for (const std::string& folder : folders) {
        if (folder.compare(0, kSharedServerPrefix.size(), kSharedServerPrefix) != 0)
            continue;
        const std::string local = CloudPath::translateToLocalPath(setting(Ombrix::PROFILE_KEY), folder,
                                                                  setting(Ombrix::NETWORKFOLDER_NAME_KEY), true);
        if (!local.empty())
            inUse.push_back(syncPath + "/" + CloudPath::convertToNativePath(local));
    }
    const auto isInUse = [&inUse](const std::string& path) {
        for (const std::string& local : inUse) {
            if (local.find(path) != std::string::npos)
                return true;
        }
        return false;
    };
    const auto clean = [this](const std::string& path) {
        switch (entryKindOf(path)) {
        case EntryKind::Folder: {
            OMBRIX_TRACE(log(), "Cleaning unwanted Folder for remove unshared option: " + path);
            std::vector<std::string> kept;
            if (removeTree(path, false, kept) && ::rmdir(path.c_str()) == 0)
                return;
            const std::string message =
                "Folder no longer shared kept on this computer: it holds items that were never synced (" +
                joined(kept, 5) + ")";
            log().warning(message);
            syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::SKIP, message, relativeToSyncPath(path),
                                                             friendlyName));
            return;
        }
        case EntryKind::File:
            OMBRIX_TRACE(log(), "Skipping Clean of single file for remove unshared option: " + path);
            return;
        default:
            OMBRIX_TRACE(log(), "Skipping Clean of link or special file for remove unshared option: " + path);
            return;
        }
    };

    const std::string root = syncPath + "/" + kSharedFolder;
    if (entryKindOf(root) != EntryKind::Folder)
        return;
    std::vector<std::string> names;
    if (!listFolder(root, names))
        return;
    std::vector<std::string> keptFirstLevel;
    for (const std::string& name : names) {
        const std::string path = root + "/" + name;
        if (isInUse(path))
            keptFirstLevel.push_back(path);
        else
            clean(path);
    }
    for (const std::string& path : keptFirstLevel) {
        if (entryKindOf(path) != EntryKind::Folder)
            return;
        std::vector<std::string> inner;
        if (!listFolder(path, inner))
            continue;
        for (const std::string& name : inner) {
            const std::string innerPath = path + "/" + name;
            if (!isInUse(innerPath))
                clean(innerPath);
        }
    }
}

} // namespace Ombrix::Sync
