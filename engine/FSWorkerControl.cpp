// The sync worker's start-up and shutdown, the requests that reach it from other threads, the
// delete approval, the start of a scan and the transfer job body.
#include "FSWorker.h"

#include "UnchangedFileTest.h"

#include "DirChangeNotification.h"
#include "FSMonitor.h"
#include "FileState.h"
#include "ForceDirChangeNotification.h"
#include "TraceLog.h"
#include "UiEventSink.h"

#include <AttributeManager.h>
#include <Clock.h>
#include <OmbrixConstants.h>
#include <Util.h>

#include <OmbrixRmcDbMemory.h>
#include <OmbrixWholeDownload.h>
#include <ombrixcbfs_Network.h>

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <cstdlib>

namespace Ombrix::Sync {

namespace {
// Looked up once: each look-up takes the loggers' process-wide lock.
Poco::Logger& log()
{
    static Poco::Logger& logger = Poco::Logger::get("Sync");
    return logger;
}

const std::string kUserAgent = "Didar Edaz";
const std::string kCheckModTime = "checkmodtime";
} // namespace

std::string getValidFriendlyName(const std::string& name)
{
    std::string valid;
    for (const char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            valid += c;
    }
    return valid;
}

// ---- start-up and shutdown --------------------------------------------------------------------

void FSWorker::readSettings(RecordList& settingsList, const std::string& networkFolder)
{
    settings = settingsList;
    // Without a stored time a same-size edit would pass for unchanged, so only an explicit "0"
    // turns the time comparison off.
    const std::string modTime = setting(kCheckModTime);
    checkModTime = modTime.empty() || modTime == "1";
    clientId = setting("hostname");
    friendlyName = setting("friendlyname");
    networkFolderName = networkFolder;
    skipDeleteApproval = setting("skipdeleteapproval") == "1";

    // The transfer pools make one connector per thread: a missing or broken value takes the
    // settings default, and a huge one is capped.
    maxThreads = Ombrix::Util::leadingInt(setting("maxthreads"), 0);
    if (maxThreads < 1)
        maxThreads = kDefaultMaxThreads;
    maxThreads = std::min(maxThreads, kMaxThreadsCap);

    if (!setting("totalsecswithoutscan").empty())
        totalSecsWithoutScan = Ombrix::Util::leadingInt(setting("totalsecswithoutscan"), 0);
    // A frequency of 0 would make every pass a server round.
    if (hasSetting("syncfrequency")) {
        syncFrequency = Ombrix::Util::leadingInt(setting("syncfrequency"), 0);
        if (syncFrequency <= 0)
            syncFrequency = kDefaultSyncFrequency;
    }
    if (hasSetting("deleteapprovalpct"))
        deleteApprovalPct = Ombrix::Util::leadingInt(setting("deleteapprovalpct"), 0);
    if (hasSetting("ignorefilechangenotifications") && setting("ignorefilechangenotifications") == "1")
        ignoreFileChanges = true;
    removeUnshared = false;
    curInterval = syncFrequency;
    uploadBackoff.configure(syncFrequency, kMaxBackoffSeconds);
    setAside.configure(syncFrequency, kMaxBackoffSeconds);
    if (hasSetting("removeunshared"))
        removeUnshared = setting("removeunshared") == "1";

    Poco::Logger& root = Poco::Logger::get("root");
    root.debug("=== SETTINGS ===");
    root.debug("Host Name: " + clientId);
    root.debug("Friendly Name: " + friendlyName);
    root.debug("Restrictions: " + setting(Ombrix::UPLOAD_RESTRICTIONS));
    root.debug("Disable Dot Dot: " + setting(Ombrix::DISABLEDOTDOT));
    root.debug("=== SETTINGS ===");
}

FSWorker::LoginOutcome FSWorker::login()
{
    Poco::Logger& root = Poco::Logger::get("root");
    if (!connector)
        return LoginOutcome::NoAnswer;
    if (connector->Authenticate(false)) {
        if (isRMCAware())
            processRMC();
        loggedIn = true;
        OMBRIX_TRACE(root, "Authenticated OK");
        return LoginOutcome::Ok;
    }
    loggedIn = false;
    if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
        connector->isDevAuthInvalidCode()) {
        root.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
        postLimitedAlert("Login Failed, relogin");
        uiPostEvent(SHOW_2FA_DIALOG, std::string(), 0);
        return LoginOutcome::Refused;
    }
    if (connector->isDevAuthSessionTimeout()) {
        root.error("Device Auth Code Session Timeout");
        postLimitedAlert("Device Session Timedout, relogin");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, std::string(), 0);
        return LoginOutcome::SessionExpired;
    }
    lastLoginError = connector->getLastError();
    root.error("Authenticated Failed" + lastLoginError);
    return LoginOutcome::NoAnswer;
}

