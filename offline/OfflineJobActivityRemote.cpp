/*
 * Brings a sync job's server side down to its local folder and carries local deletions up to the
 * server. getRemoteFileList lists server folders depth-first into remoteListing, dropping unsafe
 * entries and removing local items whose server counterparts are gone. downloadFiles must run
 * after it: it walks every listed entry to create folders, delete on the server what was deleted
 * here, or queue downloads on a worker pool. Each queued download is described by a Transfer
 * stored in transfers under its temporary path, guarded by transferMutex, from processRemoteFile
 * through simulImpl and placeDownload to downloadOK or downloadFailed. Server deletions pass
 * serverDeletesAllowed, which is decided once per run against the share of recorded files and may
 * wait for the user's approval.
 */
#include "OfflineJobActivity.h"

#include "FOOfflinePaths.h"
#include "OfflineJobNames.h"

#include <AttributeManager.h>
#include <FSSimulWorker.h>
#include <FileNameFit.h>
#include <FilePlacer.h>
#include <NameNormalizer.h>
#include <TemporaryNotes.h>
#include <UiEventSink.h>
#include <Util.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace Ombrix::Sync {

namespace {

using OfflineJobNames::jobLog;
using OfflineJobNames::kLinkSkipped;
using OfflineJobNames::kNotCompared;
using OfflineJobNames::kNotThisVersion;
using OfflineJobNames::kOtherKind;
using OfflineJobNames::kUnreadable;
using OfflineJobNames::kWho;
using OfflineJobNames::syncLog;

// Passed as the chunk size to chunkedUploadFile when simulImpl handles an upload.
constexpr Poco::Int64 kChunkSize = 10485760;

// Converts the entry's "modifiedepoch" text into a timestamp and returns its UTC time, the form
// compared with recorded rows and stored in new ones.
Poco::Int64 remoteTime(const RecordMap& entry)
{
    return AttributeManager::getUTCTimeStampFromEpochStr(recordValue(entry, "modifiedepoch")).utcTime();
}

// Uses Util::splitFolder for the name and the parent, then strips any trailing slash from the
// parent so that folder + "/" + name rebuilds the path.
void splitLocal(const std::string& path, std::string& folder, std::string& name)
{
    std::string parent;
    Ombrix::Util::splitFolder(path, name, parent);
    folder = FORemoveEndingSlash(parent);
}

// Nothing at all at the path, not even a dangling link.
bool nothingAt(const std::string& path)
{
    // symlink_status does not follow links, so a dangling link counts as something. On an error
    // other than not-found the type is none, so a spot that cannot be examined counts as occupied
    // too.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

} // namespace

// Maps a server path to its local key: FOTranslateToNativePath moves it under job.localLinkPath,
// and only the part below the root is normalized to NFC, so the root keeps its own spelling. The
// substr assumes the translated path starts with the root without a trailing slash. A throw here
// is caught by every caller in this file.
std::string OfflineJobActivity::localPathOf(const std::string& serverPath) const
{
    const std::string translated = FOTranslateToNativePath(serverPath, job.remotePath, job.localLinkPath);
    const std::string root = FORemoveEndingSlash(job.localLinkPath);
    return root + NameNormalizer::toNFCOrSame(translated.substr(root.size()));
}

// Turns a local key into a path relative to the job root for tree->find. With root "/s/Docs":
// "/s/Docs/a/b.txt" gives "a/b.txt", "/s/Docs" gives "", and "/s/Docsx/c" is returned unchanged
// because the character after the root must be a slash.
std::string OfflineJobActivity::relativeOf(const std::string& key) const
{
    const std::string root = FORemoveEndingSlash(job.localLinkPath);
    if (key.size() > root.size() + 1 && key.compare(0, root.size(), root) == 0 && key[root.size()] == '/')
        return key.substr(root.size() + 1);
    return key == root ? std::string() : key;
}

// Maps a disk path found under tree->root() back into a key under job.localLinkPath, normalizing
// the part below the root to NFC so it matches the database's keys; a path outside the tree root
// is returned as it is.
std::string OfflineJobActivity::keyOfDisk(const std::string& diskPath) const
{
    const std::string& root = tree->root();
    if (diskPath.size() > root.size() + 1 && diskPath.compare(0, root.size(), root) == 0 &&
        diskPath[root.size()] == '/')
        return FORemoveEndingSlash(job.localLinkPath) + "/" +
               NameNormalizer::toNFCOrSame(diskPath.substr(root.size() + 1));
    return diskPath;
}

std::string OfflineJobActivity::temporaryBeside(const std::string& diskTarget) const
{
    std::string folder;
    std::string name;
    splitLocal(diskTarget, folder, name);
    // Hidden (the scan passes over it, so it is never sent as the job's file) and unique (a server
    // file can never bear the name: the run makes it afresh and takes it only while nothing is there).
    static std::mutex randomMutex;
    // Static and shared by every instance, seeded once from random_device; the mutex serializes
    // the draws from it.
    static std::mt19937_64 random{std::random_device{}()};
    std::string path;
    // Draws up to 16 random tokens and stops at the first candidate name with nothing at it, not
    // even a dangling link. After 16 draws the last candidate is returned as it stands.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint64_t token = 0;
        {
            std::lock_guard<std::mutex> lock(randomMutex);
            token = random();
        }
        char hex[17];
        // 16 hex digits plus the terminating NUL need 17 chars; the zero padding keeps every token
        // the same length.
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(token));
        const std::string suffix = std::string(".") + hex + ".part";
        // fitFileName builds the name from the "." prefix, the target's name and the ".hex.part"
        // suffix; when it returns empty, only the dot, the token and ".part" are used.
        std::string temporary = fitFileName(".", name, suffix);
        if (temporary.empty())
            temporary = "." + std::string(hex) + ".part";
        path = folder + "/" + temporary;
        if (nothingAt(path))
            break;
    }
    return path;
}

