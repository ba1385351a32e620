#include "FSWorker.h"

#include "DirChangeNotification.h"
#include "FSMonitor.h"
#include "ForceDirChangeNotification.h"
#include "TraceLog.h"

#include <Clock.h>
#include <Custom.h>
#include <Exception.h>
#include <FSUtil.h>

#include <ombrixcbfs_Network.h>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <fstream>
#include <malloc.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// A scan of the whole folder holds the whole folder tree and every record at once, on a thread
// of its own. glibc keeps what that thread freed in its arena for later use, which for a large
// sync folder is most of the process's memory, held for as long as the worker sits idle: it goes
// back to the system. Giving back walks the whole heap, as does asking how much is free: after a
// scan of a few folders it is done only when the process has grown that much since the last time.
constexpr std::size_t kGrowthWorthReleasing = 32u << 20;

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Returns what the process holds afterwards.
std::size_t releaseFreedMemory(bool wholeScan, std::size_t residentAfterLast)
{
#ifdef __GLIBC__
    const std::size_t now = residentBytes();
    if (!wholeScan && now < residentAfterLast + kGrowthWorthReleasing)
        return residentAfterLast;
    ::malloc_trim(0);
    return residentBytes();
#else
    return residentAfterLast;
#endif
}
} // namespace

// The worker's own steps, as the run loop sees them.
class FSWorker::OwnSteps : public SyncCycleSteps {
public:
    explicit OwnSteps(FSWorker& worker) : worker_(worker) {}
    bool doSyncFromServer() override { return worker_.doSyncFromServer(); }
    bool doSyncToServer() override { return worker_.doSyncToServer(); }

private:
    FSWorker& worker_;
};

FSWorker::FSWorker(const std::string& syncPathArg, const std::string& dataPathArg, std::shared_ptr<FSSyncDB>& db,
                   bool myFilesDisabledArg)
    : thread("Sync"), syncPath(getLongPrefix(syncPathArg)),
      dataPath(getLongPrefix(dataPathArg)), watchPath(syncPathArg), syncDB(db), myFilesDisabled(myFilesDisabledArg),
      lister(DirectoryLister::system())
{
    const Poco::Timestamp::TimeVal now = monotonicNow();
    lastScanTime = now;
    lastSyncTime = now;
    lastRmcTime = now;
    lastConflictNotice = now;
    lastUnsyncedCheck = now;
    steps = std::make_shared<OwnSteps>(*this);
    Poco::Logger& root = Poco::Logger::get("root");
    OMBRIX_TRACE(root, "Using Normalized Sync Path: " + syncPath);
    OMBRIX_TRACE(root, "Using Normalized Data Path: " + dataPath);
}

FSWorker::~FSWorker()
{
    try {
        // A worker dropped without shutdown must not leave its thread or monitor running.
        if (!shutdownDone)
            shutdown();
        stopRefreshLockActivity();
        stopScan(false);
        connector.reset();
    } catch (...) {
        // Nothing may leave a destructor.
    }
}

void FSWorker::setSyncSteps(std::shared_ptr<SyncCycleSteps> newSteps)
{
    steps = newSteps ? std::move(newSteps) : std::make_shared<OwnSteps>(*this);
}

std::string FSWorker::setting(const std::string& key) const
{
    return settings.empty() ? std::string() : recordValue(settings.front(), key);
}

bool FSWorker::hasSetting(const std::string& key) const
{
    return !settings.empty() && settings.front() && settings.front()->count(key) > 0;
}

Poco::Timestamp::TimeVal FSWorker::monotonicNow() { return Ombrix::Clock::current().monotonicMicros(); }

long long FSWorker::wholeSecondsSince(Poco::Timestamp::TimeVal then) const
{
    return std::max(0LL, static_cast<long long>((monotonicNow() - then) / 1000000));
}

std::string FSWorker::alertTitle() { return Custom::gProductName + " Sync"; }

void FSWorker::postAlert(const std::string& message, const std::string& extra, bool flag,
                         Ombrix::System::NotificationQueue::Kind kind)
{
    alertQueue.insertItem(alertTitle(), message, extra, flag, kind);
}

