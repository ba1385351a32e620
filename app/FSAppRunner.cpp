/*
 * Builds the runner's pieces, starts and stops the sync worker and the job scheduler, and forwards
 * the UI's and the endpoint's calls to whichever ones are current. The constructor sets up the
 * data folder, logging and settings, checks the sync folder and opens both databases, falling back
 * to a fresh job database when the old one cannot be read. startup and shutdown run one at a time
 * under the recursive lifecycle mutex and swap worker and scheduler under stateMutex. Each
 * forwarding method works on its own shared_ptr copy.
 */
#include "FSAppRunner.h"

#include "LibsecretStore.h"
#include "OfflineJobNotification.h"
#include "SetupLogging.h"
#include "UiEventSink.h"

#include "Exception.h"
#include "FSActivity.h"
#include "FSUtil.h"
#include "OmbrixConstants.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/ThreadPool.h>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& rootLog()
{
    return Poco::Logger::root();
}

// Flags appear in the settings log as "1" or "0", the same as the text values.
std::string bit(bool value)
{
    return value ? "1" : "0";
}

// The data folder holds the databases, the log and the download cache: owner-only when the client
// makes it. One the user named and that exists already (the home folder, say) keeps its modes.
void makePrivateFolder(const std::string& path)
{
    std::string error;
    // A failure is only logged; construction goes on and the later steps meet the missing folder.
    if (!ensureOwnerFolder(path, error))
        rootLog().error("The data folder " + path + " cannot be made: " + error);
}

void makePrivateFile(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a link, so only a regular file owned by the effective user is
    // narrowed. A link, another user's file or a missing path keeps its modes, and a failed chmod
    // is ignored.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(path.c_str(), 0600);
}

// Turns any std::exception from the open into Ombrix::Exception after logging its text. The file
// is narrowed to 0600 only after a successful open, when it surely exists.
template <typename Database>
void openDatabase(Database& db, const std::string& path, const std::string& what)
{
    rootLog().information("Setting up " + what + ": " + path);
    try {
        db.openDB(path, "");
    } catch (const std::exception& e) {
        rootLog().error("Failed opening DB: " + path + " (" + e.what() + ")");
        throw Ombrix::Exception("Failed opening DB: " + path);
    }
    makePrivateFile(path);
    rootLog().information("Setting up " + what + " completed: " + path);
}

} // namespace

// Delegates with default Options: the system secret store and the default settings file.
FSAppRunner::FSAppRunner(const std::string& appPathArg, const std::string& dataDirectoryArg,
                         const std::string& syncFolderArg, const std::string& logLevelArg)
    : FSAppRunner(appPathArg, dataDirectoryArg, syncFolderArg, logLevelArg, Options())
{
}

FSAppRunner::FSAppRunner(const std::string& appPathArg, const std::string& dataDirectoryArg,
                         const std::string& syncFolderArg, const std::string& logLevelArg, Options optionsArg)
    : syncDB(std::make_shared<FSSyncDB>()), dataDirectory(dataDirectoryArg), syncFolder(syncFolderArg),
      appPath(appPathArg), offlineDB(std::make_shared<FOOfflineDB>()), logLevel(logLevelArg),
      options(std::move(optionsArg))
{
    // Filled in before the settings are built, since FSAppSettings takes the store at
    // construction.
    if (!options.secrets)
        options.secrets = SecretStore::systemStore();
    const std::string configPath =
        options.configFilePath.empty() ? FSAppSettings::defaultConfigFilePath() : options.configFilePath;
    // syncDB is already built by the initializer list, so the settings can hold it.
    settings = std::make_unique<FSAppSettings>(syncDB, options.secrets, configPath, dataDirectory);
    construct();
}

