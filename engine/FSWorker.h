#pragma once

#include "ActiveThreadContext.h"
#include "ConflictCopyName.h"
#include "DeleteApproval.h"
#include "DeltaApplyStep.h"
#include "DirectoryLister.h"
#include "DownloadArrivals.h"
#include "DownloadCacheIndex.h"
#include "EmptiedFolder.h"
#include "FileState.h"
#include "FilePlacer.h"
#include "FolderCacheActivity.h"
#include "RefreshLockActivity.h"
#include "RetryBackoff.h"
#include "SetAsideItems.h"
#include "SentItem.h"
#include "SimulCallbackBase.h"
#include "SyncCycleSteps.h"
#include "UuidHash.h"

#include <DataSyncRecord.h>
#include <DataSyncStore.h>
#include <FSActivity.h>
#include <FSSyncDB.h>
#include <FSSyncRecord.h>
#include <JoinableThread.h>
#include <NotificationQueue.h>
#include <RecordMap.h>
#include <TemporaryNotes.h>

#include <Poco/ActiveMethod.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <vector>

namespace Ombrix {
class OmbrixConnector;
struct OmbrixRequest;
struct OmbrixReply;
}

namespace Ombrix::Sync {

class FSMonitor;
class FSSimulWorker;

// The sync worker: a long-lived thread that waits on its queue in short steps and on each pass
// decides whether to scan the local folder, run a server round, upload the scan's changes, poll
// the administrator's commands or warn the user. It keeps the status line and the alert queue
// that the rest of the application reads.
//
// The application runner builds it, calls startup once and shutdown once. Other threads only
// queue notifications and set the atomic request members through checkForFSChanges,
// fileChanged and deleteApproved(int).
class FSWorker : public Poco::Runnable, public SimulCallbackBase {
public:
    // Bounds of the round back-off after failed rounds, and of the settings the worker reads.
    static constexpr int kDefaultSyncFrequency = 120;
    static constexpr int kMaxBackoffSeconds = 1800;
    static constexpr int kDefaultMaxThreads = 5;
    static constexpr int kMaxThreadsCap = 16;
    // A self-scan this often when the folder monitor cannot see every folder.
    static constexpr int kBlindMonitorScanSeconds = 300;
    static constexpr int kRmcPollSeconds = 300;
    static constexpr int kUnsyncedCheckSeconds = 21600;
    static constexpr int kConflictNoticeSeconds = 6000;
    static constexpr int kSelfScanDefaultSeconds = 36000;
    static constexpr int kApprovalLifetimeSeconds = DeleteApproval::kLifetimeSeconds;
    static constexpr int kSameAlertQuietSeconds = 3600;
    static constexpr std::size_t kAlertTimesKept = 1000;
    static constexpr int kRequestTimeoutSeconds = 300;
    static constexpr std::int64_t kChunkSize = 10485760;
    // Further delta batches of one folder within one round; the rest follows in the next round.
    static constexpr int kMaxBatchesPerRound = 1000;

    FSWorker(const std::string& syncPath, const std::string& dataPath, std::shared_ptr<FSSyncDB>& syncDB,
             bool myFilesDisabled);
    // Stops what still runs (a scan, the thread when shutdown was not called) before the members go.
    ~FSWorker() override;
    FSWorker(const FSWorker&) = delete;
    FSWorker& operator=(const FSWorker&) = delete;

    // --- life cycle --------------------------------------------------------------------------
    // Takes the settings, logs in and starts the thread and the folder monitor. False, with
    // nothing started, when the server refused the stored login or the device session expired.
    bool startup(RecordList& settings, bool quiet, const std::string& networkFolderName);
    bool shutdown();
    // The first half of shutdown, safe from any thread: raises the stop event and the stop flag
    // and wakes the loop. Running transfers and steps end at their next look at them.
    void requestStop();
    bool isRunning() const;
    void run() override;
    // The loop of run(), in two parts so that a test can drive passes on its own thread: the
    // start of the run, then one pass at a time (false once the stop request has been seen).
    void beginRun();
    bool runPass();

    // --- status line and alerts ------------------------------------------------------------------
    std::string getSyncStatus();
    void putSyncStatus(const std::string& text);
    // Logs the error, raises an alert (at most one per hour for the same text) and stores an
    // activity row of the given type.
    void reportError(const std::string& message, const std::string& path, const std::string& who,
                     FSActivity::Type type);
    // The same, its alert raised whenever asked: for a trouble the caller reports once while it
    // lasts, which may come back within the hour.
    void reportErrorUnlimited(const std::string& message, const std::string& path, FSActivity::Type type);
    Ombrix::System::NotificationQueue& getAlertQueue() { return alertQueue; }
    // The title of every alert: the product name and " Sync".
    static std::string alertTitle();