void FSWorker::postLimitedAlert(const std::string& message)
{
    {
        std::lock_guard<std::mutex> lock(alertTimesMutex);
        const Poco::Timestamp::TimeVal now = monotonicNow();
        auto it = lastAlertTimes.find(message);
        if (it != lastAlertTimes.end() && (now - it->second) / 1000000 < kSameAlertQuietSeconds) {
            log().debug("Alert already raised within the hour: " + message);
            return;
        }
        // Texts that name files are many; those older than the quiet hour need not be kept.
        if (lastAlertTimes.size() >= kAlertTimesKept) {
            for (auto old = lastAlertTimes.begin(); old != lastAlertTimes.end();) {
                if ((now - old->second) / 1000000 >= kSameAlertQuietSeconds)
                    old = lastAlertTimes.erase(old);
                else
                    ++old;
            }
        }
        lastAlertTimes[message] = now;
    }
    postAlert(message, std::string(), true);
}

// ---- status line -----------------------------------------------------------------------------

std::string FSWorker::getSyncStatus()
{
    if (!statusMutex.tryLock())
        return "Idle";
    std::string copy = statusText;
    statusMutex.unlock();
    return copy;
}

void FSWorker::putSyncStatus(const std::string& text)
{
    // Told once per item of a large round: the line is made only when it is written.
    if (text != "Idle" && log().debug())
        log().debug("-- SYNC STATUS: " + text);
    if (!statusMutex.tryLock(500)) {
        log().debug("putSyncStatus" + std::string("Put Sync Lock Failed"));
        return;
    }
    statusText = text;
    statusMutex.unlock();
}

// ---- errors ------------------------------------------------------------------------------------

void FSWorker::reportError(const std::string& message, const std::string& path, const std::string& who,
                           FSActivity::Type type)
{
    log().error("ERROR: " + message + " Path: " + path);
    if (capturingItemError) {
        itemError = message;
        return;
    }
    // A failing round repeats its error on every retry; the user hears of one text once an hour,
    // while the activity log keeps every occurrence with its path.
    postLimitedAlert(message);
    if (syncDB)
        syncDB->activityAdd(std::make_shared<FSActivity>(2, type, message, path, who));
}

void FSWorker::reportErrorUnlimited(const std::string& message, const std::string& path, FSActivity::Type type)
{
    log().error("ERROR: " + message + " Path: " + path);
    postAlert(message, std::string(), true);
    if (syncDB)
        syncDB->activityAdd(std::make_shared<FSActivity>(2, type, message, path, std::string()));
}

// ---- the loop ------------------------------------------------------------------------------------

bool FSWorker::isRunning() const { return thread.running(); }

bool FSWorker::isScanRunning() { return folderCheck && folderCheck->activity().isRunning(); }

void FSWorker::run()
{
    beginRun();
    while (runPass()) {
    }
}

void FSWorker::beginRun()
{
    readyEvent.set();
    changeList.clear();
    changeDiskPaths.clear();
    emptiedFolders.clear();
    deltaRecords.clear();
    noReadFolders.clear();
    scanRequested = false;
    // Whatever changed before the run began, nobody watched it for this run.
    pendingScope = ScanScope::everything();
    curInterval = syncFrequency;
    syncRequested = true;
}

void FSWorker::stopScan(bool logSteps)
{
    if (!folderCheck)
        return;
    // Waited for even when it says it has finished: its thread may still be on its way out.
    folderCheck->activity().stop();
    if (logSteps)
        OMBRIX_TRACE(log(), "[[ STOPPED Activity ]]");
    folderCheck->activity().wait();
    if (logSteps)
        OMBRIX_TRACE(log(), "[[ WAITED Activity ]]");
    folderCheck.reset();
    if (logSteps)
        OMBRIX_TRACE(log(), "[[ DELETED Activity ]]");
}

int FSWorker::selfScanLimit(bool monitorBlind) const
{
    if (ignoreFileChanges)
        return 0;
    int limit = totalSecsWithoutScan == -1 ? kSelfScanDefaultSeconds : totalSecsWithoutScan;
    if (monitorBlind)
        limit = limit > 0 ? std::min(limit, kBlindMonitorScanSeconds) : kBlindMonitorScanSeconds;
    return limit;
}