void FSAppRunner::construct()
{
    // The data folder comes first because the log set up next is written into it.
    makePrivateFolder(dataDirectory);
    setupLogging(dataDirectory, logLevel);

    rootLog().information("Running on OS : " + Poco::Environment::osName());
    rootLog().information("Running on OS Version : " + Poco::Environment::osVersion());
    rootLog().information("Running on OS Arch : " + Poco::Environment::osArchitecture());
    rootLog().information("Running System Version : " + FSAppSettings::kProgramVersion);
    rootLog().information(std::string("Built on : ") + __DATE__);
    rootLog().information("Host Name : " + Poco::Environment::nodeName());
    rootLog().information("Running Sync Protocol Version: 2");
    rootLog().information("Using Sync Path: " + syncFolder);

    // Grows the maximum thread count of Poco's shared default pool.
    Poco::ThreadPool::defaultPool().addCapacity(20);

    // Read before the next lines, which log values taken from the file.
    settings->readFile();
    rootLog().information("Settings Path: " + syncFolder);
    rootLog().information("Settings ipcPort: " + settings->values().ipcPort);

    // Throws before any database is opened, so no runner exists without a sync folder.
    if (!setupSyncDir(syncFolder)) {
        rootLog().information("Unable to setup sync folder: " + syncFolder);
        throw Ombrix::Exception("Unable to setup sync folder: " + syncFolder);
    }
    syncLogFolder = dataDirectory;

    // Unlike the job database, a sync database that cannot be opened ends the constructor with
    // Ombrix::Exception.
    openDatabase(*syncDB, dataDirectory + "/" + "syncclient.db", "DB");
    // Error and skip entries left from earlier runs are cleared at every start.
    syncDB->activityDeleteAllErrors(FSActivity::ERROR);
    syncDB->activityDeleteAllErrors(FSActivity::SKIP);
    rootLog().information("Cleaning DB Activity completed");

    // Runs after the sync database, since the realtime step below writes into it.
    const bool jobsKnown = openJobDatabase();

    settings->updateIDs();
    logSettingsBlock();
    // A replaced job database knows none of the real-time jobs: the network folders they named
    // stay synced until the user adds jobs again.
    if (jobsKnown)
        syncRealtimeJobs();
}

bool FSAppRunner::openJobDatabase()
{
    const std::string path = dataDirectory + "/" + "offline.db";
    try {
        openDatabase(*offlineDB, path, "Offline DB");
        return true;
    } catch (const Ombrix::Exception&) {
        // logged; the jobs must not keep the client, or its sync folder, from running
    }
    // An empty name means the file could not be moved aside; the code then goes straight to giving
    // up.
    const std::string kept = FSAppSettings::keepUnreadableAside(path, "job database");
    if (!kept.empty()) {
        // A journal left beside the damaged file would be played into the fresh one.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const std::string beside = path + suffix;
            if (::access(beside.c_str(), F_OK) == 0 && std::rename(beside.c_str(), (kept + suffix).c_str()) != 0)
                rootLog().error("The job database's " + beside + " could not be kept aside");
        }
        try {
            openDatabase(*offlineDB, path, "Offline DB");
            const std::string notice = "The folder jobs' database could not be read. It was kept as " + kept +
                                       " and a new, empty one was made: add your folder jobs again.";
            // The notice may be switched off; the jobs' error list keeps the word.
            offlineDB->activityAdd(
                std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::ERROR, notice, kept, ""));
            // The fresh database holds no jobs, so false keeps construct from clearing the
            // external paths as if none existed.
            noticeAtNextStart(notice);
            return false;
        } catch (const Ombrix::Exception&) {
        }
    }
    rootLog().error("The job database " + path + " cannot be used: folder jobs are off for this run");
    // Shown at the next startup; false makes construct skip syncRealtimeJobs.
    noticeAtNextStart("The folder jobs' database " + path +
                      " cannot be opened: folder jobs do not run until it can. The sync folder is synced as usual.");
    return false;
}