    // --- requests from other threads ------------------------------------------------------------
    // A server round at the next pass, without waiting out a back-off; checkForFSChanges (the
    // user's "sync now") adds a scan of the folder.
    void requestSync();
    void checkForFSChanges();
    void fileChanged();
    void deleteApproved(int count);
    // The upload step's question before it deletes `count` items on the server. With
    // `belowEmptiedFolder` some of them lie below a folder the scan found emptied (an unmounted
    // disk looks like that): then only the user's approval lets them go.
    bool deleteApproved(unsigned count, bool belowEmptiedFolder = false);
    // The same for the deletions themselves (one key each): the user's approval covers exactly the
    // deletions the question named, and is used once.
    bool deleteApproved(const std::set<std::string>& deletions, bool belowEmptiedFolder);
    // The upload step's question for the change list at hand: counts its deleted records and
    // asks deleteApproved, telling it whether any lies at or below a folder the last scan found
    // emptied.
    bool approveDeletions();
    bool deletesBelowEmptiedFolder() const;

    // --- local work ------------------------------------------------------------------------------
    void restartFolderCheckActivity();
    void checkForUnsynced();
    bool canDeleteDirectory(const std::string& path);
    // Removes the local folders under "Shared with Me" that the server no longer shares, keeping
    // what exists only here as removeServerDeletedFolder does.
    void cleanOldSyncFolders();
    // Removes a local folder that the server deleted, keeping what exists only here (conflict
    // copies, hidden entries, files never synced, changed since they were last synced or with a
    // local change waiting to be sent): the folder stays with them, and an activity row says why.
    // True when the folder is gone.
    bool removeServerDeletedFolder(const std::string& path);
    // An item a clean-up kept, and why it exists only here.
    struct KeptItem {
        std::string path;
        std::string why;
    };

    // --- remote management --------------------------------------------------------------------
    bool isRMCAware();
    void processRMC();

    // --- per-record requests -------------------------------------------------------------------
    // The frame of every request the worker builds itself (HTTP/1.0, 300 s); the connector's one
    // exchange sends it with its session, proxy, cookies and reply caps.
    void setupHTTPProps(Ombrix::OmbrixRequest& request);
    bool doRecheckRecord(const std::string& path);
    // The same through another logged-in connector (a transfer job's own, on the job's thread).
    bool doRecheckRecord(const std::string& path, const std::shared_ptr<Ombrix::OmbrixConnector>& via);
    // `known`: a look at the file taken since its last change (a rename keeps what it shows).
    void updateObjectProps(const std::string& localPath, FSSyncRecordPtr& record, const FileState* known = nullptr);

    // --- requests of the sync API that the cycle does not send ---------------------------------
    // Each is a GET of its own (values encoded, 300 s, replies above 100 MiB refused). A refused
    // status, an oversized reply or no answer clears the logged-in flag, so the cycle logs in again.
    // Asks the server to skip the upload of the record's file.
    bool doSkipUpload(FSSyncRecordPtr record);
    // The server's checksum of the first `length` bytes of the record's file (with `download`:
    // of the file below the lock's upload path).
    bool getCheckSum(FSSyncRecordPtr record, long length, std::string& checksum, bool download);
    // Releases the server's lock of this client; a refusal is only logged.
    bool doUnlock();
    // The background refresh of the server's lock; at most one runs, and shutdown ends it.
    void startRefreshLockActivity();
    void stopRefreshLockActivity();
    bool hasRefreshLockActivity();
    bool doBeginTransaction();
    bool doEndTransaction();
    // Whether the worker thread waits on its queue.
    bool isIdle();
    const std::string& getLockUploadPath() const { return lockUploadPath; }
    void setLockUploadPath(const std::string& path) { lockUploadPath = path; }

    // --- transfer jobs ----------------------------------------------------------------------------
    // The job body of the worker's transfers; the pool runs it on its own threads (startJob of the
    // base runs it alone on POCO's shared pool).
    ActiveThreadContext simulImpl(const ActiveThreadContext& job) override;
    void simulRun(ActiveThreadContext& context) override;
    void downloadOK(ActiveThreadContext& job);
    void downloadFailed(ActiveThreadContext& job);
    void uploadOK(ActiveThreadContext& job);
    void uploadFailed(ActiveThreadContext& job);