bool FSWorker::monitorIsBlind() const
{
    // Without a monitor (tests of the loop) there is nothing to fall back from.
    return monitor && !monitor->health().allWatched();
}

namespace {
std::string blindReason(const MonitorHealth& health)
{
    if (!health.running)
        return "the folder monitor is not running";
    if (health.rootLost)
        return "the sync folder itself is gone";
    std::string reason = std::to_string(health.failedWatches) + " folders cannot be watched";
    if (health.watchLimitReached)
        reason += " (the system's limit of watches is reached)";
    return reason;
}
} // namespace

bool FSWorker::runPass()
{
    if (stopRequested)
        return false;
    Poco::AutoPtr<Poco::Notification> notification(queue.waitDequeueNotification(passWaitMs));
    if (stopRequested) {
        stopScan(true);
        return false;
    }
    try {
        if (notification) {
            if (dynamic_cast<ForceDirChangeNotification*>(notification.get())) {
                log().debug("--> Force Dir Change Notification...");
                noteFolderChanges(true);
            } else if (const auto* change = dynamic_cast<DirChangeNotification*>(notification.get())) {
                if (ignoreFileChanges) {
                    log().debug("Ignoring File Change Notification...");
                    // Not gathered for later either: only a whole scan happens while changes are ignored.
                    if (monitor)
                        monitor->takeScope();
                } else {
                    noteFolderChanges(change->wholeFolder());
                }
            }
        }

        const bool blind = monitorIsBlind();
        const int limit = selfScanLimit(blind);
        if (blind != monitorWasBlind) {
            monitorWasBlind = blind;
            if (blind)
                log().warning("Changes may go unnoticed (" + blindReason(monitor->health()) + ")" +
                              (limit > 0 ? ": scanning every " + std::to_string(limit) + " seconds instead"
                                         : std::string("; no self-scan while file changes are ignored")));
            else
                log().information("The folder monitor sees every folder again");
        }
        if (limit > 0 && wholeSecondsSince(lastScanTime) > limit) {
            log().information("===> Starting Manual FS Scan ===>");
            // The safety net under the monitor: it looks at everything.
            queue.enqueueNotification(new DirChangeNotification(true));
        }

        if (wholeSecondsSince(lastUnsyncedCheck) > kUnsyncedCheckSeconds) {
            checkForUnsynced();
            lastUnsyncedCheck = monotonicNow();
        }

        if (uploadRetryPending && monotonicNow() >= uploadRetryAt) {
            uploadRetryPending = false;
            log().information("Scanning again for the local changes the last uploads left");
            requestScan(ScanScope::everything());
        }

        if (folderCheck) {
            if (folderCheck->activity().isRunning())
                return true;
            takeScanResults();
        }

        runServerRound();

        if (!syncRequested && scanRequested) {
            log().debug("Requesting another FS Scan");
            restartFolderCheckActivity();
        }

        if (wholeSecondsSince(lastRmcTime) > kRmcPollSeconds)
            processRMC();
    } catch (const Poco::Exception& exc) {
        log().error("run" + std::string("Poco Exception caught : ") + exc.displayText() + " " + exc.message());
    } catch (const Ombrix::Exception& exc) {
        log().error("run" + std::string("Exception caught : ") + exc.message());
    } catch (const std::exception& exc) {
        log().error("run" + std::string("Unknown Exception caught : ") + exc.what());
    } catch (...) {
        log().error("run" + std::string("Unknown Exception caught : "));
    }
    return true;
}

void FSWorker::takeScanResults()
{
    if (folderCheck->changesDetected()) {
        syncRequested = true;
        changeList.clear();
        folderCheck->getChangeList(changeList);
        changeDiskPaths = folderCheck->diskPaths();
        emptiedFolders = folderCheck->emptiedFolders();
        for (const EmptiedFolder& folder : emptiedFolders)
            log().warning("Every recorded item below " + folder.localPath + " vanished (" +
                          std::to_string(folder.vanished) +
                          "): deleting them on the server waits for the user's approval");
    }
    if (folderCheck->changesLimited())
        requestScan(ScanScope::everything());
    else if (!folderCheck->finished())
        // What it was to look at is still to be looked at, by whichever scan comes next.
        pendingScope.add(folderCheck->scope());
    const int conflicts = folderCheck->numConflictsDetected();
    if (conflicts > 0 && wholeSecondsSince(lastConflictNotice) > kConflictNoticeSeconds) {
        postAlert(std::to_string(conflicts) +
                      " conflict files found, please View Errors and Conflicts via more options to resolve conflict.",
                  std::string(), true);
        lastConflictNotice = monotonicNow();
    }
    stopScan(false);
    residentAfterRelease = releaseFreedMemory(lastScanScope.whole, residentAfterRelease);
    putSyncStatus("Idle");
}

