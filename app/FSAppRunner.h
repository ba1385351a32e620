#pragma once

#include "FSAppSettings.h"
#include "SecretStore.h"

#include "FOOfflineDB.h"
#include "FOOfflineFilesManager.h"
#include "FOOfflineJobData.h"
#include "FSSyncDB.h"
#include "FSWorker.h"
#include "NotificationQueue.h"
#include "RecordMap.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// The one object that holds the running client together below the user interface: the two
// databases, the sync worker and the job scheduler, the settings and the stored login, the
// sync folder, and the resets and the remote wipe.
//
// Built, started, stopped and destroyed on the main thread. The local endpoint's request
// threads and the quick-edit worker call its readers (getSettings, getSyncFolder,
// getNetworkFolderName, getServerURL, checkForFSChanges, fileChanged, the status and the alerts)
// at any time, also while startup, shutdown or changeSyncFolder run: the worker, the scheduler
// and the sync folder are swapped under a lock, and each reader works on its own copy.
class FSAppRunner {
public:
    struct Options {
        // Null: the desktop's Secret Service.
        std::shared_ptr<SecretStore> secrets;
        // Empty: "syncclientconfig.xml" in the user's home folder.
        std::string configFilePath;
        // Handed to every job scheduler the runner builds.
        FOOfflineFilesManager::Options schedulerOptions;
        // Applied to every sync worker before its start (tests shorten its waits here).
        std::function<void(FSWorker&)> prepareWorker;
    };

    // Sets up logging, reads the settings file, makes sure the sync folder exists and opens both
    // databases; throws Ombrix::Exception when the sync folder cannot be made or a database
    // cannot be opened. Starts no thread.
    FSAppRunner(const std::string& appPath, const std::string& dataDirectory, const std::string& syncFolder,
                const std::string& logLevel);
    FSAppRunner(const std::string& appPath, const std::string& dataDirectory, const std::string& syncFolder,
                const std::string& logLevel, Options options);
    virtual ~FSAppRunner();
    FSAppRunner(const FSAppRunner&) = delete;
    FSAppRunner& operator=(const FSAppRunner&) = delete;

    // --- start and stop ----------------------------------------------------------------------
    // Stops what runs, then starts the sync worker and the job scheduler as far as the stored
    // state allows. Always true.
    bool startup();
    // Stops the sync worker, then the scheduler. Always true; harmless when nothing runs. A job
    // run that does not stop within the scheduler's wait is kept in view: what would touch its
    // files or its job's records waits for it, and is left undone (reported) while it still runs:
    // the reset's removal of the jobs, the wipe of the job folders, the sync folder move and an
    // account change.
    bool shutdown();

    // Shown to the user once, as a desktop notice, at the next startup (the desktop listens only
    // from then on): a damaged file the client had to replace, say.
    void noticeAtNextStart(const std::string& message);

    // --- forwarding --------------------------------------------------------------------------
    bool isRunning() const;
    bool isOfflineManagerRunning() const;
    std::string getSyncStatus() const;
    bool getNextAlertItem(std::string& title, std::string& message, std::string& extra);
    // The same with the item's kind, so that a command is never taken from a notice's words.
    bool getNextAlertItem(Ombrix::System::NotificationQueue::Item& item);
    void checkForFSChanges();
    void fileChanged();
    // Approved: the worker may delete `count` items; refused: the delete-refusal reset (only
    // while no worker exists).
    void confirmDelete(bool approved, int count);
    // The user's answer to a folder job's question about a mass deletion on the server: handed to
    // the scheduler, which runs the job at once (nothing without a scheduler).
    void confirmJobDelete(const std::string& jobFolder, bool approved, int count);

    // --- jobs --------------------------------------------------------------------------------
    void addOfflineJob(const FOOfflineJobDataPtr& job);
    void clearAllOfflineJobs();
    void runManual();
    // Makes the server folders of the real-time jobs the sync database's external paths.
    void syncRealtimeJobs();

    // --- accessors ---------------------------------------------------------------------------
    std::string getSyncFolder() const;
    const std::string& getDataDirectory() const { return dataDirectory; }
    const std::string& getSyncLogFolder() const { return syncLogFolder; }
    std::string getBackupPath() const;
    void setBackupPath(const std::string& path);
    bool advancedOfflineSync() const { return advancedOffline; }
    bool showNotifications() const { return !settings->notificationsDisabled(); }
    const std::shared_ptr<FSSyncDB>& getSyncDB() const { return syncDB; }
    const std::shared_ptr<FOOfflineDB>& getOfflineDB() const { return offlineDB; }

    // --- settings and the stored login -------------------------------------------------------
    std::string getConfigFilePath() const { return settings->configFilePath(); }
    RecordList getSettings() { return settings->getSettings(); }
    // The stored login is kept in a keyring that could not give it at the last try.
    bool storedLoginUnreadable() const { return settings->loginUnreadable(); }
    std::string getServerURL() { return settings->getServerURL(); }
    std::string getNetworkFolderName() { return settings->getNetworkFolderName(); }
    // Stores the login of the list's first map and restarts the workers. A change to another
    // account or server first moves the old account's files out of the sync folder; when that
    // cannot be done the new login is refused (false), the user is told and the old one stays.
    bool setSettings(RecordList& list);
    void updateIDs() { settings->updateIDs(); }
    // Logs in and stores the server's flags; false only when the stored login is refused.
    bool updateServerStatus();
    void getAdvancedData(std::string& host, std::string& port, std::string& user, std::string& password,
                         int& syncFrequency, bool& disableNotifications, bool& useWhiteProgressIcon)
    {
        settings->getAdvancedData(host, port, user, password, syncFrequency, disableNotifications,
                                  useWhiteProgressIcon);
    }
    // False, with the error logged, when the settings file could not be written.
    bool setAdvancedData(const std::string& host, const std::string& port, const std::string& user,
                         const std::string& password, int syncFrequency, bool disableNotifications,
                         bool useWhiteProgressIcon)
    {
        return settings->setAdvancedData(host, port, user, password, syncFrequency, disableNotifications,
                                  useWhiteProgressIcon);
    }