void FSAppRunner::logSettingsBlock() const
{
    const FSAdvancedValues& v = settings->values();
    rootLog().information(" === SETTINGS === ");
    rootLog().information("SyncPath: " + syncFolder);
    rootLog().information("SyncDataPath: " + dataDirectory);
    rootLog().information("ProxyHost: " + v.proxyHost);
    rootLog().information("ProxyPort: " + v.proxyPort);
    rootLog().information("ProxyUser: " + v.proxyUser);
    rootLog().information("SyncFrequency: " + v.syncFrequency);
    rootLog().information("Remove Unshared: " + bit(v.removeUnshared));
    rootLog().information("Check Mod Time: " + v.checkModTime);
    rootLog().information("Check CRC: " + v.checkCRC);
    rootLog().information("Check CRC Docs Only: " + v.checkCRCDocs);
    rootLog().information("Skip Regex: " + v.skipRegex);
    rootLog().information("Max Threads: " + v.maxThreads);
    rootLog().information("Advanced Offline: " + bit(advancedOffline));
    rootLog().information("Skip InUse Check: " + bit(v.skipInUseCheck));
    rootLog().information("Skip NewFolders : " + bit(v.skipNewFolders));
    rootLog().information("Skip Delete Approval Check: " + bit(v.skipDeleteApproval));
    rootLog().information("Scan Remote Before Backup: " + bit(v.scanRemoteBeforeBackup));
    rootLog().information("Total time without scan: " + v.totalSecsWithoutScan);
    rootLog().information("Delete Approval Percent: " + v.deleteApprovalPct);
    rootLog().information("Exclude Paths: " + v.excludePaths);
    rootLog().information("Ignore File Change Notifications: " + bit(v.ignoreFileChangeNotifications));
    rootLog().information(" === SETTINGS === ");
}

// The sync database is closed only after shutdown, so the worker no longer uses it.
FSAppRunner::~FSAppRunner()
{
    shutdown();
    syncDB->closeDB();
}

// ---------------------------------------------------------------------------------------------
// Start and stop

bool FSAppRunner::startup()
{
    // Recursive because startup calls shutdown, which takes the same lock again.
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleMutex);
    // Calling startup on a running runner is therefore a restart.
    shutdown();
    // Posted here and cleared, so each notice is shown once; posting waits for startup because the
    // desktop listens only from then on.
    for (const std::string& notice : pendingNotices)
        uiPostEvent(SHOW_NOTIFICATION, notice, 0);
    pendingNotices.clear();
    const std::string networkFolder = settings->getNetworkFolderName();
    // A missing key reads as "1": My Files counts as disabled until the server's flag is stored.
    const bool myFilesDisabled = syncDB->getConfigValue("config", DISABLE_MYFILES_KEY, "1") == "1";
    if (myFilesDisabled)
        rootLog().information("My Files Disabled on Server, Disabling Syncing of My Files");

    FOOfflineDB::JobList jobs;
    offlineDB->getAllFOJobRecord(jobs);
    bool realtimeJob = false;
    // One realtime job is enough to need a worker.
    for (const auto& job : jobs)
        realtimeJob = realtimeJob || job->schedule == "realtime";

    std::shared_ptr<FSWorker> newWorker;
    // Without My Files and without a realtime job no worker is built. The scheduler below is still
    // built, so manual and scheduled jobs run anyway.
    if (myFilesDisabled && !realtimeJob) {
        rootLog().information("Sync has been disabled on client, No My Files or No Realtime Network Folders");
    } else {
        newWorker = std::make_shared<FSWorker>(getSyncFolder(), dataDirectory, syncDB, myFilesDisabled);
        if (options.prepareWorker)
            options.prepareWorker(*newWorker);
        // Before a URL and a profile are stored the worker exists but is not started. isRunning
        // reports false for it, while workerExists still counts it.
        if (!syncDB->getConfigValue("config", URL_KEY, "").empty() &&
            !syncDB->getConfigValue("config", PROFILE_KEY, "").empty()) {
            RecordList workerSettings = settings->getSettings();
            newWorker->startup(workerSettings, false, networkFolder);
        }
    }

    // Always built and started, whether or not a worker exists.
    auto scheduler = std::make_shared<FOOfflineFilesManager>(settings->getSettings(), offlineDB,
                                                             options.schedulerOptions);
    scheduler->startup();

    // Both are published together, only once both are built, so readers see either the old pair
    // (empty after the shutdown above) or the new one.
    std::lock_guard<std::mutex> lock(stateMutex);
    worker = std::move(newWorker);
    offlineManager = std::move(scheduler);
    return true;
}

