// The upload step of the sync cycle: the local changes the last scan found go to the server.
// Deletions go first, each only while the server still holds the version this client synced
// last; then folders, in path order so that a folder exists before anything goes into it; then
// the files, through a transfer pool. The step writes no sync record: the server round that
// follows brings the server's record of every change, and the step leaves with it what exactly
// was sent. Whatever it could not send stays different from the records, and a later scan finds
// it again.
#include "FSWorker.h"

#include "FSSimulWorker.h"
#include "FileState.h"
#include "NameNormalizer.h"
#include "TraceLog.h"

#include <Clock.h>
#include <Exception.h>
#include <Util.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <algorithm>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// Files above this size go in chunks; one of exactly this size still goes in one request.
constexpr Poco::Int64 kChunkedAbove = 20971520;

FSSyncRecordPtr asSyncRecord(const Ombrix::DataSync::DataSyncRecordPtr& entry)
{
    return std::dynamic_pointer_cast<FSSyncRecord>(entry);
}

// `path` is `folder` or lies below it, by whole path components.
bool atOrBelowFolder(const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// A listing entry's size ("fullsize", "," between thousands); -1 when it is no number.
Poco::Int64 listedSize(const RecordMap& entry)
{
    std::string digits;
    for (const char c : recordValue(entry, "fullsize")) {
        if (c != ',')
            digits += c;
    }
    Poco::Int64 value = -1;
    return Poco::NumberParser::tryParse64(digits, value) ? value : -1;
}
} // namespace

bool sortDirsByShallowFirst(const Ombrix::DataSync::DataSyncRecordPtr& a, const Ombrix::DataSync::DataSyncRecordPtr& b)
{
    const auto ra = asSyncRecord(a);
    const auto rb = asSyncRecord(b);
    const std::string empty;
    return (ra ? ra->localFullPath : empty) < (rb ? rb->localFullPath : empty);
}

// ---- the step with its login check --------------------------------------------------------------

bool FSWorker::doSyncToServer()
{
    if (!serverReached)
        return false;
    if (!connector || !connector->isAuthenticated())
        loggedIn = false;
    if (stopRequested)
        return false;
    bool result = false;
    if (loggedIn) {
        putSyncStatus("Sending Files...");
        result = doSendFiles();
        if (stopRequested)
            return false;
    } else {
        // Nothing went: all of it waits for a later round.
        retryUploads = true;
    }
    putSyncStatus("Idle");
    lastSyncTime = monotonicNow();
    if (loggedIn)
        return result;

    if (!connector)
        return false;
    switch (login()) {
    case LoginOutcome::Ok:
        curInterval = syncFrequency;
        return result;
    case LoginOutcome::Refused:
    case LoginOutcome::SessionExpired:
        return false;
    case LoginOutcome::NoAnswer:
        break;
    }
    reportError("Failed to Login! " + lastLoginError, "", "", FSActivity::ERROR);
    curInterval = 4 * syncFrequency;
    return false;
}

// ---- the change list ----------------------------------------------------------------------------