bool FSWorker::startup(RecordList& settingsList, bool quietArg, const std::string& networkFolder)
{
    putSyncStatus("Starting Up...");
    readSettings(settingsList, networkFolder);
    // Before anything is placed or scanned: what an earlier run left half-made goes first.
    if (syncDB)
        temporaryNotes = TemporaryNotes::attach(syncPath, *syncDB);
    relistSetAsideFolders();
    serverReached = false;
    firstScanPending = true;
    quiet = quietArg;
    if (!quiet)
        alertQueue.embeddedMode(false);

    connector = std::make_shared<Ombrix::OmbrixConnector>(settings, !quiet, kUserAgent);
    // Commands already acted on stay known across restarts; a shutdown cuts a request short.
    if (syncDB)
        connector->setRmcMemory(std::make_shared<Ombrix::OmbrixRmcDbMemory>(syncDB));
    connector->setCancelFlag(&stopRequested);
    const LoginOutcome outcome = login();
    if (outcome == LoginOutcome::Refused || outcome == LoginOutcome::SessionExpired)
        return false;

    // The monitor is in place before the loop starts: every pass reads it from the worker's
    // thread, and one set afterwards would race with the first passes (which would also call it
    // blind while it was still starting).
    if (monitorEnabled) {
        OMBRIX_TRACE(Poco::Logger::get("root"), "Starting up FS Monitor");
        monitor = std::make_shared<FSMonitor>(watchPath, &queue);
        monitor->startup();
    }

    if (threadEnabled) {
        thread.start(*this);
        readyEvent.wait();
    }
    return true;
}

bool FSWorker::shutdown()
{
    if (shutdownDone.exchange(true))
        return true;
    log().debug("Shutdown FSWorker Thread");
    putSyncStatus("Shutting down...");
    stopRefreshLockActivity();
    if (monitor)
        monitor->shutdown();
    requestStop();
    thread.join();
    connector.reset();
    temporaryNotes.reset();
    log().debug("FSWorker Thread exited");
    return true;
}

void FSWorker::requestStop()
{
    // The event goes up before the flag: whoever sees the flag can rely on running chunked
    // uploads already seeing the stop too.
    stopEvent.set();
    stopRequested = true;
    queue.wakeUpAll();
}

// ---- requests from other threads ---------------------------------------------------------------

void FSWorker::requestSync()
{
    syncRequested = true;
    failedRounds = 0;
    curInterval = syncFrequency;
}

void FSWorker::checkForFSChanges()
{
    // The user's "sync now" tries again at once what waits out a back-off of its own.
    uploadBackoff.clear();
    setAside.retryNow();
    requestSync();
    queue.enqueueNotification(new DirChangeNotification(true));
}

void FSWorker::fileChanged() { queue.enqueueNotification(new ForceDirChangeNotification()); }

void FSWorker::deleteApproved(int count)
{
    deleteApproval.answer(count);
    syncRequested = true;
    failedRounds = 0;
    curInterval = syncFrequency;
    // The deletions asked about lie anywhere in the folder.
    queue.enqueueNotification(new DirChangeNotification(true));
}