void FSAppRunner::noticeAtNextStart(const std::string& message)
{
    if (!message.empty())
        pendingNotices.push_back(message);
}

bool FSAppRunner::shutdown()
{
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleMutex);
    std::shared_ptr<FSWorker> oldWorker;
    std::shared_ptr<FOOfflineFilesManager> oldScheduler;
    {
        // Readers see both gone at once; the threads are stopped outside the lock so that no
        // reader waits for a join.
        std::lock_guard<std::mutex> lock(stateMutex);
        // Moved out under the lock so readers see both gone at once; the resets make the emptiness
        // explicit.
        oldWorker = std::move(worker);
        oldScheduler = std::move(offlineManager);
        worker.reset();
        offlineManager.reset();
    }
    if (oldWorker) {
        oldWorker->shutdown();
        oldWorker.reset();
    }
    if (oldScheduler) {
        // The scheduler's own shutdown tells every run to stop and waits for it within its limit;
        // a stop-all command queued first could be taken by its loop, which waits without one.
        if (!oldScheduler->shutdown()) {
            rootLog().error("A folder job run did not stop in time; its files are left alone until it ends");
            stoppingSchedulers.push_back(std::move(oldScheduler));
        }
        oldScheduler.reset();
    }
    return true;
}

bool FSAppRunner::jobRunsEnded(const std::string& leftUndone)
{
    // Walks in order and stops at the first scheduler still running, keeping it and every later
    // one. Each wait may take up to the limit, so n kept schedulers can take n limits.
    for (auto it = stoppingSchedulers.begin(); it != stoppingSchedulers.end();) {
        if ((*it)->waitForStoppedRuns(options.schedulerOptions.shutdownWaitLimit)) {
            it = stoppingSchedulers.erase(it);
        } else {
            rootLog().error("A folder job run has not stopped yet: " + leftUndone);
            return false;
        }
    }
    return true;
}

// A copy under the lock: the caller keeps the worker alive even if shutdown swaps it out
// meanwhile.
std::shared_ptr<FSWorker> FSAppRunner::currentWorker() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return worker;
}

std::shared_ptr<FOOfflineFilesManager> FSAppRunner::currentScheduler() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return offlineManager;
}

// ---------------------------------------------------------------------------------------------
// Forwarding

bool FSAppRunner::isRunning() const
{
    auto w = currentWorker();
    return w && w->isRunning();
}

bool FSAppRunner::isOfflineManagerRunning() const
{
    return currentScheduler() != nullptr;
}

std::string FSAppRunner::getSyncStatus() const
{
    auto w = currentWorker();
    // Without a worker the answer is "Idle" even while the scheduler runs a job. The scheduler's
    // activity shows only when the worker itself is idle.
    if (!w)
        return "Idle";
    std::string status = w->getSyncStatus();
    if (status == "Idle") {
        auto s = currentScheduler();
        if (s && s->isActive())
            status = "Syncing Offline Files";
    }
    return status;
}

bool FSAppRunner::getNextAlertItem(std::string& title, std::string& message, std::string& extra)
{
    auto w = currentWorker();
    // With no worker this is false and the outputs are left untouched.
    return w && w->getAlertQueue().getNextItem(title, message, extra);
}