    // --- sync folder -------------------------------------------------------------------------
    // Copies the sync folder's content into newPath, checks the copy, points the settings file,
    // the runner and the jobs below the old folder at it, and restarts. False, with the old
    // folder, settings and jobs kept (and the reason logged as an error), on any failure.
    bool changeSyncFolder(const std::string& newPath);

    // --- overlay status of local paths -------------------------------------------------------
    // The sync state of a full local path, from the two databases and the file's size: "none"
    // (the sync folder itself or a path outside it), "ok", "modified", "conflict" or "unknown"
    // (also for a path with a "." or ".." component). A file-system error gives "unknown"; other
    // exceptions pass on.
    std::string getOverlayForPath(const std::string& path);

    // --- resets and remote wipe (only while no worker exists) --------------------------------
    // Each returns false, with the reason logged as an error, when it changed nothing because a
    // worker exists or when any of its steps failed.
    bool resetSyncData();
    bool resetConfigData();
    // Deletes the synced folders from the disk: "My Files", "Shared with Me", the local folders
    // of two-way and copy jobs, and the network folder.
    bool doRemoteWipe();

private:
    void construct();
    std::shared_ptr<FSWorker> currentWorker() const;
    std::shared_ptr<FOOfflineFilesManager> currentScheduler() const;
    // False, with nothing posted, while no scheduler runs.
    bool postToScheduler(int command, const FOOfflineJobData& job);
    bool workerExists() const { return currentWorker() != nullptr; }
    // The old account's files leave the sync folder before another account's login is stored.
    bool moveOldAccountAside(const RecordMap& map);
    void forgetOldAccount();
    // The remote-management identity (and its memory of handled commands) and the owner of the
    // data survive resets.
    bool resetKeepingIdentities(const std::function<bool()>& reset);
    bool resetForDeleteRefusal();
    // The frame of a reset: one at a time, its first log line, refused while a worker exists,
    // and an error line when the body reports a failed step.
    bool runReset(const std::string& name, const std::string& firstLine, const std::function<bool()>& body);
    // Removes the download cache's own folders (the cache folder itself may be one the client
    // only found: a data folder in the home folder shares ".cache" with every program).
    bool removeDownloadCache(const std::string& networkFolder);
    // True once no job run of a stopped scheduler still runs; waits for such runs up to the
    // scheduler's own limit, then gives up with an error line that says what is left undone.
    bool jobRunsEnded(const std::string& leftUndone);
    // Opens the job database; a file that cannot be opened is kept aside and a fresh one made,
    // and the user is told at the next start of the workers. The sync goes on without jobs when
    // even a fresh file cannot be made. False when the stored jobs are not there.
    bool openJobDatabase();
    bool wipePath(const std::string& path);
    bool isWipeable(const std::string& path, bool insideSyncFolder) const;
    void logSettingsBlock() const;

    std::shared_ptr<FSSyncDB> syncDB;
    std::shared_ptr<FSWorker> worker;
    std::string dataDirectory;
    std::string syncFolder;
    std::string appPath;
    std::string syncLogFolder;
    bool advancedOffline = true;
    std::shared_ptr<FOOfflineFilesManager> offlineManager;
    std::shared_ptr<FOOfflineDB> offlineDB;
    std::string backupPath;
    std::string logLevel;
    Options options;
    std::unique_ptr<FSAppSettings> settings;
    // Schedulers stopped while one of their runs went on; main thread only.
    std::vector<std::shared_ptr<FOOfflineFilesManager>> stoppingSchedulers;
    // Told to the user once, at the next startup; main thread only.
    std::vector<std::string> pendingNotices;

    // Guards worker, offlineManager, syncFolder and backupPath for the readers on other threads.
    mutable std::mutex stateMutex;
    // One start, stop, folder move, settings change or reset at a time.
    std::recursive_mutex lifecycleMutex;
};

// Creates the sync folder (owner-only) when it is missing; false, logged, when it cannot be made.
bool setupSyncDir(const std::string& path);

// True when the path's last component holds "(Conflict_", the mark of the sync engine's
// conflict copies; false for a path that cannot be parsed.
bool checkForConflictFast(const std::string& path);

// Copies `source` into the folder `destinationParent` under its own name: a file, a link (as a
// link: never followed), or a folder with everything below it, leaving out "desktop.ini" and
// "sync.ico" files and anything that is neither file, folder nor link. Copied files keep their
// modification time. False, with what was copied kept, when the source is missing, the
// destination lies inside the source, or a file or folder cannot be made.
bool copyWithTimeStamps(const std::string& source, const std::string& destinationParent);

} // namespace Ombrix::Sync