    // --- the steps of the cycle -------------------------------------------------------------------
    // The worker's own steps; the run loop calls them through the steps in force.
    bool doSyncFromServer();
    // The upload step with its login check: approval, remote deletes, folders, file uploads, and a
    // new login when the step lost it.
    bool doSyncToServer();
    // The step without the login check; true only when every record was handled and every upload
    // succeeded.
    bool doSendFiles();
    // The remote deletes of the change list, in its order; true when the list was walked to its end.
    bool doDeleteFiles();
    // Whether the last upload step left changes that a later round must send (set by the step,
    // taken by the loop, which then scans again after a wait that grows with each such step).
    bool takeUploadRetry() { return retryUploads.exchange(false); }
    int getFailedUploadSteps() const { return failedUploadSteps; }
    // The steps of a server round: step 1 (one of the two), then per folder the delta, the
    // downloads into the cache and the apply step.
    bool doGetSyncFolderList(bool& flag);
    bool doGetSyncFolderStatusSet(bool& flag);
    // With `emptyDelta`, told whether the reply was accepted but brought nothing to do.
    bool doGetSyncDelta(const std::string& syncFolder, bool& serverOK, bool* emptyDelta = nullptr);
    bool doDownloadFiles(const std::string& syncFolder, bool skipDetect);
    // Files placed ahead by the download step that no apply step took over go back to the cache,
    // each only while it still is exactly as it was placed (what the user touched stays).
    void takeBackPlacedAhead();
    // doEndSync, step 4, is below with the rest of applying the delta.
    bool continueServerSync(const std::string& folder, bool skipDetect, bool& flag);
    // Puts another apply step in place of the worker's own (null restores it). Before startup only.
    void setApplyStep(std::shared_ptr<DeltaApplyStep> step) { applyStep = std::move(step); }
    // The download cache under the data folder, and what it holds.
    std::string cacheFolder() const;
    DownloadCacheIndex& getCacheIndex() { return cacheIndex; }
    // Puts other steps in place of the worker's own (null restores them). Before startup only.
    void setSyncSteps(std::shared_ptr<SyncCycleSteps> steps);

    // --- applying a folder's server delta (the end of its round) ------------------------------
    // Merges the delta into the folder's records (the server wins), carries it into the sync
    // folder (moves, deletions, folders, files from the download cache, conflict copies), saves
    // the records together with the server's status set and empties the folder's cache. An item
    // that cannot be placed is set aside alone with the record it had, and tried again later.
    // False when the records could not be read or saved (or a stop came): then nothing is saved
    // and the next round asks for the same delta again.
    bool doEndSync(const std::string& folder);
    void doEndSyncDeleteFiles(int& removed);
    bool processRecordDelete(FSSyncRecordPtr& record, const std::string& localPath);
    bool processDirectoryRecord(FSSyncRecordPtr& record, const std::string& localPath);
    bool createFilePathIfNeeded(const std::string& path);
    // Replaces the local file with the downloaded one; a file the user changed while it was being
    // placed stays, and the download goes beside it as a conflict copy (`conflicted`).
    // `placed`, when given, gets the look at the file taken right before it was renamed into place
    // (not filled when it could not serve).
    // `targetAbsent`: nothing was at `localPath` when the caller looked; the file then goes in only
    // while the name is still free.
    bool copyToFile(FSSyncRecordPtr& record, const std::string& localPath, bool addActivity, bool& conflicted,
                    FileState* placed = nullptr, bool targetAbsent = false);
    // True when a local file stands in the way of the server's version: with `identical` it
    // already is that version, otherwise both sides changed it. False: nothing local needs
    // keeping and the server's version may replace what is there.
    // `absent`, when given, is set when nothing at all was at `localPath`.
    bool isConflictedFile(FSSyncRecordPtr& record, const std::string& localPath, bool& identical,
                          bool* absent = nullptr);
    // Puts the server's version beside the local file under a new conflict-copy name.
    bool copyToConflictFile(FSSyncRecordPtr& record, const std::string& localPath);
    // Whether the change list holds a pending local change at `path` (byParent: directly in it).
    bool inSendList(const std::string& path, bool byParent);
    // Whether the local file already is the server's version of the record: the version synced
    // last (same item, same update version) and unchanged since. Only then may a download be
    // skipped or a missing download count as done.
    bool holdsServerVersion(const FSSyncRecord& record, const std::string& localPath);
    // Whether the server only moved or renamed the file (or a folder around it) and the local copy
    // at its old place is still the version synced last, so that the apply step moves it.
    bool movesIntoPlace(const FSSyncRecord& record);
    // Whether a delta record is the server version the database recorded for the item (same
    // version, same place): no change to carry out here, whatever became of the local copy since
    // (the scan sends what the user did to it). A folder listed whole again brings such records.
    static bool isRecordedVersion(const FSSyncRecord& record, const FSSyncRecord& stored);
    bool isRecordedVersion(const FSSyncRecord& record);
    // Where the download step leaves the new content of a record.
    std::string cachedCopyPath(const FSSyncRecord& record) const;
    // The status texts and peer of the delta reply, as the merge and the save need them.
    void setDeltaStatus(const std::string& local, const std::string& remote, const std::string& peer);
    // What the last upload step created or uploaded (server paths with "/"), and for files what
    // exactly went up.
    void addSentPath(const std::string& path);
    void addSentFile(const std::string& path, const SentItem& item);
    std::set<std::string> getSentPaths();

