// A server round: step 1 (folder list or status sets), then for each folder the delta, the
// downloads into the cache and the apply step, repeated while the server has further batches;
// at its end a new login when a step found the login gone.
#include "FSWorker.h"

#include "DirChangeNotification.h"
#include "TraceLog.h"
#include "UiEventSink.h"

#include <ombrixcbfs_Network.h>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }
} // namespace

bool FSWorker::doSyncFromServer()
{
    putSyncStatus("Checking Server...");
    bool flag = false;
    reloggedOnly = false;
    sessionGone = false;
    const bool startedLoggedIn = connector && connector->isAuthenticated() && loggedIn;
    if (startedLoggedIn) {
        putSyncStatus("Getting Server Sync Level...");
        syncFolders.clear();
        bool ok = false;
        if (syncDB->getConfigValue("APP", "LIMITSYNC", "0") != "1") {
            ok = doGetSyncFolderList(flag);
            if (ok && removeUnshared)
                cleanOldSyncFolders();
        } else {
            ok = doGetSyncFolderStatusSet(flag);
        }
        unsharedRecords.clear();
        // Folders whose set-aside items are due get their round even when the server changed nothing.
        if (ok)
            addSetAsideFolders();
        if (syncFolders.empty())
            OMBRIX_TRACE(log(), "ALL OK: Skipping Server Sync");
        for (const auto& [folder, skipDetect] : syncFolders) {
            if (!ok || stopRequested)
                break;
            ok = syncFolderRounds(folder, skipDetect, flag);
        }
    } else {
        loggedIn = false;
    }

    {
        std::lock_guard<std::mutex> lock(sentPathsMutex);
        sentPaths.clear();
    }
    putSyncStatus("Idle");

    if (!loggedIn) {
        // The round found no session (or the server had forgotten it): nothing else went wrong.
        const bool sessionLost = !startedLoggedIn || sessionGone ||
                                 (connector && connector->getLastOutcome() == Ombrix::OmbrixOutcome::Unauthorized);
        const LoginOutcome outcome = login();
        if (outcome == LoginOutcome::Ok) {
            curInterval = syncFrequency;
            reloggedOnly = sessionLost && !flag;
        } else if (outcome == LoginOutcome::Refused || outcome == LoginOutcome::SessionExpired) {
            curInterval = 20 * syncFrequency;
            return false;
        } else {
            reportError("Failed to Login! " + lastLoginError, "", "", FSActivity::ERROR);
            log().debug("Authentication Failed");
            curInterval = 4 * syncFrequency;
        }
    }
    if (serverReached && firstScanPending) {
        queue.enqueueNotification(new DirChangeNotification(true));
        firstScanPending = false;
    }
    return flag;
}

bool FSWorker::syncFolderRounds(const std::string& folder, bool skipDetect, bool& flag)
{
    // The first exchange for the folder, then further batches while the server says more wait.
    bool ok = serverRoundSteps(folder, skipDetect, flag, "Getting Server Delta Changes ...");
    int batches = 1;
    while (true) {
        log().debug("-- After Initial Sync: Local Status: " + remoteStatus + " RemoteSyncStatus: " + remoteFullStatus);
        if (!ok || !flag || stopRequested || remoteStatus == remoteFullStatus)
            break;
        if (batches >= kMaxBatchesPerRound) {
            // The rest follows in the next round; later folders still get their turn now.
            log().information("Sync status incomplete after " + std::to_string(batches) + " batches for " + folder +
                              ", the rest follows in the next round");
            return true;
        }
        log().debug("Sync status incomplete, get next round of server changes");
        ok = continueServerSync(folder, skipDetect, flag);
        ++batches;
    }
    return ok;
}

bool FSWorker::continueServerSync(const std::string& folder, bool skipDetect, bool& flag)
{
    return serverRoundSteps(folder, skipDetect, flag, "Getting Server Changes ...");
}

bool FSWorker::serverRoundSteps(const std::string& folder, bool skipDetect, bool& flag, const std::string& status)
{
    if (stopRequested)
        return true;
    // A round that ends before its apply step took over the files placed ahead leaves the sync
    // folder as it found it.
    struct TakeBack {
        FSWorker& worker;
        ~TakeBack()
        {
            try {
                worker.takeBackPlacedAhead();
            } catch (...) {
                log().error("Files placed ahead could not all be taken back");
            }
        }
    } takeBack{*this};
    putSyncStatus(status);
    bool emptyDelta = false;
    if (!doGetSyncDelta(folder, flag, &emptyDelta)) {
        // An accepted delta without records while nothing local waits: the folder is up to date.
        // Its status is stored and the round goes on with the next folder.
        if (emptyDelta) {
            // A record that could not be read is set aside with the status that leaves it behind.
            if (!syncDB->setStatusSet(folder, remoteStatus, setAsideFolderRows(setAside.folders())))
                return false;
            remoteFullStatus = remoteStatus;
            reportSetAside();
            return true;
        }
        return false;
    }
    if (stopRequested)
        return true;
    putSyncStatus("Downloading Files...");
    if (!doDownloadFiles(folder, skipDetect))
        return false;
    if (stopRequested)
        return true;
    putSyncStatus("Moving Files to Sync Folder...");
    flag = applyStep ? applyStep->doEndSync(folder) : doEndSync(folder);
    return true;
}

} // namespace Ombrix::Sync