void FSWorker::requestScan(const ScanScope& scope)
{
    pendingScope.add(scope);
    scanRequested = true;
}

void FSWorker::noteFolderChanges(bool wholeFolder)
{
    // Taken even when the whole folder is asked for: a later wake-up then has nothing to add.
    ScanScope scope = monitor ? monitor->takeScope() : ScanScope::everything();
    if (wholeFolder || monitorIsBlind())
        scope = ScanScope::everything();
    if (scope.isEmpty()) {
        // An earlier wake-up took this one's changes along, and the scan they asked for sees them.
        log().debug("No further changes from the folder monitor");
        return;
    }
    requestScan(scope);
}

void FSWorker::rescanEverythingNext()
{
    if (!pendingScope.whole)
        log().debug("Local changes left unsent: the next scan looks at the whole sync folder");
    pendingScope = ScanScope::everything();
}

int FSWorker::backoffFor(int failures) const
{
    return RetryBackoff::waitSeconds(syncFrequency, kMaxBackoffSeconds, failures);
}

void FSWorker::runServerRound()
{
    int interval = curInterval;
    // A pending request is served at once, unless failed rounds are being waited out.
    if (syncRequested && interval == syncFrequency && failedRounds == 0)
        interval = 1;
    if (wholeSecondsSince(lastSyncTime) <= interval)
        return;

    curInterval = syncFrequency;
    lastSyncTime = monotonicNow();
    const bool ok = steps->doSyncFromServer();
    if (!ok && reloggedOnly.exchange(false) && !reloginRetried) {
        // A round that only had to log in again failed nothing: the real round follows on the next
        // pass. Once in a row: a server that forgets every new login gets the usual back-off.
        reloginRetried = true;
        curInterval = syncFrequency;
        syncRequested = true;
        log().information("Logged in again; the server round follows at once");
        // The scan's changes wait for that round.
        deltaRecords.clear();
        noReadFolders.clear();
        putSyncStatus("Idle");
        return;
    }
    bool sent = false;
    if (ok) {
        failedRounds = 0;
        reloginRetried = false;
        if (deltaRecords.empty() && !changeList.empty()) {
            sent = steps->doSyncToServer();
            steps->doSyncFromServer();
            if (takeUploadRetry()) {
                // What was not sent still differs from the records, so a scan finds it again: after
                // a wait that grows while the uploads keep failing. Changes meanwhile scan at once.
                ++failedUploadSteps;
                const int wait = backoffFor(failedUploadSteps);
                uploadRetryPending = true;
                uploadRetryAt = monotonicNow() + static_cast<Poco::Timestamp::TimeDiff>(wait) * 1000000;
                log().information("Local changes left unsent (" + std::to_string(failedUploadSteps) +
                                  " rounds in a row); scanning again in " + std::to_string(wait) + " seconds");
            } else {
                failedUploadSteps = 0;
                uploadRetryPending = false;
            }
        }
        syncRequested = false;
    } else {
        // Retrying a failing server on every pass helps nobody: wait longer after each failure,
        // unless a step already asked for a longer wait.
        const int failures = ++failedRounds;
        const int wait = backoffFor(failures);
        if (curInterval < wait)
            curInterval = wait;
        log().information("Server round failed (" + std::to_string(failures) + " in a row); next round in " +
                          std::to_string(curInterval.load()) + " seconds");
    }
    if (!changeList.empty() && !sent)
        rescanEverythingNext();
    changeList.clear();
    changeDiskPaths.clear();
    emptiedFolders.clear();
    deltaRecords.clear();
    noReadFolders.clear();
    putSyncStatus("Idle");
}

} // namespace Ombrix::Sync