bool FSAppRunner::getNextAlertItem(Ombrix::System::NotificationQueue::Item& item)
{
    auto w = currentWorker();
    return w && w->getAlertQueue().getNextItem(item);
}

void FSAppRunner::checkForFSChanges()
{
    if (auto w = currentWorker())
        w->checkForFSChanges();
}

void FSAppRunner::fileChanged()
{
    if (auto w = currentWorker())
        w->fileChanged();
}

void FSAppRunner::confirmDelete(bool approved, int count)
{
    // An approval without a worker is dropped. A refusal runs the reset, which changes nothing
    // while a worker exists; its result is ignored.
    if (approved) {
        if (auto w = currentWorker())
            w->deleteApproved(count);
        return;
    }
    resetForDeleteRefusal();
}

void FSAppRunner::confirmJobDelete(const std::string& jobFolder, bool approved, int count)
{
    // Only the local folder is filled in; the scheduler is handed just that and the count.
    FOOfflineJobData job;
    job.localLinkPath = jobFolder;
    if (auto s = currentScheduler())
        s->post(new OfflineJobNotification(approved ? OfflineJobNotification::APPROVE_DELETIONS
                                                    : OfflineJobNotification::REFUSE_DELETIONS,
                                           job, count));
}

// ---------------------------------------------------------------------------------------------
// Jobs

bool FSAppRunner::postToScheduler(int command, const FOOfflineJobData& job)
{
    auto s = currentScheduler();
    // Without a scheduler nothing is posted, and the caller learns it from the false result.
    if (s)
        s->post(new OfflineJobNotification(command, job));
    return s != nullptr;
}

void FSAppRunner::addOfflineJob(const FOOfflineJobDataPtr& job)
{
    // Between a stop and the next start (a login, a move of the sync folder) no scheduler takes
    // the ask: the user is told rather than left waiting for a run that never comes.
    if (job && !postToScheduler(OfflineJobNotification::ADD_JOB, *job))
        FOOfflineFilesManager::tellNotStarted(*offlineDB, job->localLinkPath,
                                              FOOfflineFilesManager::notRunningNotice(job->localLinkPath));
}

void FSAppRunner::clearAllOfflineJobs()
{
    postToScheduler(OfflineJobNotification::STOP_ALL_JOBS, FOOfflineJobData());
}

void FSAppRunner::runManual()
{
    // Without a scheduler each manual job gets a not-started notice instead of a run.
    if (postToScheduler(OfflineJobNotification::RUN_MANUAL_JOBS, FOOfflineJobData()))
        return;
    FOOfflineDB::JobList jobs;
    offlineDB->getAllFOJobRecord(jobs);
    for (const auto& job : jobs) {
        if (job && job->schedule == "manual")
            FOOfflineFilesManager::tellNotStarted(*offlineDB, job->localLinkPath,
                                                  FOOfflineFilesManager::notRunningNotice(job->localLinkPath));
    }
}

void FSAppRunner::syncRealtimeJobs()
{
    FOOfflineDB::JobList jobs;
    offlineDB->getAllFOJobRecord(jobs);
    std::vector<std::string> paths;
    // Every realtime job's server folder is collected; with no such job an empty list is handed
    // over.
    for (const auto& job : jobs)
        if (job->schedule == "realtime")
            paths.push_back(job->remotePath);
    syncDB->updateExternalPaths(paths);
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::string FSAppRunner::getSyncFolder() const
{
    // syncFolder may change on the main thread while other threads read it, so it is copied under
    // the lock.
    std::lock_guard<std::mutex> lock(stateMutex);
    return syncFolder;
}

std::string FSAppRunner::getBackupPath() const
{
    // backupPath is read and written only under stateMutex, like the swapped members.
    std::lock_guard<std::mutex> lock(stateMutex);
    return backupPath;
}

void FSAppRunner::setBackupPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    backupPath = path;
}

} // namespace Ombrix::Sync
