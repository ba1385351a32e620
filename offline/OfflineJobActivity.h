#pragma once

#include "FOOfflineDB.h"
#include "FOOfflineEntry.h"
#include "FOOfflineJobData.h"
#include "FolderJobState.h"
#include "JobLocalTree.h"
#include "OfflineJobRun.h"

#include <ActiveThreadContext.h>
#include <SimulCallbackBase.h>
#include <UiEventType.h>
#include <RecordMap.h>

#include <Poco/Event.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

class FSSimulWorker;

// One run of one folder job: logs in with a connector of its own, passes the server's checks,
// makes sure both base folders exist, lists the server folder and downloads (two-way and copy
// jobs), scans the local folder and uploads (two-way and backup jobs), records the run in the job
// database, reports a backup to the server and posts a completion notice.
//
// The scheduler starts it on the shared pool; while it runs it keeps itself alive, so a
// scheduler that gave up waiting for it can let it go. Transfers run on a transfer pool of the
// phase, whose threads call the transfer callbacks.
class OfflineJobActivity : public SimulCallbackBase,
                           public OfflineJobRun,
                           public Poco::Runnable,
                           public std::enable_shared_from_this<OfflineJobActivity> {
public:
    // How the run ended, for the scheduler's log and for tests.
    enum class Outcome {
        NotEnded,
        Completed,
        Stopped,          // killJob
        LoginRefused,     // bad login, second factor or device code wanted
        SessionExpired,   // device session expired
        Unreachable,      // the login found no server
        ServerRefused,    // status unreadable, or the administrator disabled the kind of job
        BaseFolderFailed, // server folder missing, or the local folder cannot be made or is gone
        Failed,           // an exception ended it
    };

    OfflineJobActivity(const RecordList& settings, const FOOfflineJobData& job, std::shared_ptr<FOOfflineDB> offlineDB,
                       bool runByHand);
    ~OfflineJobActivity() override;

    // OfflineJobRun
    void start() override;
    bool isRunning() const override;
    bool isFinished() const override { return finished.load(); }
    void killJob() override;
    bool waitForEnd(std::chrono::milliseconds limit) override;
    void setJobState(std::shared_ptr<FolderJobState> state) override;

    // The run itself, on the calling thread (start runs it on the shared pool).
    void run() override;

    // The transfer body, run on a transfer pool's thread.
    ActiveThreadContext simulImpl(const ActiveThreadContext& job) override;

    Outcome outcome() const { return outcomeValue.load(); }
    int downloads() const { return downloadCount.load(); }
    int uploads() const { return uploadCount.load(); }
    int foundOnServer() const { return foundOnServerCount.load(); }
    int conflicts() const { return conflictCount.load(); }
    int deletes() const { return deleteCount.load(); }
    // The completion notice, as posted (empty when none was).
    std::string completionNotice() const;

    // Every time-out of the run's connectors (tests shorten them); zero: their own.
    void setTimeoutOverride(std::chrono::milliseconds timeout) { timeoutOverride = timeout; }
    // How the run reads local folders (tests make some fail); null: the file system's own.
    void setLister(DirectoryListerPtr lister);

    // Steps of the run; public so that each can be exercised on its own.
    bool login();
    bool checkServerStatus();
    bool createRemoteBaseFolder();
    void addBackupRecord(int uploads);
    bool remoteExists(const std::string& folder, const std::string& name, Poco::Int64 size, Poco::Int64 modified);

    void getRemoteFileList(const std::string& folder);
    void removeMissingRemoteFiles(const std::string& folder, RecordList& entries);
    void deleteEntry(FOOfflineEntryPtr& entry);
    void downloadFiles();
    void processRemoteFolder(RecordMap& entry);
    void processRemoteFile(RecordMap& entry, FSSimulWorker* pool);
    void downloadOK(ActiveThreadContext& job);
    void downloadFailed(ActiveThreadContext& job);

    void loadChangedList(const std::string& root);
    bool checkIfUTF8PathExists(std::multimap<std::string, std::string>& byParent, const std::string& parent,
                               const std::string& name);
    // Size, file time and (with "checkcrc") checksum of the file at `diskPath` into the entry.
    void updateObjectProps(const std::string& diskPath, FOOfflineEntry& entry);
    void uploadFiles();
    // Makes the server folder and every missing folder above it but the first; false with the
    // activity's text in `failure` when one cannot be made.
    bool createFolderRecursive(const std::string& serverPath, std::string& failure);
    void uploadOK(ActiveThreadContext& job);
    void uploadFailed(ActiveThreadContext& job);

    const std::vector<FOOfflineEntryPtr>& getUploadList() const { return uploadList; }
    const std::map<std::string, RecordList>& getRemoteListing() const { return remoteListing; }

private:
    // What the run's thread knows of one transfer beyond what the pool carries.
    struct Transfer {
        FOOfflineEntry entry;
        bool conflict = false;     // the server's copy goes beside the local file
        bool foundOnServer = false;
        // The local file the download may replace, as the job recorded it; none: the name was
        // free, and a file found there at the end is the user's.
        std::optional<FOOfflineEntry> replaces;
    };
    // Moves a finished download from its hidden name to its file, or beside it as a conflict copy
    // when the file is not as the job judged it (the user edited or made it meanwhile); the text of
    // the failure, empty when it went.
    std::string placeDownload(const ActiveThreadContext& job, Transfer& transfer);

    // A local file as one look saw it. A judgement of the file (the same as the server's, or not)
    // holds only while a later look sees the same size and time, to the nanosecond.
    struct FileLook {
        Poco::Int64 size = 0;
        std::int64_t nanoseconds = 0; // the file's time as the file system keeps it
        Poco::Int64 modified = 0;     // the same time as a UTC time value
        std::string fileMod;          // and as the text recorded for it
        bool sameFile(const FileLook& other) const { return size == other.size && nanoseconds == other.nanoseconds; }
    };
    // How the file at `diskPath` stands now; none when it cannot be examined.
    static std::optional<FileLook> lookAt(const std::string& diskPath);
    // Whether the file is still as `before` saw it, so that what was judged of it holds; logged
    // when it is not (the next run judges the edit).
    static bool stillAsLooked(const std::string& diskPath, const FileLook& before);

    // How a local file the job has no record of stands to the server's file of its name.
    struct Pairing {
        // Changing: the file was edited while compared; the next run compares the edit.
        enum class Verdict { Same, Different, Unknown, Changing };
        Verdict verdict = Verdict::Unknown;
        std::string serverCRC; // the server file's checksum of our own kind, when its bytes were read
        FileLook compared;     // the local file as it was compared: what a pairing found the same records
        std::string localCRC;
    };

    // A listing entry's "fullsize" ("," between thousands); 0 when unreadable.
    static Poco::Int64 listedSize(const RecordMap& entry);
    // A listing entry's "modifiedepoch" as a UTC time value.
    static Poco::Int64 listedTime(const RecordMap& entry);
    // The first pairing of a local file with the server's file (`serverFile`, a listing entry) in
    // both phases: the same only when the contents match, by the server's checksum where it gives
    // ours, else by reading the server's file into a temporary name beside the local one. Any
    // verdict holds only while the local file is still the one compared.
    Pairing pairWithServer(const RecordMap& serverFile, const std::string& diskPath);
    // The comparison itself, of the local file whose size `pairing` holds.
    Pairing::Verdict compareWithServer(const RecordMap& serverFile, const std::string& diskPath, Pairing& pairing);
    // Records a local file found to be the server's file, as it was compared: nothing is transferred.
    void recordPaired(FOOfflineEntry entry, const Pairing& pairing, const RecordMap& serverFile);
    // The server's checksum of the file at `serverPath`, when it gives one.
    bool serverChecksum(const std::string& serverPath, Poco::Int64 size, std::string& checksum);
    // The listed file (not folder) named `name` in the server folder, or null.
    RecordMap listedFile(const std::string& folder, const std::string& name) const;
    bool stopped() const { return cancelFlag.load(); }
    std::string setting(const std::string& key) const;
    void addActivity(int type, const std::string& message, const std::string& path, const std::string& who);
    void runSteps();
    void bookkeeping();
    // The run cannot do its work: the outcome, the log line, and the activity and notice only
    // when the user has not been told of this already (or asked for this run).
    void cannotRun(Outcome outcome, const std::string& message, const std::string& path, uiEventType tell);
    // An item the run leaves alone (a link, something it cannot read): one activity while it stays so.
    void reportItem(int type, const std::string& message, const std::string& key);
    // Why the run leaves a local item alone, for its activity; empty when it does not.
    static std::string leftAlone(JobLocalTree::Kind kind);
    // The job database's key of a server path: the job's folder and the path below the server
    // folder, in normal form C. Throws std::out_of_range for a path shorter than the server folder.
    std::string localPathOf(const std::string& serverPath) const;
    // A key's path below the job's folder ("" for the folder itself).
    std::string relativeOf(const std::string& key) const;
    // The key of an item found on disk.
    std::string keyOfDisk(const std::string& diskPath) const;
    // A hidden name beside `diskTarget`, used by nothing else, for a download on its way there.
    std::string temporaryBeside(const std::string& diskTarget) const;
    // The run made folders up to `diskPath`: the listings above it are out of date.
    void forgetListingsAbove(const std::string& diskPath);
    // The entry's name when its path is its folder's path plus that name under `folder`, the name
    // is safe and its local path lies inside the job's folder; otherwise empty (and an activity).
    bool confined(const RecordMap& entry, const std::string& folder, std::string& local);
    std::unique_ptr<FSSimulWorker> makePool(int threads);
    void rememberTransfer(const std::string& key, const Transfer& transfer);
    Transfer takeTransfer(const std::string& key);
    void writeEntry(const FOOfflineEntry& entry);
    // Whether this run may carry out its deletions on the server: a mass deletion (by the sync
    // folder's rule) waits for the user, who is asked once per batch and whose Yes lets it go.
    bool serverDeletesAllowed();
    // Whether the server path is, or lies below, a folder whose listing failed in this run.
    bool belowUnlisted(const std::string& serverPath) const;
    // Whether everything the server folder holds, at any depth, is recorded by the job as the
    // server has it (false when the folder's contents were not listed).
    bool serverFolderAsRecorded(const std::string& serverFolder);
    // One deletion on the server, as the question names it: the server path and the version.
    static std::string deletionKey(const RecordMap& entry);
    // A recorded local item, found at `diskPath`, still as the job left it (not created or edited
    // since).
    bool unchangedSinceRecorded(const FOOfflineEntry& entry, const std::string& diskPath);
    // Whether the server's file is the version the job recorded before the user deleted it here:
    // only then may the deletion be carried out on the server.
    bool serverHasRecordedVersion(const FOOfflineEntry& row, Poco::Int64 remoteSize, Poco::Int64 remoteModified) const;

    // Life cycle.
    std::atomic<bool> finished{false};
    std::atomic<bool> running{false};
    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;
    std::shared_ptr<OfflineJobActivity> keepAlive; // set while the body runs on the pool
    std::atomic<Outcome> outcomeValue{Outcome::NotEnded};

    RecordList settings;
    FOOfflineJobData job;
    std::shared_ptr<FolderJobState> state = std::make_shared<FolderJobState>();
    std::unique_ptr<JobLocalTree> tree;
    std::map<std::string, RecordList> remoteListing;
    std::unique_ptr<Ombrix::OmbrixConnector> connector;
    int remoteItemCount = 0;
    std::shared_ptr<FOOfflineDB> offlineDB;
    std::vector<FOOfflineEntryPtr> uploadList;
    std::vector<std::string> deletedRemoteFolders;
    std::vector<std::string> unlistedFolders; // server folders whose listing failed in this run
    std::atomic<int> downloadCount{0};
    std::atomic<int> uploadCount{0};
    std::atomic<int> foundOnServerCount{0};
    std::atomic<int> conflictCount{0};
    std::atomic<int> deleteCount{0};
    bool runByHand;
    RecordList serverStatus;
    std::vector<std::string> bannedExtensions;
    std::string progressPrefix;
    std::string skipRegex;
    std::string disableDotDot;
    std::string uploadRestrictions;
    int maxThreads = 1;
    bool scanRemote = true;
    bool checkModTime = false;
    bool checkCRC = false;
    // Manual reset: a chunked upload tests it before every piece, and a test must not consume it.
    Poco::Event cancelEvent{Poco::Event::EVENT_MANUALRESET};
    std::atomic<bool> cancelFlag{false};
    std::set<std::string> excludePaths;
    std::chrono::milliseconds timeoutOverride{0};
    int serverDeletesAllowedState = -1; // -1 not decided yet, 0 no, 1 yes
    // Cleared once the server's checksums turn out useless for this run (refused, or of another kind).
    bool askServerChecksums = true;

    std::mutex transferMutex;
    std::map<std::string, Transfer> transfers; // by local target
    mutable std::mutex noticeMutex;
    std::string notice;
};

} // namespace Ombrix::Sync