    // --- state the steps read and move --------------------------------------------------------
    bool isServerReached() const { return serverReached.load(); }
    void setServerReached(bool reached) { serverReached = reached; }
    bool isFirstScanPending() const { return firstScanPending.load(); }
    void setFirstScanPending(bool pending) { firstScanPending = pending; }
    bool isLoggedIn() const { return loggedIn.load(); }
    void setLoggedIn(bool value) { loggedIn = value; }
    int getCurInterval() const { return curInterval.load(); }
    void setCurInterval(int seconds) { curInterval = seconds; }
    int getSyncFrequency() const { return syncFrequency; }
    bool isSyncRequested() const { return syncRequested.load(); }
    bool isScanRequested() const { return scanRequested.load(); }
    // What the next scan is to look at (worker thread), and what the last one started was given.
    const ScanScope& getPendingScanScope() const { return pendingScope; }
    const ScanScope& getLastScanScope() const { return lastScanScope; }
    int getFailedRounds() const { return failedRounds.load(); }
    std::vector<Ombrix::DataSync::DataSyncRecordPtr>& getChangeList() { return changeList; }
    std::vector<Ombrix::DataSync::DataSyncRecordPtr>& getDeltaRecords() { return deltaRecords; }
    std::set<std::string>& getNoReadFolders() { return noReadFolders; }
    // The folders the last scan found emptied (kept with the change list it belongs to).
    std::vector<EmptiedFolder>& getEmptiedFolders() { return emptiedFolders; }
    std::shared_ptr<Ombrix::OmbrixConnector> getConnector() const { return connector; }
    const std::string& getRemoteStatus() const { return remoteStatus; }
    const std::string& getRemoteFullStatus() const { return remoteFullStatus; }
    const std::string& getLocalStatus() const { return localStatus; }
    const std::string& getRemotePeer() const { return remotePeer; }
    const std::vector<std::pair<std::string, bool>>& getSyncFolders() const { return syncFolders; }
    const RecordList& getSettings() const { return settings; }
    int getMaxThreads() const { return maxThreads; }
    int getTotalSecsWithoutScan() const { return totalSecsWithoutScan; }
    int getDeleteApprovalPct() const { return deleteApprovalPct; }
    bool getCheckModTime() const { return checkModTime; }
    bool getRemoveUnshared() const { return removeUnshared; }
    bool getIgnoreFileChanges() const { return ignoreFileChanges; }
    bool getSkipDeleteApproval() const { return skipDeleteApproval; }
    bool isScanRunning();
    bool hasScan() const { return folderCheck != nullptr; }
    Poco::Event& getStopEvent() { return stopEvent; }
    const std::atomic<bool>& getStopFlag() const { return stopRequested; }
    Poco::NotificationQueue& getQueue() { return queue; }
    const std::string& getSyncPath() const { return syncPath; }
    std::shared_ptr<FSMonitor> getMonitor() const { return monitor; }

    // --- seams for tests --------------------------------------------------------------------------
    // Longest wait on the queue per pass (5000 ms).
    void setPassWait(long milliseconds) { passWaitMs = milliseconds; }
    // How the worker lists folders (unsynced check, clean-ups, delete test).
    void setLister(DirectoryListerPtr newLister) { lister = std::move(newLister); }
    // Whether to build and start the folder monitor in startup (tests of the loop do without).
    void setMonitorEnabled(bool enabled) { monitorEnabled = enabled; }
    // Whether startup starts the thread; without it the caller drives beginRun and runPass.
    void setThreadEnabled(bool enabled) { threadEnabled = enabled; }
    // The pause of the lock refresher between its looks at the stop flag (2 s).
    void setRefreshLockPause(std::chrono::milliseconds pause) { refreshLockPause = pause; }

private:
    class OwnSteps;