bool FSWorker::deletionNeedsApproval(unsigned count, bool belowEmptiedFolder)
{
    if (count == 0)
        return false;
    if (belowEmptiedFolder) {
        log().warning("Deletions below a folder that was emptied on disk wait for the user's approval");
        return true;
    }
    const Poco::Int64 total = syncDB && !skipDeleteApproval ? syncDB->getTotalFSFiles() : 0;
    return DeleteApproval::needed(count, total, deleteApprovalPct, skipDeleteApproval);
}

bool FSWorker::deleteApproved(unsigned count, bool belowEmptiedFolder)
{
    if (!deletionNeedsApproval(count, belowEmptiedFolder) || deleteApproval.takeCount(count))
        return true;
    uiPostEvent(DEL_CONFIRM, std::string(), static_cast<int>(std::min<unsigned>(count, 0x7fffffffu)));
    return false;
}

namespace {
// Whether `path` is `top` or lies below it, by whole path components.
bool atOrBelow(const std::string& path, const std::string& top)
{
    if (top.empty())
        return false;
    if (path.compare(0, top.size(), top) != 0)
        return false;
    return path.size() == top.size() || path[top.size()] == '/' || top.back() == '/';
}
} // namespace

bool FSWorker::deletesBelowEmptiedFolder() const
{
    for (const auto& change : changeList) {
        const auto record = std::dynamic_pointer_cast<FSSyncRecord>(change);
        if (!record || record->isDeleted != 1)
            continue;
        for (const EmptiedFolder& folder : emptiedFolders) {
            if (atOrBelow(record->fullPath, folder.remotePath) || atOrBelow(record->localFullPath, folder.localPath))
                return true;
        }
    }
    return false;
}

bool FSWorker::deleteApproved(const std::set<std::string>& deletions, bool belowEmptiedFolder)
{
    const auto count = static_cast<unsigned>(std::min<std::size_t>(deletions.size(), 0x7fffffffu));
    if (!deletionNeedsApproval(count, belowEmptiedFolder) || deleteApproval.take(deletions))
        return true;
    uiPostEvent(DEL_CONFIRM, std::string(), static_cast<int>(count));
    return false;
}

std::string FSWorker::deletionKey(const FSSyncRecord& record)
{
    return FSSyncDB::convertToLinuxPath(record.fullPath) + "#" + record.id.toString() + "#" +
           std::to_string(record.updatedVersion);
}

bool FSWorker::approveDeletions()
{
    std::set<std::string> deletions;
    for (const auto& change : changeList) {
        const auto record = std::dynamic_pointer_cast<FSSyncRecord>(change);
        if (record && record->isDeleted == 1)
            deletions.insert(deletionKey(*record));
    }
    return deleteApproved(deletions, deletesBelowEmptiedFolder());
}

// ---- the scan ----------------------------------------------------------------------------------

namespace {
// Whether a folder above `path` (or, with `orSelf`, `path` itself) is among `tops`.
bool coveredBy(const std::string& path, const std::set<std::string>& tops, bool orSelf)
{
    if (orSelf && tops.count(path) > 0)
        return true;
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        if (tops.count(path.substr(0, slash)) > 0)
            return true;
    }
    return false;
}

// The scope without what another part of it already covers: a folder tree made inside another new
// one, a changed folder inside a new tree. Gathered over many wake-ups, a burst of new folders
// would otherwise have the pass walk the same trees again.
ScanScope withoutOverlaps(ScanScope scope)
{
    if (scope.whole)
        return scope;
    std::set<std::string> trees;
    for (const std::string& tree : scope.subtrees) {
        if (!coveredBy(tree, scope.subtrees, false))
            trees.insert(tree);
    }
    for (auto it = scope.folders.begin(); it != scope.folders.end();)
        it = coveredBy(*it, trees, true) ? scope.folders.erase(it) : std::next(it);
    scope.subtrees = std::move(trees);
    return scope;
}
} // namespace