// Reason text for a local item the job must not touch; an empty string means the item may be
// handled. Folder maps to kOtherKind because the caller expects a file there; processRemoteFolder
// decides for folders itself.
std::string OfflineJobActivity::leftAlone(JobLocalTree::Kind kind)
{
    switch (kind) {
    case JobLocalTree::Kind::Link:
        return kLinkSkipped;
    case JobLocalTree::Kind::Unreadable:
        return kUnreadable;
    case JobLocalTree::Kind::Other:
    case JobLocalTree::Kind::Folder:
        return kOtherKind;
    default:
        return std::string();
    }
}

// A size mismatch always means the server changed. With equal sizes, the times are compared only
// while checkModTime is set; otherwise equal size alone counts as the recorded version.
bool OfflineJobActivity::serverHasRecordedVersion(const FOOfflineEntry& row, Poco::Int64 remoteSize,
                                                  Poco::Int64 remoteModified) const
{
    if (row.size != remoteSize)
        return false;
    return !checkModTime || AttributeManager::sameModifiedTimestamp(remoteModified, row.modified, true);
}

// Accepts an entry only if its name passes FOSafeServerName, its dirpath is the listed folder, its
// path is exactly dirpath plus "/" plus name, and the local path lies strictly inside the job
// folder. For example, with folder "/docs/" and name "a.txt" the path must be "/docs/a.txt"; under
// "/" it must be "/a.txt". On success local holds the translated path.
bool OfflineJobActivity::confined(const RecordMap& entry, const std::string& folder, std::string& local)
{
    const std::string name = recordValue(entry, "name");
    const std::string path = recordValue(entry, "path");
    const std::string dirpath = FORemoveEndingSlash(recordValue(entry, "dirpath"));
    const std::string listed = FORemoveEndingSlash(folder);
    bool ok = FOSafeServerName(name) && dirpath == listed && path == (dirpath == "/" ? "" : dirpath) + "/" + name &&
              path.size() > job.remotePath.size();
    if (ok) {
        try {
            local = localPathOf(path);
            ok = FOStrictlyInside(local, job.localLinkPath);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        // A server entry that would land outside the job's folder, or under another name than
        // its own, is never written, deleted or listed further.
        jobLog().error("Skipping server entry with an unsafe name or path: " + path + " (" + name + ")");
        addActivity(FSActivity::SKIP, "Skipping server entry with an unsafe name or path", path, kWho);
    }
    return ok;
}

// Lists one server folder, keeps its accepted entries in remoteListing, adds them to
// remoteItemCount, and recurses depth-first into subfolders when the job recurses. Returns at once
// once the run is stopped.
void OfflineJobActivity::getRemoteFileList(const std::string& folder)
{
    if (stopped())
        return;
    RecordList listing;
    RecordList meta;
    std::string error;
    if (!connector->getFileList(folder, listing, meta, error, 0, true)) {
        jobLog().error("getRemoteFileList : FAILED " + folder);
        // Once while it lasts: a job that runs every half hour must not fill the list with it.
        reportItem(FSActivity::ERROR, "Failed: " + error, folder);
        // Remembered so that belowUnlisted can tell this folder and everything below it was never
        // seen in this run.
        unlistedFolders.push_back(folder);
        return;
    }
    RecordList entries;
    for (const auto& entry : listing) {
        std::string local;
        // Null entries and entries rejected by confined are dropped before counting, storing or
        // recursing, so nothing later sees them.
        if (entry && confined(entry, folder, local))
            entries.push_back(entry);
    }
    remoteItemCount += static_cast<int>(entries.size());
    remoteListing.emplace(folder, entries);
    // A backup job never removes local items because of the server listing.
    if (job.syncType != FOOfflineJobData::BACKUP)
        removeMissingRemoteFiles(folder, entries);
    uiPostEvent(PULSE_PROGRESS_DIALOG, FOTrimName(folder, 80), 0);
    if (!job.recurse)
        return;
    for (const auto& entry : entries) {
        if (recordValue(entry, "type") != "dir")
            continue;
        // Recurses through the entry's own path, which confined has just checked against this
        // folder.
        getRemoteFileList(recordValue(entry, "path"));
        if (stopped())
            return;
    }
}

// Deletes, through deleteEntry, every recorded child of this folder whose name is missing from the
// listing. For example, rows a.txt and b.txt with a listing of only a.txt delete b.txt. Names are
// compared in NFC so a different Unicode form on one side is not taken for a deletion.
void OfflineJobActivity::removeMissingRemoteFiles(const std::string& folder, RecordList& entries)
{
    if (entries.empty()) {
        // An empty listing is no proof that everything went: a folder emptied on the server
        // loses its local items through their own deletions, never through one short answer.
        if (FORemoveEndingSlash(folder) == FORemoveEndingSlash(job.remotePath)) {
            const std::string text =
                "Top level remote path file listing is empty, skipping local deletion of files: " + folder;
            jobLog().error(text);
            reportItem(FSActivity::ERROR, "Failed: " + text, folder);
        } else {
            jobLog().trace("Remote folder listing is empty, skipping local deletion of files: " + folder);
        }
        return;
    }
    std::string local;
    // A folder that cannot be mapped locally has no rows to compare, so nothing is deleted.
    try {
        local = localPathOf(folder);
    } catch (const std::exception&) {
        return;
    }
    FOOfflineDB::EntryList children;
    offlineDB->getFOChildren(local, children);
    std::set<std::string> listedNames;
    for (const auto& entry : entries)
        listedNames.insert(NameNormalizer::toNFCOrSame(recordValue(entry, "name")));
    for (auto& child : children) {
        if (!listedNames.count(NameNormalizer::toNFCOrSame(child->name)))
            deleteEntry(child);
    }
}

// True for the folder itself and anything below it. The slash in the prefix check keeps "/docs2"
// from counting as below "/docs".
bool OfflineJobActivity::belowUnlisted(const std::string& serverPath) const
{
    for (const auto& folder : unlistedFolders) {
        if (serverPath == folder || serverPath.compare(0, folder.size() + 1, folder + "/") == 0)
            return true;
    }
    return false;
}

// True when the local item is still as the row describes it, or is gone. A folder row (type 0)
// needs a folder there; a file row needs a plain file of the recorded size and, when recorded, the
// same time. Any Poco error while looking counts as changed.
bool OfflineJobActivity::unchangedSinceRecorded(const FOOfflineEntry& entry, const std::string& diskPath)
{
    try {
        const JobLocalTree::Kind kind = JobLocalTree::kindAt(diskPath);
        // Missing counts as unchanged: deleteEntry and the placer's check both treat an absent
        // item as free to replace or forget.
        if (kind == JobLocalTree::Kind::Missing)
            return true;
        if (entry.type == 0)
            return kind == JobLocalTree::Kind::Folder;
        if (kind != JobLocalTree::Kind::File)
            return false;
        Poco::File file(diskPath);
        if (file.getSize() != static_cast<Poco::File::FileSize>(entry.size))
            return false;
        const Poco::Timestamp modified = file.getLastModified();
        // The recorded time text takes precedence; the file's time is formatted the same way and
        // compared as strings.
        if (!entry.fileMod.empty())
            return AttributeManager::getUTCTimeStrFromUTCTimestamp(modified.utcTime()) == entry.fileMod;
        // Without the text, the recorded epoch time is compared with the file's time in whole
        // seconds.
        if (entry.modified != 0)
            return modified.epochTime() == AttributeManager::getUTCTimestamp(entry.modified).epochTime();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Handles a recorded item whose server counterpart vanished. Only what the job recorded and is
// unchanged on disk is removed; anything else stays on disk. The rows are dropped both when the
// item is gone and when something was kept, so the kept part counts as new from then on. Any
// exception is logged and ignored.
void OfflineJobActivity::deleteEntry(FOOfflineEntryPtr& entry)
{
    const std::string path = entry->fullPath;
    try {
        const JobLocalTree::Item item = tree->find(relativeOf(path));
        // Unreadable items keep their rows and are reported instead of removed.
        if (item.kind == JobLocalTree::Kind::Unreadable) {
            // Whether it is still there cannot be told: it and its rows stay for a later run.
            jobLog().error("Not removing an item missing on the server, it cannot be examined: " + path);
            reportItem(FSActivity::ERROR, kUnreadable, keyOfDisk(item.diskPath));
            return;
        }
        std::error_code ec;
        bool gone = item.kind == JobLocalTree::Kind::Missing;
        bool keptSomething = false;
        // A folder on disk that was recorded as a folder is emptied of its unchanged files first.
        if (item.kind == JobLocalTree::Kind::Folder && entry->type == 0) {
            // Only what the job recorded and is as the job left it goes; the rest stays and
            // counts as new from now on. Links are removed as links, never entered.
            std::vector<fs::path> folders;
            // directory_options::none does not follow links to folders, so a linked folder is
            // listed as one entry and never entered. Any iteration error ends the loop through ec.
            for (auto it = fs::recursive_directory_iterator(item.diskPath, fs::directory_options::none, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                // symlink_status so that a link to a folder is seen as a link, not as a folder to
                // collect.
                const fs::file_status s = it->symlink_status();
                if (s.type() == fs::file_type::directory) {
                    folders.push_back(it->path());
                    continue;
                }
                // A hidden file the client noted making is its own, never a change of the user's:
                // a leftover goes, and one still in use keeps the folder (and its rows) for a
                // later run without a word.
                const TemporaryNotes::Leftover noted = TemporaryNotes::clearLeftover(it->path().string());
                if (noted == TemporaryNotes::Leftover::Gone || noted == TemporaryNotes::Leftover::InUse)
                    continue;
                FOOfflineEntryPtr row = offlineDB->getFORecord(keyOfDisk(it->path().string()));
                // Only plain files with a file row (type 1) that still match that row are removed,
                // each together with its row.
                if (s.type() == fs::file_type::regular && row && row->type == 1 &&
                    unchangedSinceRecorded(*row, it->path().string())) {
                    fs::remove(it->path(), ec);
                    offlineDB->FODeleteRecord(*row);
                } else {
                    keptSomething = true;
                    jobLog().warning("Keeping local item missing on the server, it was not synced as it is: " +
                                     it->path().string());
                }
            }
            if (ec)
                keptSomething = true; // a folder that could not be read to its end keeps what it holds
            // Folders were collected parent before child, so walking them in reverse removes the
            // deepest first; fs::remove deletes only empty folders and fails quietly on the rest.
            for (auto it = folders.rbegin(); it != folders.rend(); ++it)
                fs::remove(*it, ec); // only empty ones go
            fs::remove(item.diskPath, ec);
            // Success is judged by nothing being left at the path, not by the remove call's
            // result.
            gone = nothingAt(item.diskPath);
        } else if (item.kind == JobLocalTree::Kind::File && entry->type != 0) {
            if (unchangedSinceRecorded(*entry, item.diskPath)) {
                fs::remove(item.diskPath, ec);
                gone = nothingAt(item.diskPath);
            } else {
                keptSomething = true;
            }
        } else if (!gone) {
            // The kind changed, or it is (or lies below) a link: not what the job recorded.
            keptSomething = true;
        }
        // The parent folder's cached listing in the tree is stale after a removal.
        tree->changed(item.diskPath.substr(0, item.diskPath.rfind('/')));
        jobLog().trace("Removed File missing in Server List: " + path);
        // When the item is neither gone nor kept, for example a removal that failed, its rows stay
        // for a later run.
        if (gone) {
            offlineDB->FODeleteRecord(*entry);
            if (entry->type == 0)
                offlineDB->FODeleteChildren(path);
            ++deleteCount;
        } else if (keptSomething) {
            offlineDB->FODeleteRecord(*entry);
            if (entry->type == 0)
                offlineDB->FODeleteChildren(path);
            addActivity(FSActivity::SKIP, "Kept local changes of an item removed on the server", path, "Local File");
        }
    } catch (const std::exception& exc) {
        jobLog().error("Failed Removing File missing in Server List, ignoring: " + path + " " + exc.what());
    }
}

// True only when every entry listed under the server folder has a row and still matches it,
// checked recursively for subfolders. A folder with no listing in this run is never considered as
// recorded.
bool OfflineJobActivity::serverFolderAsRecorded(const std::string& serverFolder)
{
    // Deleting a folder on the server deletes all it holds: only what the job has seen may go.
    auto listed = remoteListing.find(serverFolder);
    if (listed == remoteListing.end())
        return false; // not listed (a job that does not recurse): what it holds is unknown
    for (const auto& entry : listed->second) {
        const std::string path = recordValue(entry, "path");
        FOOfflineEntryPtr row = offlineDB->getFORecord(localPathOf(path));
        if (!row)
            return false;
        if (recordValue(entry, "type") == "dir" ? !serverFolderAsRecorded(path)
                                                : !serverHasRecordedVersion(*row, listedSize(entry), remoteTime(entry)))
            return false;
    }
    return true;
}

// Identifies one planned server deletion: the path plus "#dir" for a folder, or plus the listed
// size for a file, for example "/docs/a.txt#120". A changed size gives a new key, so a refusal or
// approval of one version does not carry over to another.
std::string OfflineJobActivity::deletionKey(const RecordMap& entry)
{
    const bool folder = recordValue(entry, "type") == "dir";
    return recordValue(entry, "path") + "#" + (folder ? std::string("dir") : std::to_string(listedSize(entry)));
}

// Decided once per run and cached in serverDeletesAllowedState, a negative value meaning not yet
// decided; every later call returns the same answer.
bool OfflineJobActivity::serverDeletesAllowed()
{
    if (serverDeletesAllowedState >= 0)
        return serverDeletesAllowedState == 1;
    // Every deletion this run would carry to the server: recorded, gone here for certain, and
    // on the server still as recorded (a folder counts with everything listed below it).
    std::set<std::string> planned;
    for (const auto& [folder, entries] : remoteListing) {
        for (const auto& entry : entries) {
            std::string local;
            try {
                local = localPathOf(recordValue(entry, "path"));
            } catch (const std::exception&) {
                continue;
            }
            const std::string key = deletionKey(entry);
            FOOfflineEntryPtr row = offlineDB->getFORecord(local);
            // Planned means: a row exists, the user has not refused this key, the item is missing
            // locally, and the server still has the recorded version or folder.
            if (row && !state->deletionRefused(key) &&
                tree->find(relativeOf(local)).kind == JobLocalTree::Kind::Missing &&
                (recordValue(entry, "type") == "dir" ? serverFolderAsRecorded(recordValue(entry, "path"))
                                                     : serverHasRecordedVersion(*row, listedSize(entry), remoteTime(entry))))
                planned.insert(key);
        }
    }
    // The sync folder's rule: a share of the recorded files from "deleteapprovalpct" on is a mass
    // deletion that waits for the user's Yes; anything less goes.
    int files = 0;
    int folders = 0;
    long bytes = 0;
    // Totals of the job's recorded rows; the file count is the base for the deletion share.
    offlineDB->getFOJobRecordStats(job.localLinkPath, files, folders, bytes);
    const std::string pctText = setting("deleteapprovalpct");
    // An empty setting gives 10; text without a leading number gives 0.
    const int percent = pctText.empty() ? 10 : Ombrix::Util::leadingInt(pctText, 0);
    const auto count = static_cast<unsigned>(planned.size());
    DeleteApproval& approval = state->deletions();
    // DeleteApproval::needed weighs the planned count against the recorded files and the
    // percentage; "skipdeleteapproval" set to "1" is passed along to it.
    bool allowed = !DeleteApproval::needed(count, files, percent, setting("skipdeleteapproval") == "1");
    if (!allowed) {
        // Checked before take so that a batch already asked about is not announced again.
        const bool askedBefore = approval.asked(planned);
        allowed = approval.take(planned);
        if (!allowed) {
            const std::string message = "Waiting for approval to delete " + std::to_string(count) +
                                        " items on the server for " + job.localLinkPath;
            jobLog().warning(message);
            // Asked once per batch: the same batch at the next run waits for the same answer.
            if (!askedBefore || runByHand) {
                addActivity(FSActivity::ERROR, message, job.remotePath, kWho);
                uiPostEvent(DEL_CONFIRM, job.localLinkPath, static_cast<int>(count));
            }
        }
    }
    serverDeletesAllowedState = allowed ? 1 : 0;
    return allowed;
}

// Visits every listed entry with a progress dialog: folders are handled inline, files are queued
// on a pool. Entries below a folder deleted on the server in this run are skipped. After the walk,
// it waits for every queued transfer before closing the dialog.
void OfflineJobActivity::downloadFiles()
{
    uiPostEvent(CREATE_PROGRESS_DIALOG, progressPrefix + "Processing Local Folder", remoteItemCount);
    std::unique_ptr<FSSimulWorker> pool = makePool(maxThreads);
    int i = 0;
    for (auto& [folder, entries] : remoteListing) {
        for (auto entry : entries) {
            const std::string name = recordValue(entry, "name");
            uiPostEvent(UPDATE_PROGRESS_DIALOG,
                        "Check: (" + std::to_string(i) + "/" + std::to_string(remoteItemCount) + ") " +
                            FOTrimName(name, 80),
                        i);
            ++i;
            const std::string path = recordValue(entry, "path");
            bool skip = false;
            for (const auto& deleted : deletedRemoteFolders)
                skip = skip || path.compare(0, deleted.size() + 1, deleted + "/") == 0;
            if (skip) {
                jobLog().trace("Skipping Deleted Item: " + path);
            } else if (recordValue(entry, "type") == "dir") {
                processRemoteFolder(entry);
            } else {
                processRemoteFile(entry, pool.get());
            }
            if (stopped())
                break;
        }
        if (stopped())
            break;
    }
    // Waits for all queued downloads; their outcomes were already recorded by downloadOK and
    // downloadFailed.
    if (pool && !pool->waitForAllJobs())
        jobLog().error("Found Errors with Download Remote Files List");
    pool.reset();
    uiPostEvent(CLOSE_PROGRESS_DIALOG, "Completed", 0);
}

// At least one worker even when threads is zero or negative. The pool shares cancelFlag so a stop
// reaches running transfers. A failed init is only logged and the pool is still returned.
std::unique_ptr<FSSimulWorker> OfflineJobActivity::makePool(int threads)
{
    auto pool = std::make_unique<FSSimulWorker>(this, std::max(1, threads), settings);
    pool->setCancelFlag(&cancelFlag);
    if (!pool->init())
        jobLog().error("Transfer pool could not log in all its connectors");
    return pool;
}

// Makes or records a listed server folder locally, or deletes it on the server when the job
// recorded it and it is gone here. A local file, link or unreadable item at its place is reported
// and left alone.
void OfflineJobActivity::processRemoteFolder(RecordMap& entry)
{
    try {
        const std::string local = localPathOf(recordValue(entry, "path"));
        const JobLocalTree::Item item = tree->find(relativeOf(local));
        // A file where the folder belongs is "other kind"; a folder goes ahead; any other kind
        // takes leftAlone's reason, and Missing gives none, so the folder gets created below.
        const std::string why = item.kind == JobLocalTree::Kind::File ? kOtherKind
                                : item.kind == JobLocalTree::Kind::Folder ? std::string()
                                                                           : leftAlone(item.kind);
        if (!why.empty()) {
            // Neither made, nor deleted on the server: what is there is not the job's folder.
            jobLog().warning(why + ": " + item.diskPath + " (server folder " + recordValue(entry, "path") + ")");
            reportItem(item.kind == JobLocalTree::Kind::Unreadable ? FSActivity::ERROR : FSActivity::SKIP, why,
                       keyOfDisk(item.diskPath));
            return;
        }
        FOOfflineEntryPtr row = offlineDB->getFORecord(local);
        const bool present = item.kind == JobLocalTree::Kind::Folder;
        // Recorded but missing locally, and not refused by the user: a deletion made here, to be
        // carried to the server.
        if (!present && row && !state->deletionRefused(deletionKey(entry))) {
            // A folder holding what the job never saw stays on the server: its items are dealt
            // with one by one (the seen ones deleted, the new ones fetched).
            if (!job.remoteDelete || !serverFolderAsRecorded(recordValue(entry, "path")) || !serverDeletesAllowed())
                return;
            if (connector->deleteRemoteFile(recordValue(entry, "dirpath"), recordValue(entry, "name"))) {
                addActivity(FSActivity::DELETE, recordValue(entry, "name"), local, kWho);
                offlineDB->FODeleteRecord(*row);
                offlineDB->FODeleteChildren(local);
                // downloadFiles skips every entry below this path, since the server has already
                // dropped them.
                deletedRemoteFolders.push_back(recordValue(entry, "path"));
                ++deleteCount;
            }
            return;
        }
        // Also reached when the user refused the deletion: the folder is made again.
        if (!present) {
            std::error_code ec;
            fs::create_directories(item.diskPath, ec);
            // The new folders change the cached listings of every folder above.
            forgetListingsAbove(item.diskPath);
            // Checked through the tree rather than ec, so a folder reached through a link does not
            // count as made.
            if (tree->find(relativeOf(local)).kind != JobLocalTree::Kind::Folder) {
                jobLog().error("FO Failed creating directory " + item.diskPath + " " + ec.message());
                return;
            }
        }
        if (!row) {
            std::string folder;
            std::string name;
            splitLocal(local, folder, name);
            // A folder row: type 0, size 0, the server's time.
            offlineDB->FOAddRecord(FOOfflineEntry(local, 0, name, folder, 0, remoteTime(entry), job.localLinkPath, "", ""));
        }
    } catch (const std::exception& exc) {
        jobLog().trace(std::string("processRemoteFolder: ") + exc.what());
    }
}

// Marks every ancestor of diskPath as changed, up to and including the tree root. With root "/s"
// and "/s/a/b/c", it marks "/s/a/b", "/s/a" and "/s", then stops because the remaining path is no
// longer than the root.
void OfflineJobActivity::forgetListingsAbove(const std::string& diskPath)
{
    std::string folder = diskPath;
    while (folder.size() > tree->root().size()) {
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos)
            break;
        folder.resize(slash);
        tree->changed(folder);
    }
}

// Decides for one listed server file: delete it on the server, download it, make a conflict copy,
// record it as paired, or do nothing. A download is queued on the pool with a Transfer holding the
// row to write once it lands.
void OfflineJobActivity::processRemoteFile(RecordMap& entry, FSSimulWorker* pool)
{
    std::string local;
    try {
        const std::string path = recordValue(entry, "path");
        const std::string name = recordValue(entry, "name");
        local = localPathOf(path);
        const Poco::Int64 remoteSize = listedSize(entry);
        const Poco::Int64 remoteModified = remoteTime(entry);
        FOOfflineEntryPtr row = offlineDB->getFORecord(local);
        std::string folder;
        std::string localName;
        splitLocal(local, folder, localName);
        jobLog().trace("Checking File: " + local);

        // Links, unreadable items and other kinds at the file's place stop all handling of this
        // entry, on both sides.
        const JobLocalTree::Item item = tree->find(relativeOf(local));
        const std::string why = leftAlone(item.kind);
        if (!why.empty()) {
            // Nothing is read, written or deleted through it, here or on the server.
            jobLog().warning(why + ": " + item.diskPath + " (server file " + path + ")");
            reportItem(item.kind == JobLocalTree::Kind::Unreadable ? FSActivity::ERROR : FSActivity::SKIP, why,
                       keyOfDisk(item.diskPath));
            return;
        }
        const bool present = item.kind == JobLocalTree::Kind::File;
        Poco::Int64 localSize = 0;
        if (present)
            localSize = static_cast<Poco::Int64>(fs::file_size(item.diskPath));

        bool download = false;
        bool conflict = false;
        Pairing pairing;
        // Missing locally. A recorded file whose server copy is unchanged was deleted here;
        // anything else is fetched.
        if (!present) {
            if (row && job.remoteDelete && serverHasRecordedVersion(*row, remoteSize, remoteModified) &&
                !state->deletionRefused(deletionKey(entry))) {
                // While approval is pending the file is neither deleted on the server nor
                // downloaded.
                if (!serverDeletesAllowed())
                    return; // held back, and not brought back either: the user decides
                if (connector->deleteRemoteFile(recordValue(entry, "dirpath"), name)) {
                    addActivity(FSActivity::DELETE,
                                name + " (" + Ombrix::Util::readableFileSize(remoteSize, 2) + ")", local, kWho);
                    offlineDB->FODeleteRecord(*row);
                    ++deleteCount;
                } else {
                    jobLog().error("Failed deleting Remote File " + path + " at " + name);
                    addActivity(FSActivity::ERROR, "Failed to Delete " + path + " " + name, local, kWho);
                }
                return;
            }
            if (row && job.remoteDelete)
                jobLog().information("Deleted here, but changed on the server since: fetched again " + path);
            download = true;
        } else if (!row || row->size < 0) {
            // Never paired: one file only when the contents match, else both versions stay.
            pairing = pairWithServer(entry, item.diskPath);
            if (pairing.verdict == Pairing::Verdict::Same) {
                // Without a row, a fresh file row with size and time 0 is passed for recordPaired
                // to fill.
                recordPaired(row ? *row : FOOfflineEntry(local, 1, localName, folder, 0, 0, job.localLinkPath, "", ""),
                             pairing, entry);
                return;
            }
            if (pairing.verdict == Pairing::Verdict::Changing)
                return;
            if (pairing.verdict == Pairing::Verdict::Unknown) {
                if (!stopped())
                    reportItem(FSActivity::ERROR, kNotCompared, local);
                return;
            }
            conflict = true;
            jobLog().error("OfflineJobActivity:: No entry for Local (new?) and Remote Changed: Creating Conflict "
                           "File: " + folder + "/" + FOConflictName(localName, 1) +
                           "Local File Size: " + std::to_string(localSize) +
                           "Remote File Size: " + std::to_string(remoteSize));
        } else {
            const Poco::Int64 recorded = row->size;
            // A same-size local edit shows in the file's time: it counts as a local change.
            const bool localChanged = localSize != recorded || !unchangedSinceRecorded(*row, item.diskPath);
            bool remoteChanged = recorded != remoteSize;
            // Same size on the server: the time decides, while checkModTime is set.
            if (!remoteChanged && checkModTime &&
                !AttributeManager::sameModifiedTimestamp(remoteModified, row->modified, true)) {
                jobLog().trace("File Changed based on Remote Date Time:  " + std::to_string(remoteModified) + " " +
                               std::to_string(row->modified) + " " +
                               AttributeManager::getLocalTimeStrFromUTCTimestamp(remoteModified) + " " +
                               AttributeManager::getLocalTimeStrFromUTCTimestamp(row->modified));
                remoteChanged = true;
            }
            // A change made only locally is not handled on this path.
            if (remoteChanged && !localChanged) {
                download = true;
            } else if (remoteChanged && localChanged) {
                conflict = true;
                jobLog().error("OfflineJobActivity:: Local and Remote Changed: Creating Conflict File: " + folder +
                               "/" + FOConflictName(localName, 1) + " Local File Size: " + std::to_string(localSize) +
                               " Remote File Size: " + std::to_string(remoteSize) +
                               " DB File Size: " + std::to_string(recorded));
            }
        }
        if (!download && !conflict)
            return;
        // Backup jobs decide, count nothing and fetch nothing here.
        if (job.syncType == FOOfflineJobData::BACKUP)
            return;
        if (conflict)
            ++conflictCount;

        // The folder on disk, made where missing; it must be reached without a link.
        const std::string diskFolder = item.diskPath.substr(0, item.diskPath.rfind('/'));
        std::error_code ec;
        fs::create_directories(diskFolder, ec);
        forgetListingsAbove(item.diskPath);
        // The folder must be a real folder in the tree; one reached through a link fails this
        // check.
        if (tree->find(relativeOf(folder)).kind != JobLocalTree::Kind::Folder) {
            jobLog().error("FO Failed creating directory " + diskFolder + " " + ec.message());
            addActivity(FSActivity::ERROR, "Failed to Create Folder " + folder, folder, kWho);
            return;
        }
        const std::string target = temporaryBeside(item.diskPath);
        // The temporary name is noted before anything is written, so a leftover from a failed run
        // can be recognized later as the client's own.
        if (!TemporaryNotes::note(target)) {
            jobLog().error("Cannot note the temporary name " + target);
            addActivity(FSActivity::ERROR, "Failed Download : cannot note the temporary name", local, kWho);
            return;
        }
        jobLog().debug("Downloading Remote File to " + target);
        Transfer transfer;
        // replaces is set only when a local file is there, so placeDownload checks that file
        // against its row again before replacing it.
        if (row) {
            if (present)
                transfer.replaces = *row;
            transfer.entry = *row;
            transfer.entry.size = remoteSize;
            transfer.entry.modified = remoteModified;
        } else {
            transfer.entry = FOOfflineEntry(local, 1, localName, folder, remoteSize, remoteModified, job.localLinkPath,
                                            "", "");
        }
        // For a file that differs, the row takes the server's CRC and a fileMod text that marks it
        // as not the local file's version.
        if (pairing.verdict == Pairing::Verdict::Different) {
            // The record stands for the server's version, which the local file is not.
            transfer.entry.fileCRC = pairing.serverCRC;
            transfer.entry.fileMod = kNotThisVersion;
        }
        transfer.conflict = conflict;

        ActiveThreadContext context;
        context.mode = ActiveThreadContext::DOWNLOAD;
        context.remotePath = path;
        context.localPath = item.diskPath;
        context.chunked = true;
        context.name = name;
        context.tempPath = target;
        context.isFolder = false;
        // Stored before queuing because a worker may start the job at once and look the Transfer
        // up under its temporary path.
        rememberTransfer(target, transfer);
        if (!pool || !pool->addJob(context)) {
            // A job that could not be queued leaves no Transfer and no note behind.
            takeTransfer(target);
            TemporaryNotes::forget(target);
            jobLog().error("Start Failed. Failed to Start Job: " + local);
        }
    } catch (const std::exception& exc) {
        jobLog().error("Unhandled Exception Processing " + local + " " + exc.what());
    }
}

// Stores or replaces the Transfer for one temporary path; the workers read and take from the same
// map concurrently.
void OfflineJobActivity::rememberTransfer(const std::string& key, const Transfer& transfer)
{
    std::lock_guard<std::mutex> lock(transferMutex);
    transfers[key] = transfer;
}

// Removes and returns the Transfer for a temporary path, or a default one when none is stored, so
// a callback can tell a missing Transfer by its empty fullPath.
OfflineJobActivity::Transfer OfflineJobActivity::takeTransfer(const std::string& key)
{
    std::lock_guard<std::mutex> lock(transferMutex);
    Transfer transfer;
    auto it = transfers.find(key);
    if (it != transfers.end()) {
        transfer = it->second;
        transfers.erase(it);
    }
    return transfer;
}

// Updates the row when one exists at the entry's fullPath, otherwise adds it.
void OfflineJobActivity::writeEntry(const FOOfflineEntry& entry)
{
    if (offlineDB->getFORecord(entry.fullPath))
        offlineDB->FOUpdateRecord(entry);
    else
        offlineDB->FOAddRecord(entry);
}

// Carries out one queued transfer with the connector lent by the pool. Here job is the context
// parameter, which hides the member of the same name. result.result true means the transfer was
// handled and its callback ran, with any failure in result.error. A missing connector, an unknown
// mode or an exception leave it false.
ActiveThreadContext OfflineJobActivity::simulImpl(const ActiveThreadContext& job)
{
    ActiveThreadContext result = job;
    result.error.clear();
    result.result = false;
    try {
        Ombrix::OmbrixConnector* lent = job.connector.get();
        if (!lent) {
            result.error = "No connector";
            return result;
        }
        // A positive override is applied to the lent connector before each transfer.
        if (timeoutOverride.count() > 0)
            lent->setTimeoutOverride(timeoutOverride);
        std::string error;
        if (job.mode == ActiveThreadContext::UPLOAD) {
            const bool ok = lent->chunkedUploadFile(job.remotePath, job.localPath, error, cancelEvent, "explorer",
                                                    kChunkSize, "", job.name);
            result.result = true;
            result.error = ok ? std::string() : error;
            if (ok)
                uploadOK(result);
            else
                uploadFailed(result);
        } else if (job.mode == ActiveThreadContext::DOWNLOAD) {
            // Only read here, not taken; downloadOK or downloadFailed remove it.
            Transfer transfer;
            {
                std::lock_guard<std::mutex> lock(transferMutex);
                auto it = transfers.find(job.tempPath);
                if (it != transfers.end())
                    transfer = it->second;
            }
            if (!lent->downloadFile(job.remotePath, job.name, job.tempPath, error, "explorer", -1, -1,
                                    transfer.entry.size)) {
                TemporaryNotes::discard(job.tempPath);
                result.result = true;
                result.error = error;
                downloadFailed(result);
                return result;
            }
            std::error_code ec;
            const Poco::Int64 actual = static_cast<Poco::Int64>(fs::file_size(job.tempPath, ec));
            // A file whose size differs from the listed size, or cannot be measured, is discarded
            // instead of placed.
            if (ec || actual != transfer.entry.size) {
                syncLog().error("Download FAILED: " + job.tempPath + " Bad File Size: Actual: " + std::to_string(actual) +
                                " Expected: " + std::to_string(transfer.entry.size));
                TemporaryNotes::discard(job.tempPath);
                result.result = true;
                result.error = "Size Mismatch";
                downloadFailed(result);
                return result;
            }
            // An empty string means the file was placed, either on its target or as a conflict
            // copy.
            const std::string failure = placeDownload(job, transfer);
            if (!failure.empty()) {
                TemporaryNotes::discard(job.tempPath);
                result.result = true;
                result.error = failure;
                downloadFailed(result);
                return result;
            }
            result.result = true;
            result.error.clear();
            downloadOK(result);
        } else {
            result.error = "Unknown Mode";
        }
    } catch (const std::exception& exc) {
        syncLog().error("Caught Unhandled Exception " + job.localPath + " FAILED " + exc.what());
        result.result = false;
    }
    return result;
}

// Moves a finished download into place. A non-conflict download replaces the target only if it is
// missing or is a plain file still as the job recorded; otherwise it becomes a conflict copy.
// Conflict copies take the first free numbered name from FOConflictName. Returns an error text or
// an empty string.
std::string OfflineJobActivity::placeDownload(const ActiveThreadContext& job, Transfer& transfer)
{
    std::string folder;
    std::string name;
    splitLocal(job.localPath, folder, name);
    std::string error;
    FilePlacer::Outcome outcome = FilePlacer::Outcome::TargetChanged;
    if (!transfer.conflict) {
        // Into place only over the file itself: a link or a folder made there meanwhile is not the
        // job's file and stays.
        const JobLocalTree::Kind there = JobLocalTree::kindAt(job.localPath);
        // A folder, link or anything else now at the target is never replaced.
        if (there != JobLocalTree::Kind::Missing && there != JobLocalTree::Kind::File) {
            syncLog().error("Moving Download Part File to " + job.localPath + " FAILED: not a plain file");
            return "Failed Moving Part file";
        }
        // The file is looked at again right before it is replaced: the download phase is long, and
        // the user may have edited the file, or made one where there was none, meanwhile.
        const std::optional<FOOfflineEntry>& recorded = transfer.replaces;
        // The predicate runs at the moment of the move; the recorded flag tells the placer whether
        // a file was there when the download was planned.
        outcome = FilePlacer::place(job.tempPath, job.localPath, recorded.has_value(), error, [&] {
            const JobLocalTree::Kind now = JobLocalTree::kindAt(job.localPath);
            return (now == JobLocalTree::Kind::File || now == JobLocalTree::Kind::Missing) &&
                   unchangedSinceRecorded(*recorded, job.localPath);
        });
        if (outcome == FilePlacer::Outcome::Placed) {
            syncLog().debug("Download Remote File to " + job.localPath + " OK");
            try {
                // The placed file takes the server's time; failing to set it only warns, and the
                // download still counts.
                AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(transfer.entry.modified),
                                                  job.localPath);
            } catch (const Poco::Exception& exc) {
                syncLog().warning("Cannot set the time of " + job.localPath + ": " + exc.displayText());
            }
            tree->changed(folder);
            return std::string();
        }
        if (outcome == FilePlacer::Outcome::Failed) {
            syncLog().error("Moving Download Part File to " + job.localPath + " FAILED " + error);
            return "Failed Moving Part file";
        }
        // Any outcome other than Placed and Failed means the target changed during the download:
        // the local file stays and the download becomes a conflict copy.
        jobLog().warning("Changed here while the server's version was downloaded, kept: " + job.localPath);
        transfer.conflict = true;
        ++conflictCount;
        // Stored again so downloadOK sees the conflict flag and leaves the kept file's properties
        // alone.
        rememberTransfer(job.tempPath, transfer);
    }
    // An earlier conflict copy, or anything that appeared at a copy's name, is never replaced: the
    // next free number.
    for (int n = 1; outcome != FilePlacer::Outcome::Placed; ++n) {
        const std::string copy =
            folder + "/" + FOConflictName(transfer.entry.name.empty() ? name : transfer.entry.name, n);
        // Passing false means nothing is expected at the copy's name, so an existing file there is
        // never replaced.
        outcome = FilePlacer::place(job.tempPath, copy, false, error);
        if (outcome == FilePlacer::Outcome::Failed) {
            syncLog().error("Moving Download Part File to " + copy + " FAILED " + error);
            return "Failed Moving Part file";
        }
    }
    tree->changed(folder);
    return std::string();
}

// Counts and reports the download, then writes the Transfer's row.
void OfflineJobActivity::downloadOK(ActiveThreadContext& job)
{
    Transfer transfer = takeTransfer(job.tempPath);
    ++downloadCount;
    addActivity(FSActivity::DOWNLOAD, job.localPath, job.localPath, kWho);
    FOOfflineEntry entry = transfer.entry;
    // No Transfer was stored for this temporary path, so there is no row to write.
    if (entry.fullPath.empty())
        return;
    // A conflict copy is not the job's file, so the target's properties are not updated from it;
    // the row is still written.
    if (!transfer.conflict)
        updateObjectProps(job.localPath, entry);
    writeEntry(entry);
}

// Takes the Transfer out so the map does not keep failed entries, then logs, reports and shows the
// error.
void OfflineJobActivity::downloadFailed(ActiveThreadContext& job)
{
    Transfer transfer = takeTransfer(job.tempPath);
    syncLog().error("Download Remote File to " + (transfer.entry.name.empty() ? job.name : transfer.entry.name) +
                    " FAILED");
    const std::string message = "Failed Download : " + job.error;
    addActivity(FSActivity::ERROR, message, job.localPath, kWho);
    uiPostEvent(SHOW_NOTIFICATION, message, 0);
}

} // namespace Ombrix::Sync