    std::string setting(const std::string& key) const;
    bool hasSetting(const std::string& key) const;
    void readSettings(RecordList& settingsList, const std::string& networkFolder);
    // Logs in with the worker's connector and reports a refused login; the outcome of startup.
    enum class LoginOutcome { Ok, Refused, SessionExpired, NoAnswer };
    LoginOutcome login();
    // Server round helpers: the rounds of one folder, one exchange of steps 2 to 4, the request
    // of step 1, the access check of a network-folder item, the upload step's sent paths.
    bool syncFolderRounds(const std::string& folder, bool skipDetect, bool& flag);
    bool serverRoundSteps(const std::string& folder, bool skipDetect, bool& flag, const std::string& status);
    bool requestSyncFolders(const std::string& operation, const std::string& target,
                            const std::vector<std::string>& paths, const std::string& emptyMessage, bool& flag);
    // Takes the records of the stored shared folders that the server's list `listed` no longer
    // names, before the list drops them (unsharedRecords).
    void keepUnsharedRecords(const RecordList& listed);
    bool checkAccess(FSSyncRecord& record, const std::string& serverPath, bool& walkOk);
    // Whether the upload step just sent this path (for a file: with this size and time).
    bool wasJustSent(const std::string& serverPath, Poco::Int64 size, Poco::Int64 modified);
    static std::string sentKeyOf(const std::string& path);
    void stopScan(bool logSteps);
    void takeScanResults();
    // A scan of `scope` at the next chance (joined to what is asked already).
    void requestScan(const ScanScope& scope);
    // A change notification: the folders the monitor saw change, or everything when asked for the
    // whole folder, when there is no monitor to ask or when it cannot see every folder.
    void noteFolderChanges(bool wholeFolder);
    // Changes the scan found will not reach the server as they are: the next scan looks at
    // everything, as the found ones lie in folders that no later change need touch.
    void rescanEverythingNext();
    void runServerRound();
    int backoffFor(int failures) const;
    int selfScanLimit(bool monitorBlind) const;
    bool monitorIsBlind() const;
    // An engine notice, at most once an hour for the same text.
    void postLimitedAlert(const std::string& message);
    // Whole seconds from a monotonic time of the clock until now (never negative).
    long long wholeSecondsSince(Poco::Timestamp::TimeVal then) const;
    static Poco::Timestamp::TimeVal monotonicNow();
    void postAlert(const std::string& message, const std::string& extra, bool flag,
                   Ombrix::System::NotificationQueue::Kind kind = Ombrix::System::NotificationQueue::Kind::Notice);
    // Names of a folder; false when it could not be listed whole.
    bool listFolder(const std::string& path, std::vector<std::string>& names);
    // Clean-up helpers. What was last synced at a local path (relative to the sync folder); none:
    // never synced.
    using SyncedRecordOf = std::function<FSSyncRecordPtr(const std::string& localFullPath)>;
    // Removes the folder at `path` with everything in it that exists elsewhere too; what exists
    // only here stays, the folder with it, and an activity row opening with `kept` says why
    // (when `tell`; the log always does). True when the folder is gone.
    bool removeFolderKeepingLocalOnly(const std::string& path, const std::string& kept, const SyncedRecordOf& synced,
                                      bool tell = true);
    // Removes everything below `path` that may go; false when something stayed.
    bool removeTree(const std::string& path, const SyncedRecordOf& synced, std::vector<KeptItem>& kept);
    // Why the entry `name` at `fullPath` exists only here; empty when it may go.
    std::string whyOnlyHere(const std::string& name, const std::string& fullPath, bool isFolder,
                            const SyncedRecordOf& synced);
    // The same for a file whose last synced record is `last` (none: never synced).
    std::string whyOnlyHere(const FSSyncRecordPtr& last, const std::string& localFullPath,
                            const std::string& localPath);
    std::string relativeToSyncPath(const std::string& fullPath) const;
    // Applying a delta: the records of the delta as the sync database knew them before the merge
    // (by id), the unchanged test against them, and the moves the server made.
    bool unusableDeltaRecord(const Ombrix::DataSync::DataSyncRecordPtr& entry, std::string& why) const;
    void keepLastSynced(const Ombrix::DataSync::DataSyncStore& store);
    // What was last synced at the record's local path, after the moves this round made there (an
    // item whose record now names that path, or the one that was synced there and is still there).
    FSSyncRecordPtr lastSyncedRecord(const FSSyncRecord& record);
    bool unchangedSinceSync(const FSSyncRecord& lastSynced, const std::string& localPath);
    void moveRenamedItems();
    // Where a local path (relative to the sync folder) synced before this round lies after its moves.
    std::string whereNow(const std::string& localFullPath) const;
    // Why a local file must stay as it is (empty: it is the version last synced and no local change
    // of it is pending, so the server's change may replace or delete it).
    std::string whyKeepLocalFile(const FSSyncRecord& record, const std::string& localPath);
    // The downloaded copy placed at `target`. Replacing, `stillReplaceable` is asked right before
    // the target goes; `outcome` tells a target that exists or changed from a failure.
    bool placeFromCache(FSSyncRecord& record, const std::string& target, bool replace, std::string& error,
                        FilePlacer::Outcome& outcome, const FilePlacer::TargetCheck& stillReplaceable = {},
                        FileState* placed = nullptr);
    // Whether the file of `record` may be placed ahead of the apply step at all: a new file of
    // the delta with a name, while nothing was just sent.
    bool mayGoAhead(const FSSyncRecord& record);
    // Whether its download may go straight into the sync folder: besides, its size known, no
    // attribute to set and its time to the second (what the download itself gives the file).
    bool goesStraightIn(const FSSyncRecord& record);
    // Places the arrived file of `record` ahead of the apply step when it is a new file for a free
    // name; false (nothing changed) leaves it to the apply step.
    bool placeAhead(const FSSyncRecordPtr& record);
    // The file of `record` is at `localPath`, placed ahead looking as `state`: the apply step
    // takes it over (or a round that ends first takes it back).
    void notePlacedAhead(FSSyncRecordPtr record, const std::string& localPath, const FileState& state);
    // Takes the arrivals told since the last call: files that went straight into the sync folder
    // are noted as placed ahead at once; those in the cache wait in `arrived` and are placed one
    // by one while every transfer of `pool` (when given) runs, the rest left for the next turn
    // (or for the apply step). `waiting`: the records that may be placed ahead (null: an item
    // that comes twice).
    void placeArrivals(std::unordered_map<Poco::UUID, FSSyncRecordPtr, UuidHash>& waiting,
                       std::deque<Poco::UUID>& arrived, FSSimulWorker* pool);
    void addDownloadActivity(const FSSyncRecord& record);
    // Carries one record of the delta into the sync folder; false, with the reason, when it could not.
    bool placeDeltaItem(const FSSyncRecordPtr& record, bool addActivity, int& changed, int& conflicts,
                        std::string& why);
    // The items set aside earlier that are due again, and the records of this delta that could not
    // be read, joined to the folder's delta; the folders with items due, joined to the round.
    void takeUpSetAside(const std::string& folder, const class SyncDeltaReply& delta);
    void addSetAsideFolders();
    // Notes an item set aside for the first time; the notes go to the user (an error entry with its
    // path, and an alert) once the folder's round has cleared the errors of the last one.
    void noteSetAside(const std::string& path, const std::string& why);
    void reportSetAside();
    // The folders holding items set aside are kept in the sync database: after a restart, which
    // forgets the items themselves, those folders are listed whole again. The row that lists
    // them, saved with the records and the status set that set them aside (none when the stored
    // list is the same already).
    std::vector<FSSyncDB::ConfigRow> setAsideFolderRows(const std::vector<std::string>& folders);
    void relistSetAsideFolders();
    // Takes the entry of a path the upload step sent, when the echo matches it (for a file: the
    // same size and the time the upload gave it); false leaves it.
    bool takeSent(const std::string& key, int type, Poco::Int64 size, Poco::Int64 modified, SentItem& item);
    // Stores in the echo's record what was sent (a file named without details: as it lies on disk).
    void recordSentProps(const std::string& localPath, FSSyncRecordPtr& record, const SentItem& sent);
    // Upload step helpers: whether deletions need asking at all; the key of one deletion; what the
    // server holds of a locally deleted item; one folder creation; the upload job of one file.
    bool deletionNeedsApproval(unsigned count, bool belowEmptiedFolder);
    static std::string deletionKey(const FSSyncRecord& record);
    enum class RemoteDeleteCheck { Send, Gone, Hold };
    RemoteDeleteCheck checkRemoteDelete(const FSSyncRecord& record,
                                        const std::map<Poco::UUID, Poco::Int64>& deletedVersions,
                                        std::map<std::string, RecordList>& listings, std::string& why);
    bool listRemoteFolder(const std::string& folder, std::map<std::string, RecordList>& listings);
    bool createServerFolder(const FSSyncRecord& record);
    // The GET of a request the cycle does not send, with the checks those requests share.
    enum class OwnGetResult { Ok, NotSent, Refused, NoAnswer };
    OwnGetResult sendOwnGet(const std::string& operation, const std::string& target, const std::string& recordName,
                            Ombrix::OmbrixReply& reply);
    // A server path as the sync API's requests carry it.
    std::string requestPath(const std::string& serverPath) const;
    // The local folder that holds a record's item (the sync folder for a top-level item).
    std::string localFolderOf(const FSSyncRecord& record) const;