bool FSWorker::doSendFiles()
{
    OMBRIX_TRACE(log(), ">>>> STEP 5. Uploading Files ");
    {
        std::lock_guard<std::mutex> lock(sentPathsMutex);
        sentPaths.clear();
    }
    quotaAlerted = false;

    std::size_t deletions = 0;
    for (const auto& change : changeList)
        deletions += change && change->isDeleted == 1 ? 1 : 0;
    log().information("Removing " + std::to_string(deletions) + " files, checking for approval");
    if (!approveDeletions()) {
        // The user's answer brings a new scan; until then nothing of this list goes.
        log().information("#### Need Delete Approval, skipping upload");
        return false;
    }

    std::sort(changeList.begin(), changeList.end(), sortDirsByShallowFirst);

    std::unique_ptr<FSSimulWorker> pool;
    bool walkedToEnd = false;
    bool skippedSome = false;
    bool jobsOk = true;
    try {
        doDeleteFiles();

        std::size_t files = 0;
        for (const auto& change : changeList) {
            const auto record = asSyncRecord(change);
            files += record && record->isDeleted != 1 && record->type != 0 ? 1 : 0;
        }
        const std::size_t total = changeList.size();
        std::size_t i = 0;
        walkedToEnd = true;
        for (const auto& change : changeList) {
            ++i;
            if (stopRequested) {
                walkedToEnd = false;
                break;
            }
            const auto record = asSyncRecord(change);
            if (!record || record->isDeleted == 1)
                continue;
            putSyncStatus("Uploading: (" + std::to_string(i) + "/" + std::to_string(total) + ") " + record->name);

            if (record->type == 0) {
                if (!createServerFolder(*record)) {
                    loggedIn = false;
                    walkedToEnd = false;
                    break;
                }
                continue;
            }

            const auto onDisk = changeDiskPaths.find(record->localFullPath);
            const std::string localPath =
                onDisk != changeDiskPaths.end() ? onDisk->second : syncPath + "/" + record->localFullPath;
            const FileState state = FileState::of(localPath);
            if (!state.exists) {
                // Gone or unreadable since the scan: this one waits for a later round, the others
                // still go.
                log().error(std::string("doSendFiles") +
                            " Mismatch in Local File Size and Expected Size, maybe file size changed. for  " +
                            localPath + " expected: " + std::to_string(record->size));
                syncDB->activityAdd(std::make_shared<FSActivity>(
                    2, FSActivity::UPLOAD_ERROR, "Mismatch in Local File Size and Expected Size, maybe file size changed",
                    record->fullPath, record->friendlyName));
                skippedSome = true;
                continue;
            }
            if (quotaAlerted) {
                // The server is full: what is left waits for a later round, none of it failed.
                log().information("Server quota exceeded: the remaining uploads wait for a later round");
                walkedToEnd = false;
                break;
            }
            if (!loggedIn) {
                // A job found the login gone: the rest would fail the same way until the new login.
                log().information("The login was lost: the remaining uploads wait for a later round");
                walkedToEnd = false;
                break;
            }
            if (!uploadBackoff.due(record->localFullPath, monotonicNow())) {
                // Its upload failed lately: it waits out its own back-off, the others go.
                log().debug("FS Upload of " + record->localFullPath + " waits after " +
                            std::to_string(uploadBackoff.failures(record->localFullPath)) + " failures");
                skippedSome = true;
                continue;
            }

            ActiveThreadContext job;
            job.mode = ActiveThreadContext::UPLOAD;
            job.remotePath = FSSyncDB::convertToLinuxPath(record->parent);
            job.localPath = localPath;
            job.chunked = state.size > kChunkedAbove;
            job.record = *record;
            if (!pool) {
                // The connectors log in once there is a file for them, and never more than files.
                const int size = std::max(1, std::min(maxThreads, static_cast<int>(std::min<std::size_t>(files, 1024))));
                pool = std::make_unique<FSSimulWorker>(this, size, settings);
                pool->setCancelFlag(&getStopFlag());
                pool->init();
            }
            if (!pool->addJob(job)) {
                loggedIn = false;
                curInterval = 20 * syncFrequency;
                walkedToEnd = false;
                break;
            }
        }
    } catch (const Poco::Exception& exc) {
        log().error(std::string("doSendFiles") + "Poco Exception caught : " + exc.displayText() + " " + exc.message());
        loggedIn = false;
        walkedToEnd = false;
    } catch (const Ombrix::Exception& exc) {
        log().error(std::string("doSendFiles") + "Exception caught : " + exc.message());
        loggedIn = false;
        walkedToEnd = false;
    } catch (...) {
        log().error(std::string("doSendFiles") + "Unknown Exception caught : ");
        loggedIn = false;
        walkedToEnd = false;
    }
    // The callbacks write into this worker: every way out waits for the jobs.
    if (pool)
        jobsOk = pool->waitForAllJobs();
    pool.reset();

    const bool result = walkedToEnd && !skippedSome && jobsOk;
    if (result)
        syncDB->activityDeleteAllErrors(FSActivity::UPLOAD_ERROR);
    else if (!stopRequested)
        retryUploads = true;
    return result;
}

bool FSWorker::createServerFolder(const FSSyncRecord& record)
{
    const std::string parent = FSSyncDB::convertToLinuxPath(record.parent);
    const std::string fullPath = FSSyncDB::convertToLinuxPath(record.fullPath);
    if (parent.empty()) {
        log().debug("Ignoring top level folder creation for " + record.fullPath);
        return true;
    }
    if (connector->createRemoteFolder(record.name, parent)) {
        log().debug("FS Create Folder OK: " + record.fullPath);
        addSentPath(fullPath);
        return true;
    }
    // Made meanwhile by someone else: it is there, which is all the uploads into it need.
    if (connector->remoteFileExists(fullPath))
        return true;
    log().error("FS Create Folder FAILED: " + record.fullPath + " Trying to create " + record.name + " on path " +
                parent);
    reportError("Error: Failed to create new server folder " + record.fullPath, record.localFullPath,
                record.friendlyName, FSActivity::UPLOAD_ERROR);
    postLimitedAlert("Failed to create remote folder: " + record.localFullPath);
    return false;
}

// ---- remote deletions ---------------------------------------------------------------------------

