#include "OfflineJobActivity.h"

#include "FOOfflinePaths.h"
#include "OfflineJobNames.h"

#include <AttributeManager.h>
#include <FSSimulWorker.h>
#include <FSUtil.h>
#include <UiEventSink.h>
#include <Util.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Ombrix::Sync {

namespace {

using OfflineJobNames::jobLog;
using OfflineJobNames::kWho;
using OfflineJobNames::syncLog;

constexpr Poco::Int64 kChunkSize = 10485760;

Poco::Int64 remoteTime(const RecordMap& entry)
{
    return AttributeManager::getUTCTimeStampFromEpochStr(recordValue(entry, "modifiedepoch")).utcTime();
}

void splitLocal(const std::string& path, std::string& folder, std::string& name)
{
    std::string parent;
    Ombrix::Util::splitFolder(path, name, parent);
    folder = FORemoveEndingSlash(parent);
}

// Nothing at all at the path, not even a dangling link.
bool nothingAt(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

} // namespace

std::string OfflineJobActivity::localPathOf(const std::string& serverPath) const
{
    return FOTranslateToNativePath(serverPath, job.remotePath, job.localLinkPath);
}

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

void OfflineJobActivity::getRemoteFileList(const std::string& folder)
{
    if (stopped())
        return;
    RecordList listing;
    RecordList meta;
    std::string error;
    if (!connector->getFileList(folder, listing, meta, error, 0, true)) {
        jobLog().error("getRemoteFileList : FAILED " + folder);
        addActivity(FSActivity::ERROR, "Failed: " + error, folder, kWho);
        return;
    }
    RecordList entries;
    for (const auto& entry : listing) {
        std::string local;
        if (entry && confined(entry, folder, local))
            entries.push_back(entry);
    }
    remoteItemCount += static_cast<int>(entries.size());
    remoteListing.emplace(folder, entries);
    if (job.syncType != FOOfflineJobData::BACKUP)
        removeMissingRemoteFiles(folder, entries);
    uiPostEvent(PULSE_PROGRESS_DIALOG, FOTrimName(folder, 80), 0);
    if (!job.recurse)
        return;
    for (const auto& entry : entries) {
        if (recordValue(entry, "type") != "dir")
            continue;
        getRemoteFileList(recordValue(entry, "path"));
        if (stopped())
            return;
    }
}

void OfflineJobActivity::removeMissingRemoteFiles(const std::string& folder, RecordList& entries)
{
    if (entries.empty()) {
        // An empty listing is no proof that everything went: a folder emptied on the server
        // loses its local items through their own deletions, never through one short answer.
        if (FORemoveEndingSlash(folder) == FORemoveEndingSlash(job.remotePath)) {
            const std::string text =
                "Top level remote path file listing is empty, skipping local deletion of files: " + folder;
            jobLog().error(text);
            addActivity(FSActivity::ERROR, "Failed: " + text, folder, kWho);
        } else {
            jobLog().trace("Remote folder listing is empty, skipping local deletion of files: " + folder);
        }
        return;
    }
    std::string local;
    try {
        local = localPathOf(folder);
    } catch (const std::exception&) {
        return;
    }
    FOOfflineDB::EntryList children;
    offlineDB->getFOChildren(local, children);
    for (auto& child : children) {
        bool listed = false;
        for (const auto& entry : entries)
            listed = listed || recordValue(entry, "name") == child->name;
        if (!listed)
            deleteEntry(child);
    }
}

bool OfflineJobActivity::unchangedSinceRecorded(const FOOfflineEntry& entry)
{
    try {
        Poco::File file(entry.fullPath);
        if (!file.exists())
            return true;
        if (entry.type == 0)
            return file.isDirectory();
        if (!file.isFile() || file.getSize() != static_cast<Poco::File::FileSize>(entry.size))
            return false;
        const Poco::Timestamp modified = file.getLastModified();
        if (!entry.fileMod.empty())
            return AttributeManager::getUTCTimeStrFromUTCTimestamp(modified.utcTime()) == entry.fileMod;
        if (entry.modified != 0)
            return modified.epochTime() == AttributeManager::getUTCTimestamp(entry.modified).epochTime();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void OfflineJobActivity::deleteEntry(FOOfflineEntryPtr& entry)
{
    const std::string path = entry->fullPath;
    try {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        bool gone = ec || status.type() == fs::file_type::not_found;
        bool keptSomething = false;
        if (!gone && status.type() == fs::file_type::directory && entry->type == 0) {
            // Only what the job recorded and is as the job left it goes; the rest stays and
            // counts as new from now on.
            std::vector<fs::path> folders;
            for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::none, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                const fs::file_status s = it->symlink_status();
                if (s.type() == fs::file_type::directory) {
                    folders.push_back(it->path());
                    continue;
                }
                FOOfflineEntryPtr row = offlineDB->getFORecord(it->path().string());
                if (s.type() == fs::file_type::regular && row && row->type == 1 && unchangedSinceRecorded(*row)) {
                    fs::remove(it->path(), ec);
                    offlineDB->FODeleteRecord(*row);
                } else {
                    keptSomething = true;
                    jobLog().warning("Keeping local item missing on the server, it was not synced as it is: " +
                                     it->path().string());
                }
            }
            for (auto it = folders.rbegin(); it != folders.rend(); ++it)
                fs::remove(*it, ec); // only empty ones go
            fs::remove(path, ec);
            gone = nothingAt(path);
        } else if (!gone && entry->type != 0 && status.type() == fs::file_type::regular) {
            if (unchangedSinceRecorded(*entry)) {
                fs::remove(path, ec);
                gone = nothingAt(path);
            } else {
                keptSomething = true;
            }
        } else if (!gone) {
            // The kind changed (or it is a link): not what the job recorded.
            keptSomething = true;
        }
        jobLog().trace("Removed File missing in Server List: " + path);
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

bool OfflineJobActivity::serverDeletesAllowed()
{
    if (serverDeletesAllowedState >= 0)
        return serverDeletesAllowedState == 1;
    int planned = 0;
    for (const auto& [folder, entries] : remoteListing) {
        for (const auto& entry : entries) {
            std::string local;
            try {
                local = localPathOf(recordValue(entry, "path"));
            } catch (const std::exception&) {
                continue;
            }
            if (!caseSensitiveFileExists(local) && offlineDB->getFORecord(local))
                ++planned;
        }
    }
    int files = 0;
    int folders = 0;
    long bytes = 0;
    offlineDB->getFOJobRecordStats(job.localLinkPath, files, folders, bytes);
    const int total = files + folders;
    int limit = 10;
    Poco::NumberParser::tryParse(setting("deleteapprovalpct"), limit);
    bool allowed = setting("skipdeleteapproval") == "1" || planned == 0 || total <= 0;
    if (!allowed) {
        const int percent = static_cast<int>(100.0f * (static_cast<float>(planned) / static_cast<float>(total)));
        allowed = percent < limit;
        if (!allowed) {
            const std::string message = "Not deleting " + std::to_string(planned) + " items on the server for " +
                                        job.localLinkPath + ": " + std::to_string(percent) +
                                        "% of the job's items are missing locally (limit " + std::to_string(limit) +
                                        "%)";
            jobLog().error(message);
            addActivity(FSActivity::ERROR, message, job.remotePath, kWho);
            uiPostEvent(SHOW_NOTIFICATION, message, 0);
        }
    }
    serverDeletesAllowedState = allowed ? 1 : 0;
    return allowed;
}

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
    if (pool && !pool->waitForAllJobs())
        jobLog().error("Found Errors with Download Remote Files List");
    pool.reset();
    uiPostEvent(CLOSE_PROGRESS_DIALOG, "Completed", 0);
}

std::unique_ptr<FSSimulWorker> OfflineJobActivity::makePool(int threads)
{
    auto pool = std::make_unique<FSSimulWorker>(this, std::max(1, threads), settings);
    pool->setCancelFlag(&cancelFlag);
    if (!pool->init())
        jobLog().error("Transfer pool could not log in all its connectors");
    return pool;
}

void OfflineJobActivity::processRemoteFolder(RecordMap& entry)
{
    try {
        const std::string local = localPathOf(recordValue(entry, "path"));
        FOOfflineEntryPtr row = offlineDB->getFORecord(local);
        const bool present = Poco::File(local).exists();
        if (!present && row) {
            if (!job.remoteDelete || !serverDeletesAllowed())
                return;
            if (connector->deleteRemoteFile(recordValue(entry, "dirpath"), recordValue(entry, "name"))) {
                addActivity(FSActivity::DELETE, recordValue(entry, "name"), local, kWho);
                offlineDB->FODeleteRecord(*row);
                offlineDB->FODeleteChildren(local);
                deletedRemoteFolders.push_back(recordValue(entry, "path"));
                ++deleteCount;
            }
            return;
        }
        if (!present) {
            Poco::File(local).createDirectories();
            if (!Poco::File(local).exists()) {
                jobLog().error("FO Failed creating directory " + local);
                return;
            }
        }
        if (!row) {
            std::string folder;
            std::string name;
            splitLocal(local, folder, name);
            offlineDB->FOAddRecord(FOOfflineEntry(local, 0, recordValue(entry, "name"), folder, 0, remoteTime(entry),
                                                  job.localLinkPath, "", ""));
        }
    } catch (const std::exception& exc) {
        jobLog().trace(std::string("processRemoteFolder: ") + exc.what());
    }
}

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

        const bool present = caseSensitiveFileExists(local);
        Poco::Int64 localSize = 0;
        if (present)
            localSize = static_cast<Poco::Int64>(Poco::File(local).getSize());

        bool download = false;
        bool conflict = false;
        if (!present) {
            if (row && job.remoteDelete) {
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
            download = true;
        } else if (!row || row->size < 0) {
            if (localSize != remoteSize) {
                conflict = true;
                jobLog().error("OfflineJobActivity:: No entry for Local (new?) and Remote Changed: Creating Conflict "
                               "File: " + folder + "/" + FOConflictName(localName, 1) +
                               "Local File Size: " + std::to_string(localSize) +
                               "Remote File Size: " + std::to_string(remoteSize));
            }
        } else {
            const Poco::Int64 recorded = row->size;
            // A same-size local edit shows in the file's time: it counts as a local change.
            const bool localChanged = localSize != recorded || !unchangedSinceRecorded(*row);
            bool remoteChanged = recorded != remoteSize;
            if (!remoteChanged && checkModTime &&
                !AttributeManager::sameModifiedTimestamp(remoteModified, row->modified, true)) {
                jobLog().trace("File Changed based on Remote Date Time:  " + std::to_string(remoteModified) + " " +
                               std::to_string(row->modified) + " " +
                               AttributeManager::getLocalTimeStrFromUTCTimestamp(remoteModified) + " " +
                               AttributeManager::getLocalTimeStrFromUTCTimestamp(row->modified));
                remoteChanged = true;
            }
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
        if (job.syncType == FOOfflineJobData::BACKUP)
            return;
        if (conflict)
            ++conflictCount;

        const std::string target = conflict ? folder + "/" + FOConflictName(localName, 1) + ".part" : local + ".part";
        jobLog().debug("Downloading Remote File to " + target);
        Poco::File(folder).createDirectories();
        if (!Poco::File(folder).exists()) {
            jobLog().error("FO Failed creating directory " + folder);
            addActivity(FSActivity::ERROR, "Failed to Create Folder " + folder, folder, kWho);
            return;
        }
        Transfer transfer;
        if (row) {
            transfer.entry = *row;
            transfer.entry.size = remoteSize;
            transfer.entry.modified = remoteModified;
        } else {
            transfer.entry = FOOfflineEntry(local, 1, name, folder, remoteSize, remoteModified, job.localLinkPath, "", "");
        }
        transfer.conflict = conflict;

        ActiveThreadContext context;
        context.mode = ActiveThreadContext::DOWNLOAD;
        context.remotePath = path;
        context.localPath = local;
        context.chunked = true;
        context.name = name;
        context.tempPath = target;
        context.isFolder = false;
        rememberTransfer(target, transfer);
        if (!pool || !pool->addJob(context)) {
            takeTransfer(target);
            jobLog().error("Start Failed. Failed to Start Job: " + local);
        }
    } catch (const std::exception& exc) {
        jobLog().error("Unhandled Exception Processing " + local + " " + exc.what());
    }
}

void OfflineJobActivity::rememberTransfer(const std::string& key, const Transfer& transfer)
{
    std::lock_guard<std::mutex> lock(transferMutex);
    transfers[key] = transfer;
}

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

void OfflineJobActivity::writeEntry(const FOOfflineEntry& entry)
{
    if (offlineDB->getFORecord(entry.fullPath))
        offlineDB->FOUpdateRecord(entry);
    else
        offlineDB->FOAddRecord(entry);
}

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
        if (timeoutOverride.count() > 0)
            lent->setTimeoutOverride(timeoutOverride);
        std::string error;
        if (job.mode == ActiveThreadContext::UPLOAD) {
            const bool ok = job.chunked ? lent->chunkedUploadFile(job.remotePath, job.localPath, error, cancelEvent,
                                                                  "explorer", kChunkSize, "")
                                        : lent->uploadFile(job.remotePath, job.localPath, error, "explorer", -1);
            result.result = true;
            result.error = ok ? std::string() : error;
            if (ok)
                uploadOK(result);
            else
                uploadFailed(result);
        } else if (job.mode == ActiveThreadContext::DOWNLOAD) {
            Transfer transfer;
            {
                std::lock_guard<std::mutex> lock(transferMutex);
                auto it = transfers.find(job.tempPath);
                if (it != transfers.end())
                    transfer = it->second;
            }
            if (!lent->downloadFile(job.remotePath, job.name, job.tempPath, error, "explorer", -1, -1,
                                    transfer.entry.size)) {
                result.result = true;
                result.error = error;
                downloadFailed(result);
                return result;
            }
            const Poco::Int64 actual = static_cast<Poco::Int64>(Poco::File(job.tempPath).getSize());
            if (actual != transfer.entry.size) {
                syncLog().error("Download FAILED: " + job.tempPath + " Bad File Size: Actual: " + std::to_string(actual) +
                                " Expected: " + std::to_string(transfer.entry.size));
                result.result = true;
                result.error = "Size Mismatch";
                downloadFailed(result);
                return result;
            }
            try {
                if (!transfer.conflict) {
                    Poco::File(job.tempPath).renameTo(job.localPath);
                    syncLog().debug("Download Remote File to " + job.localPath + " OK");
                    AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(transfer.entry.modified),
                                                      job.localPath);
                } else {
                    // An earlier conflict copy is never overwritten: the next free number.
                    std::string folder;
                    std::string name;
                    splitLocal(job.localPath, folder, name);
                    std::string copy;
                    for (int n = 1;; ++n) {
                        copy = folder + "/" + FOConflictName(name, n);
                        if (nothingAt(copy))
                            break;
                    }
                    Poco::File(job.tempPath).renameTo(copy);
                }
            } catch (const Poco::Exception& exc) {
                syncLog().error("Moving Download Part File to " + job.localPath + " FAILED " + exc.displayText());
                result.result = true;
                result.error = "Failed Moving Part file";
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

void OfflineJobActivity::downloadOK(ActiveThreadContext& job)
{
    Transfer transfer = takeTransfer(job.tempPath);
    ++downloadCount;
    addActivity(FSActivity::DOWNLOAD, job.localPath, job.localPath, kWho);
    FOOfflineEntry entry = transfer.entry;
    if (entry.fullPath.empty())
        return;
    if (!transfer.conflict)
        updateObjectProps(job.localPath, entry);
    writeEntry(entry);
}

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