    Ombrix::JoinableThread thread;
    Poco::Event readyEvent;
    Poco::NotificationQueue queue;
    // Manual reset: once shutdown sets it, every running chunked upload sees it, not just one.
    Poco::Event stopEvent{Poco::Event::EVENT_MANUALRESET};
    std::atomic<bool> stopRequested{false};
    std::string syncPath;
    std::string dataPath;
    std::string watchPath;
    std::unique_ptr<FolderCacheActivity> folderCheck;
    // Only the worker thread starts one and the thread of shutdown ends it: the lock keeps them apart.
    std::mutex lockRefresherMutex;
    std::unique_ptr<RefreshLockActivity> lockRefresher;
    std::shared_ptr<FSSyncDB> syncDB;
    // From startup to shutdown the hidden names made in the sync folder are noted in syncDB.
    std::unique_ptr<TemporaryNotes::Attachment> temporaryNotes;
    // The worker's timers, on the clock's monotonic time (microseconds): setting the wall clock
    // back or forward neither stalls nor hurries them. lastScanTime: the last scan of the whole folder.
    Poco::Timestamp::TimeVal lastScanTime = 0;
    Poco::Timestamp::TimeVal lastSyncTime = 0;
    Poco::Timestamp::TimeVal lastRmcTime = 0;
    Poco::Timestamp::TimeVal lastConflictNotice = 0;
    Poco::Timestamp::TimeVal lastUnsyncedCheck = 0;
    std::shared_ptr<Ombrix::OmbrixConnector> connector;
    std::vector<Ombrix::DataSync::DataSyncRecordPtr> changeList;
    // Where the changed files whose names the disk spells in another normal form really are (by
    // localFullPath): the records hold the composed names, the disk may not.
    std::map<std::string, std::string> changeDiskPaths;
    // Where the file of a server lock is uploaded (the checksum of a download is asked below it).
    std::string lockUploadPath;
    std::string remoteStatus;
    std::string remoteFullStatus;
    std::string remotePeer;
    std::string localStatus;
    std::atomic<bool> loggedIn{false};
    std::vector<Ombrix::DataSync::DataSyncRecordPtr> deltaRecords;
    std::vector<std::pair<std::string, bool>> syncFolders;
    std::set<std::string> noReadFolders;
    std::vector<EmptiedFolder> emptiedFolders;
    std::mutex sentPathsMutex;
    std::map<std::string, SentItem> sentPaths;
    std::string clientId;
    std::string friendlyName;
    std::shared_ptr<FSMonitor> monitor;
    std::atomic<bool> scanRequested{false};
    // Worker thread only: what the requested scan looks at (the whole folder until a first scan
    // has looked at it), cleared only when a scan starts with it; and what the last scan was given.
    ScanScope pendingScope = ScanScope::everything();
    ScanScope lastScanScope;
    // What the process held after it last gave freed memory back to the system.
    std::size_t residentAfterRelease = 0;
    std::atomic<bool> syncRequested{false};
    RecordList settings;
    std::atomic<bool> serverReached{false};
    std::atomic<bool> firstScanPending{false};
    bool quiet = false;
    std::atomic<int> curInterval{kDefaultSyncFrequency};
    bool removeUnshared = false;
    // The records of the shared folders the last folder list no longer names, taken before the
    // list dropped them: what the clean-up of unshared folders knows to exist elsewhere too.
    std::map<std::string, FSSyncRecordPtr> unsharedRecords;
    // The folders whose kept items the clean-up of unshared folders already told of in this run.
    std::set<std::string> unsharedKeptTold;
    int syncFrequency = kDefaultSyncFrequency;
    // The question about a mass deletion on the server and the user's answer.
    DeleteApproval deleteApproval;
    bool ignoreFileChanges = false;
    Ombrix::System::NotificationQueue alertQueue;
    std::string statusText = "DidarEdaz";
    Poco::Mutex statusMutex;
    bool checkModTime = false;
    std::string networkFolderName;
    bool myFilesDisabled;
    bool skipDeleteApproval = false;
    int maxThreads = 0;
    int totalSecsWithoutScan = -1;
    int deleteApprovalPct = 10;