bool FSWorker::doDeleteFiles()
{
    OMBRIX_TRACE(log(), "doDeleteFiles");
    if (changeList.empty()) {
        syncDB->activityDeleteAllErrors(FSActivity::UPLOAD_ERROR);
        return true;
    }
    if (stopRequested)
        return false;

    using Answer = Ombrix::OmbrixConnector::RemoteAnswer;
    std::vector<std::string> removedFolders;
    std::map<std::string, RecordList> listings;
    std::map<Poco::UUID, Poco::Int64> deletedVersions;
    for (const auto& change : changeList) {
        if (change && change->isDeleted == 1)
            deletedVersions[change->id] = change->updatedVersion;
    }
    try {
        const std::size_t total = changeList.size();
        std::size_t i = 0;
        for (const auto& change : changeList) {
            ++i;
            if (stopRequested)
                return false;
            const auto record = asSyncRecord(change);
            if (!record || record->isDeleted != 1)
                continue;
            const std::string parent = FSSyncDB::convertToLinuxPath(record->parent);
            const std::string fullPath = FSSyncDB::convertToLinuxPath(record->fullPath);
            const auto removed = std::find_if(removedFolders.begin(), removedFolders.end(),
                                              [&](const std::string& folder) { return atOrBelowFolder(parent, folder); });
            if (removed != removedFolders.end()) {
                log().debug("FS Parent Folder Deleted for Item " + parent + " because parent was removed: " +
                            *removed + " skipping");
                continue;
            }
            if (parent.empty()) {
                // A top folder of the sync folder is the server's, never this client's to delete.
                log().debug("Ignoring top level folder removal for " + record->fullPath);
                continue;
            }
            putSyncStatus("DEL: (" + std::to_string(i) + "/" + std::to_string(total) + ") " + record->name);

            std::string why;
            const RemoteDeleteCheck check = checkRemoteDelete(*record, deletedVersions, listings, why);
            if (check == RemoteDeleteCheck::Gone) {
                log().debug("FS Delete: " + fullPath + " is no longer on the server");
                continue;
            }
            if (check == RemoteDeleteCheck::Hold) {
                log().information("FS Delete held back for " + fullPath + ": " + why);
                retryUploads = true;
                continue;
            }

            const std::string localPath = syncPath + "/" + record->localFullPath;
            if (connector->deleteRemoteFile(parent, record->name)) {
                if (record->type == 0) {
                    connector->remoteFileExists(fullPath);
                    if (connector->getLastRemoteAnswer() != Answer::Yes)
                        removedFolders.push_back(fullPath);
                }
                log().debug("FS Delete OK: " + localPath);
                continue;
            }
            if (connector->getLastOutcome() == Ombrix::OmbrixOutcome::Unauthorized)
                loggedIn = false;
            // No answer is no "not found": the delete goes again later.
            if (connector->getLastRemoteAnswer() == Answer::NoAnswer) {
                log().error("FS Remote Delete got no answer: " + localPath + " (it is sent again later)");
                retryUploads = true;
                continue;
            }
            connector->remoteFileExists(fullPath);
            const Answer exists = connector->getLastRemoteAnswer();
            if (exists == Answer::No)
                continue; // already gone: done
            log().error("FS Remote Delete FAILED: " + localPath);
            retryUploads = true;
            if (exists == Answer::Yes) {
                log().error("Issued Recheck Record: " + parent);
                doRecheckRecord(parent);
            }
        }
        syncDB->activityDeleteAllErrors(FSActivity::UPLOAD_ERROR);
        return true;
    } catch (const Poco::Exception& exc) {
        log().error(std::string("doDeleteFiles") + "Poco Exception caught : " + exc.displayText() + " " +
                    exc.message());
    } catch (const Ombrix::Exception& exc) {
        log().error(std::string("doDeleteFiles") + "Exception caught : " + exc.message());
    } catch (...) {
        log().error(std::string("doDeleteFiles") + "Unknown Exception caught : ");
    }
    loggedIn = false;
    retryUploads = true;
    return false;
}