void FSWorker::restartFolderCheckActivity()
{
    if (!serverReached)
        return;
    // A scan whose results were never taken in leaves its part to this one.
    if (folderCheck)
        pendingScope.add(folderCheck->scope());
    stopScan(false);
    putSyncStatus("Checking changes in Sync Folder...");
    const std::string os = quiet ? std::string("OMBRIX_LINUX") : setting("os");
    folderCheck = std::make_unique<FolderCacheActivity>(syncPath, syncDB, clientId, friendlyName, os,
                                                        setting(Ombrix::PROFILE_KEY),
                                                        setting(Ombrix::NETWORKFOLDER_NAME_KEY), checkModTime,
                                                        settings, stopRequested, lister);
    // Asked for without a scope (a caller of its own, not the loop): the whole folder.
    lastScanScope = pendingScope.isEmpty() ? ScanScope::everything() : withoutOverlaps(std::move(pendingScope));
    pendingScope = ScanScope::nothing();
    if (lastScanScope.whole)
        OMBRIX_TRACE(log(), "Scan of the whole sync folder");
    else
        OMBRIX_TRACE(log(), "Scan of " + std::to_string(lastScanScope.folders.size()) + " changed folders and " +
                                std::to_string(lastScanScope.subtrees.size()) + " new folder trees");
    folderCheck->limitTo(lastScanScope);
    folderCheck->activity().start();
    scanRequested = false;
    // The self-scan is the net under what no watch sees (an edit through a hard link from
    // outside, a write through a memory map, another machine's edit on a network home): only a
    // scan that looks at everything again puts it off, never one of the folders a wake-up named.
    if (lastScanScope.whole)
        lastScanTime = monotonicNow();
}

// ---- transfer jobs -----------------------------------------------------------------------------

ActiveThreadContext FSWorker::simulImpl(const ActiveThreadContext& job)
{
    ActiveThreadContext context = job;
    simulRun(context);
    return context;
}

