// Removal of local folders: the test before a folder that the server deleted goes, its careful
// removal, and the clean-up of folders under "Shared with Me" that the server no longer shares.
// Nothing here follows a link, wipes a folder it could not list, or drops what exists only here
// (never synced, changed since the last sync, or waiting to be sent).
#include "FSWorker.h"

#include "EntryKind.h"
#include "TraceLog.h"

#include <CloudPath.h>
#include <FSActivity.h>
#include <OmbrixConstants.h>

#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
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

// Why a clean-up keeps an item; the first three are also why a server's change leaves a file alone.
const char* const kNeverSynced = "never synced";
const char* const kChangedHere = "changed since the last sync";
const char* const kChangePending = "a local change is pending";
const char* const kCannotBeRead = "cannot be read";
const char* const kCannotBeRemoved = "cannot be removed";

std::string joined(const std::vector<FSWorker::KeptItem>& kept, std::size_t most)
{
    std::string text;
    for (std::size_t i = 0; i < kept.size() && i < most; ++i) {
        const bool failed = kept[i].why == kCannotBeRead || kept[i].why == kCannotBeRemoved;
        text += (i ? ", " : "") + kept[i].path + (failed ? " (" + kept[i].why + ")" : std::string());
    }
    if (kept.size() > most)
        text += ", ...";
    return text;
}

// What the kept items have in common, as the user reads it: an edit not yet sent was synced once,
// so "never synced" alone would not be true of it.
std::string whyKept(const std::vector<FSWorker::KeptItem>& kept)
{
    const auto any = [&kept](std::initializer_list<const char*> whys) {
        for (const auto& item : kept)
            for (const char* why : whys)
                if (item.why == why)
                    return true;
        return false;
    };
    std::vector<std::string> parts;
    if (any({kNeverSynced}))
        parts.emplace_back("were never synced");
    if (any({kChangedHere, kChangePending}))
        parts.emplace_back("changed since the last sync");
    if (any({kCannotBeRead}))
        parts.emplace_back("could not be read");
    if (any({kCannotBeRemoved}))
        parts.emplace_back("could not be removed");
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? " or " : "") + parts[i];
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

std::string FSWorker::whyOnlyHere(const FSSyncRecordPtr& last, const std::string& localFullPath,
                                  const std::string& localPath)
{
    if (!last || last->isDeleted == 1)
        return kNeverSynced;
    // A file edited here since it was last synced holds the only copy of that edit.
    if (!unchangedSinceSync(*last, localPath))
        return kChangedHere;
    if (inSendList(localFullPath, false))
        return kChangePending;
    return std::string();
}

std::string FSWorker::whyOnlyHere(const std::string& name, const std::string& fullPath, bool isFolder,
                                  const SyncedRecordOf& synced)
{
    if (isConflictCopy(name) || (!name.empty() && name[0] == '.'))
        return kNeverSynced;
    const std::string rel = relativeToSyncPath(fullPath);
    if (isFolder) {
        // A folder goes once everything in it went, unless the folder itself waits to be sent.
        return !rel.empty() && inSendList(rel, false) ? kChangePending : std::string();
    }
    return whyOnlyHere(rel.empty() ? nullptr : synced(rel), rel, fullPath);
}

bool FSWorker::removeTree(const std::string& path, const SyncedRecordOf& synced, std::vector<KeptItem>& kept)
{
    std::vector<std::string> names;
    if (!listFolder(path, names)) {
        kept.push_back({path, kCannotBeRead});
        return false;
    }
    bool removedAll = true;
    for (const std::string& name : names) {
        const std::string full = path + "/" + name;
        const EntryKind kind = entryKindOf(full);
        std::string why;
        switch (kind) {
        case EntryKind::Missing:
            continue;
        case EntryKind::Link:
            // The link goes, never what it points to.
            break;
        case EntryKind::Folder:
            why = whyOnlyHere(name, full, true, synced);
            if (!why.empty()) {
                kept.push_back({full, why});
                removedAll = false;
                continue;
            }
            if (!removeTree(full, synced, kept)) {
                removedAll = false;
                continue;
            }
            if (::rmdir(full.c_str()) != 0) {
                log().error("Cannot remove folder " + full + ": " + std::strerror(errno));
                kept.push_back({full, kCannotBeRemoved});
                removedAll = false;
            }
            continue;
        case EntryKind::File:
            if (!isDisposable(name))
                why = whyOnlyHere(name, full, false, synced);
            break;
        case EntryKind::Other:
            why = kNeverSynced;
            break;
        }
        if (!why.empty()) {
            kept.push_back({full, why});
            removedAll = false;
            continue;
        }
        if (::unlink(full.c_str()) != 0 && errno != ENOENT) {
            log().error("Cannot remove " + full + ": " + std::strerror(errno));
            kept.push_back({full, kCannotBeRemoved});
            removedAll = false;
        }
    }
    return removedAll;
}

bool FSWorker::removeFolderKeepingLocalOnly(const std::string& path, const std::string& keptText,
                                            const SyncedRecordOf& synced, bool tell)
{
    std::vector<KeptItem> kept;
    if (removeTree(path, synced, kept) && ::rmdir(path.c_str()) == 0)
        return true;
    if (kept.empty())
        kept.push_back({path, kCannotBeRemoved});
    const std::string message = keptText + ": it holds items that " + whyKept(kept) + " (" + joined(kept, 5) + ")";
    log().warning(message);
    if (tell && syncDB)
        syncDB->activityAdd(
            std::make_shared<FSActivity>(2, FSActivity::SKIP, message, relativeToSyncPath(path), friendlyName));
    return false;
}

bool FSWorker::removeServerDeletedFolder(const std::string& path)
{
    if (entryKindOf(path) != EntryKind::Folder)
        return false;
    return removeFolderKeepingLocalOnly(path, "Folder deleted on the server kept on this computer",
                                        [this](const std::string& rel) {
                                            return syncDB ? syncDB->getFSSyncRecordFromLocalFullPath(rel) : nullptr;
                                        });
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
    // The folder list has dropped the records of the folders no longer shared: what they held is
    // known from the records taken before.
    const SyncedRecordOf synced = [this](const std::string& rel) -> FSSyncRecordPtr {
        const auto it = unsharedRecords.find(rel);
        return it != unsharedRecords.end() ? it->second : syncDB->getFSSyncRecordFromLocalFullPath(rel);
    };
    const auto clean = [this, &synced](const std::string& path) {
        switch (entryKindOf(path)) {
        case EntryKind::Folder: {
            OMBRIX_TRACE(log(), "Cleaning unwanted Folder for remove unshared option: " + path);
            // What stays is told once a run: every later round finds it again.
            const bool told = unsharedKeptTold.count(path) != 0;
            if (removeFolderKeepingLocalOnly(path, "Folder no longer shared kept on this computer", synced, !told))
                unsharedKeptTold.erase(path);
            else
                unsharedKeptTold.insert(path);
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