    // Beyond the table of members: the round back-off, the alert limiter and the test seams.
    std::atomic<int> failedRounds{0};
    // The last server round did nothing but log in again (set by the round, taken by the loop);
    // the loop already ran the next round at once for such a round, with no good round since.
    std::atomic<bool> reloggedOnly{false};
    // A step of the round heard from the server that it no longer knows the login.
    bool sessionGone = false;
    bool reloginRetried = false;
    std::mutex alertTimesMutex;
    std::map<std::string, Poco::Timestamp::TimeVal> lastAlertTimes;
    std::shared_ptr<SyncCycleSteps> steps;
    long passWaitMs = 5000;
    DirectoryListerPtr lister;
    bool monitorEnabled = true;
    bool threadEnabled = true;
    std::chrono::milliseconds refreshLockPause = RefreshLockActivity::kPause;
    std::atomic<bool> shutdownDone{false};
    bool monitorWasBlind = false;
    std::string monitorBlindReason;
    std::string lastLoginError;
    std::shared_ptr<DeltaApplyStep> applyStep;
    DownloadCacheIndex cacheIndex;
    std::map<Poco::UUID, FSSyncRecordPtr> lastSynced;
    // Set for the length of one step when the sync database held no record as it began (a first
    // sync): nothing was synced before, so no item looks itself up. Should a record appear
    // meanwhile, the item is only taken for unsynced: fetched, or kept beside the server's version.
    bool noRecordsSynced = false;
    // The folders of the sync folder the apply step made or found: its files check each once.
    std::unordered_set<std::string> foldersPlaced;
    // A first sync carries each new file into the sync folder as soon as its download is complete,
    // while the others still download ("placed ahead", with the apply step's own checks); the
    // apply step then takes each over in its turn and writes its activity and record.
    // The record, not its two paths: a first sync of 100,000 files holds one of these per file
    // until its apply step.
    struct PlacedAhead {
        FSSyncRecordPtr record;
        FileState state;
    };
    bool placingAhead = false;
    std::unordered_map<Poco::UUID, PlacedAhead, UuidHash> placedAhead;
    std::unordered_set<std::string> foldersAhead;
    DownloadArrivals arrivals;
    // The local moves this round made, in order (from, to; relative to the sync folder).
    std::vector<std::pair<std::string, std::string>> localMoves;
    // The upload step: its quota alert went out; it left work for a later round; such steps in a row.
    std::atomic<bool> quotaAlerted{false};
    std::atomic<bool> retryUploads{false};
    int failedUploadSteps = 0;
    // The files whose upload failed on their own (by local path): each waits out its own back-off
    // while the others go.
    RetryBackoff uploadBackoff;
    // What the delta's apply step could not carry out, tried again later on its own.
    SetAsideItems setAside;
    // While one delta item is placed, reportError keeps its message here for the item's own report
    // instead of alerting (an item tried again must not alert again).
    std::atomic<bool> capturingItemError{false};
    std::string itemError;
    std::vector<std::pair<std::string, std::string>> setAsideNotes;
    // The sync folders whose changes the server last sent in a reply too large to read, reported
    // once until a reply of theirs is read again.
    std::set<std::string> tooLargeDeltas;
    // The download step's failed jobs, and those the server refused for the file alone.
    std::atomic<int> downloadsFailed{0};
    std::atomic<int> downloadsRefused{0};
    // When the loop scans again for what the last upload steps left.
    bool uploadRetryPending = false;
    Poco::Timestamp::TimeVal uploadRetryAt = 0;
};

// The name's ASCII letters and digits, in their order (for conflict-copy names).
std::string getValidFriendlyName(const std::string& name);
// The local time now in the form conflict-copy names carry ("%Y-%m-%d-%H-%M-%S").
std::string conflictCopyTimeNow();
// Deepest local path first (descending byte order): an item comes before its folder.
bool sortDirsByDeepestFirst(const Ombrix::DataSync::DataSyncRecordPtr& a, const Ombrix::DataSync::DataSyncRecordPtr& b);
// Shallowest local path first (ascending byte order): a folder comes before everything in it.
bool sortDirsByShallowFirst(const Ombrix::DataSync::DataSyncRecordPtr& a, const Ombrix::DataSync::DataSyncRecordPtr& b);

} // namespace Ombrix::Sync

// Rounds half away from zero, except that everything from 0 to 1 gives 1.
int myround(double x);