FSWorker::RemoteDeleteCheck FSWorker::checkRemoteDelete(const FSSyncRecord& record,
                                                        const std::map<Poco::UUID, Poco::Int64>& deletedVersions,
                                                        std::map<std::string, RecordList>& listings, std::string& why)
{
    // What the records say now, after the server round just before this step: a server change
    // since the scan has reached them.
    std::vector<FSSyncRecordPtr> live;
    syncDB->getFSAllChildren(record.localFullPath, live);
    FSSyncRecordPtr stored;
    bool otherAtPath = false;
    for (const auto& r : live) {
        if (r->localFullPath != record.localFullPath)
            continue;
        if (r->id == record.id)
            stored = r;
        else
            otherAtPath = true;
    }
    if (!stored) {
        if (otherAtPath) {
            why = "the server holds another item at this path now";
            return RemoteDeleteCheck::Hold;
        }
        return RemoteDeleteCheck::Gone; // deleted or moved away on the server
    }
    if (stored->updatedVersion != record.updatedVersion || stored->type != record.type) {
        why = "it changed on the server since it was last synced";
        return RemoteDeleteCheck::Hold;
    }
    if (record.type == 0) {
        for (const auto& r : live) {
            if (r->localFullPath == record.localFullPath)
                continue;
            const auto it = deletedVersions.find(r->id);
            if (it == deletedVersions.end() || it->second != r->updatedVersion) {
                why = "it holds " + r->localFullPath + ", which was not deleted here";
                return RemoteDeleteCheck::Hold;
            }
        }
    }

    // And what the server holds right now.
    const std::string parent = FSSyncDB::convertToLinuxPath(record.parent);
    if (!listRemoteFolder(parent, listings)) {
        why = "the server folder " + parent + " could not be listed";
        return RemoteDeleteCheck::Hold;
    }
    const std::string name = NameNormalizer::toNFCOrSame(record.name);
    for (const auto& entry : listings[parent]) {
        if (NameNormalizer::toNFCOrSame(recordValue(entry, "name")) != name)
            continue;
        const bool folder = recordValue(entry, "type") == "dir";
        if (folder != (record.type == 0)) {
            why = "the server holds another kind of item under this name";
            return RemoteDeleteCheck::Hold;
        }
        if (!folder && listedSize(entry) != record.size) {
            why = "the server holds another version (" + recordValue(entry, "fullsize") + " bytes)";
            return RemoteDeleteCheck::Hold;
        }
        return RemoteDeleteCheck::Send;
    }
    return RemoteDeleteCheck::Gone;
}

bool FSWorker::listRemoteFolder(const std::string& folder, std::map<std::string, RecordList>& listings)
{
    if (listings.count(folder))
        return true;
    RecordList entries;
    RecordList meta;
    std::string error;
    if (!connector->getFileList(folder, entries, meta, error, 1, false)) {
        if (connector->getLastOutcome() == Ombrix::OmbrixOutcome::Unauthorized)
            loggedIn = false;
        log().error("FS Delete: listing " + folder + " failed: " + error);
        return false;
    }
    listings[folder] = std::move(entries);
    return true;
}

// ---- upload callbacks (on the job's pool thread) ------------------------------------------------

void FSWorker::uploadOK(ActiveThreadContext& job)
{
    log().debug("FS Upload OK: " + job.localPath);
    syncDB->activityAdd(std::make_shared<FSActivity>(
        2, FSActivity::UPLOAD, job.record.name + " (" + Ombrix::Util::readableFileSize(job.record.size, 2) + ")",
        job.record.localFullPath, job.record.friendlyName));
    // The job body left in the record what it read: size, file time and checksum, or the mark of a
    // file that changed while it was sent.
    SentItem sent;
    sent.known = true;
    sent.size = job.record.size;
    sent.fileTime = job.record.fileModTime;
    sent.crc = job.record.fileCRC;
    sent.changedWhileSent = job.record.fileModTime == SentItem::kChangedWhileSent;
    addSentFile(FSSyncDB::convertToLinuxPath(job.record.fullPath), sent);
    uploadBackoff.succeeded(job.record.localFullPath);
    // Its newer content waits for a scan, which comes even if no folder notice announces it.
    if (sent.changedWhileSent)
        retryUploads = true;
}

void FSWorker::uploadFailed(ActiveThreadContext& job)
{
    // Only a lost login is everyone's failure; anything else is this file's alone.
    const bool loginLost =
        job.connector && job.connector->getLastOutcome() == Ombrix::OmbrixOutcome::Unauthorized;
    if (loginLost)
        loggedIn = false;
    log().error("FS Upload FAILED: " + job.localPath + " " + job.error);
    // Cut short by shutdown: nothing failed, the next start sends it again.
    if (stopRequested)
        return;
    syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::UPLOAD_ERROR, "File Upload Failed: " + job.error,
                                                     job.record.localFullPath, job.record.friendlyName));
    if (job.error.find("quota") != std::string::npos) {
        // Several uploads may hit the full server at once: the user hears of it once.
        if (!quotaAlerted.exchange(true))
            postLimitedAlert("Failed to upload file, Disk Quota Exceeded");
        return;
    }
    if (!loginLost) {
        const int failures = uploadBackoff.failed(job.record.localFullPath, monotonicNow());
        log().information("FS Upload of " + job.record.localFullPath + " failed " + std::to_string(failures) +
                          " times in a row; it is tried again after its back-off");
    }
    postLimitedAlert(job.error + " error for " + job.record.localFullPath);
}

} // namespace Ombrix::Sync