void FSWorker::simulRun(ActiveThreadContext& context)
{
    context.result = false;
    context.error.clear();
    if (!context.connector) {
        context.error = "No connector";
        return;
    }
    if (context.mode == ActiveThreadContext::UPLOAD) {
        // Once the server said it is full, the uploads already handed to the pool stay here: they
        // have not failed, they wait for a later round.
        if (quotaAlerted) {
            context.error = "Not sent: the server quota is exceeded";
            return;
        }
        // A job handed over just before a stop does not start sending.
        if (stopRequested) {
            context.error = "Canceled by user";
            return;
        }
        // What is read for the upload is what the echo will record; a file that is not the same
        // after the upload as before it changed while it was read.
        const FileState before = FileState::of(context.localPath);
        const std::string fineTime = UnchangedFileTest::fineFileTime(before.modified);
        std::string crc;
        if (before.exists && (setting("checkcrc") == "1" || UnchangedFileTest::contentMustDecide(fineTime)))
            Ombrix::Util::getFileCRC(context.localPath, crc, 0, before.size);
        std::string error;
        const bool ok = context.chunked
                            ? context.connector->chunkedUploadFile(context.remotePath, context.localPath, error,
                                                                   stopEvent, "explorer", kChunkSize, "")
                            : context.connector->uploadFile(context.remotePath, context.localPath, error, "explorer", -1);
        context.result = ok;
        context.error = ok ? std::string() : error;
        if (ok) {
            const FileState after = FileState::of(context.localPath);
            context.record.size = before.size;
            // The time the upload gave the server: its echo carries it back.
            context.record.modified = before.modified;
            context.record.fileModTime = AttributeManager::getUTCTimeStrFromUTCTimestamp(before.modified);
            context.record.fileCRC = crc;
            context.record.fileModFine = fineTime;
            if (!before.exists || !(after == before)) {
                log().warning("FS Upload: " + context.localPath + " changed while it was sent; it goes again later");
                context.record.fileModTime = SentItem::kChangedWhileSent;
                context.record.fileCRC = SentItem::kChangedWhileSent;
            }
            uploadOK(context);
        } else {
            uploadFailed(context);
        }
        return;
    }
    if (context.mode == ActiveThreadContext::DOWNLOAD) {
        std::string error;
        // With the record's size the connector fails a body of another length itself, and a
        // failed download never leaves a file under the target's name.
        // The record's time goes onto the file before it takes its name in the cache.
        const Poco::Timestamp modified = AttributeManager::getUTCTimestamp(context.record.modified);
        Ombrix::OmbrixWholeDownload::FirstPlace first;
        if (context.firstFolder) {
            first.folder = context.firstFolder->fd.get();
            first.name = std::move(context.firstName);
        }
        const bool fetched = context.connector->downloadFile(context.remotePath, context.record.name, context.localPath,
                                                             error, "explorer", -1, -1, context.record.size,
                                                             modified.epochTime(), context.firstFolder ? &first : nullptr);
        context.firstFolder.reset();
        if (!fetched) {
            context.error = error;
            downloadFailed(context);
            return;
        }
        // Only a file of a known size, with no attribute to set and its time to the second, is
        // offered a place in the sync folder: nothing below looks at it again.
        context.placedFirst = first.taken;
        if (first.taken) {
            context.placedState = FileState::from(first.look);
        } else {
            // Given the record's size, the connector has counted the bytes it wrote against it.
            Poco::Int64 actual = context.record.size;
            if (context.record.size < 0) {
                try {
                    actual = static_cast<Poco::Int64>(Poco::File(context.localPath).getSize());
                } catch (const Poco::Exception&) {
                    actual = -1;
                }
            }
            if (actual != context.record.size) {
                log().error("Download FAILED: " + context.record.name + " Bad File Size: Actual: " +
                            std::to_string(actual) + " Expected: " + std::to_string(context.record.size));
                context.error = "Size Mismatch";
                // A file that is not the record's version must not be taken for it later.
                try {
                    Poco::File(context.localPath).remove();
                } catch (const Poco::Exception&) {
                }
                downloadFailed(context);
                return;
            }
            try {
                AttributeManager::setAttributes(context.record.attribs, Poco::File(context.localPath));
            } catch (const Poco::Exception& exc) {
                log().warning("Download of " + context.record.name + ": file attributes not set: " +
                              exc.displayText());
            }
        }
        if (log().debug())
            log().debug("Download OK: " + context.record.name +
                        "| UTC Mod: " + AttributeManager::getUTCTimeStrFromUTCTimestamp(context.record.modified) +
                        "| Local Mod: " + AttributeManager::getLocalTimeStrFromUTCTimestamp(context.record.modified));
        context.result = true;
        downloadOK(context);
        return;
    }
    context.error = "Unknown Mode";
}

void FSWorker::downloadOK(ActiveThreadContext& job)
{
    // The file stays in the cache until the apply step moves it; a later round may reuse it for
    // this version of this item only.
    // A file that went straight into the sync folder is remembered at its cache name too: should
    // the round end before the apply step, it goes back there.
    cacheIndex.remember(job.localPath, job.record.id, job.record.updatedVersion, job.record.size);
    if (job.placedFirst)
        arrivals.placed(job.record.id, job.placedState);
    else
        arrivals.arrived(job.record.id);
}

void FSWorker::downloadFailed(ActiveThreadContext& job)
{
    ++downloadsFailed;
    if (job.connector && job.connector->getLastOutcome() == Ombrix::OmbrixOutcome::Refused)
        ++downloadsRefused;
    log().error("Issued Recheck Record: " + job.remotePath);
    // The job's own connector: the worker's connector belongs to the worker thread.
    doRecheckRecord(job.remotePath, job.connector);
    reportError("Failed Download: " + job.error, job.record.fullPath, job.record.friendlyName, FSActivity::ERROR);
}


} // namespace Ombrix::Sync
