/*
 * Carries one folder job's run from login to its completion notice. start() puts run() on Poco's
 * default thread pool and keeps a shared reference to the object until run() ends, so the
 * scheduler may drop it early. run() catches every exception from runSteps, settles the outcome
 * and then wakes waitForEnd through stateChanged. runSteps reads the settings, logs in with a
 * connector of its own, checks the server and both base folders, then lists, downloads, uploads
 * and does the bookkeeping, returning between steps once killJob has set the cancel flag. Any step
 * that cannot go on reports through cannotRun, which FolderJobState limits to once per trouble
 * unless the run was asked for by hand.
 */
#include "OfflineJobActivity.h"

#include "FOOfflinePaths.h"
#include "OfflineJobNames.h"

#include <AttributeManager.h>
#include <Exception.h>
#include <FSSimulWorker.h>
#include <OmbrixConstants.h>
#include <TemporaryNotes.h>
#include <UiEventSink.h>
#include <Util.h>
#include <ombrixcbfs_Network.h>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/ThreadPool.h>

namespace Ombrix::Sync {

namespace {

using OfflineJobNames::jobLog;
using OfflineJobNames::kWho;
using OfflineJobNames::syncLog;

const std::string kAgent = "Ravev Avazavaro";
// The request path addBackupRecord posts to once a backup has uploaded files.
const std::string kBackupRecordPath = "/app/backup/addbackuprecord";

// Deep copy: each map is copied into a new map, so the run and its connector never share a
// settings map with the caller; a null entry stays null.
RecordList copySettings(const RecordList& settings)
{
    RecordList copy;
    for (const auto& map : settings)
        copy.push_back(map ? std::make_shared<std::map<std::string, std::string>>(*map) : map);
    return copy;
}

} // namespace

OfflineJobActivity::OfflineJobActivity(const RecordList& settingsArg, const FOOfflineJobData& jobArg,
                                       std::shared_ptr<FOOfflineDB> offlineDBArg, bool runByHandArg)
    : settings(copySettings(settingsArg)), job(jobArg), offlineDB(std::move(offlineDBArg)), runByHand(runByHandArg)
{
    // Every server path of the run is the server folder plus "/" and a name: a folder stored as
    // ".../docs/" would make every listed entry look like a path outside the job.
    while (job.remotePath.size() > 1 && job.remotePath.back() == '/')
        job.remotePath.pop_back();
    // A null lister makes the tree read folders through the file system itself; setLister can
    // replace the whole tree later.
    tree = std::make_unique<JobLocalTree>(job.localLinkPath, nullptr);
    // Any other job kind keeps an empty prefix on its progress dialog text.
    if (job.syncType == FOOfflineJobData::BACKUP)
        progressPrefix = "Backup: ";
    else if (job.syncType == FOOfflineJobData::SYNC_BOTH)
        progressPrefix = "Network Folder: ";
}

OfflineJobActivity::~OfflineJobActivity() = default;

// A null state is ignored, so `state` always points at a FolderJobState, by default the one the
// member initializer made.
void OfflineJobActivity::setJobState(std::shared_ptr<FolderJobState> stateArg)
{
    if (stateArg)
        state = std::move(stateArg);
}

void OfflineJobActivity::setLister(DirectoryListerPtr lister)
{
    tree = std::make_unique<JobLocalTree>(job.localLinkPath, std::move(lister));
}

void OfflineJobActivity::cannotRun(Outcome outcome, const std::string& message, const std::string& path,
                                   uiEventType tell)
{
    // The outcome is set before the check, so even a failure that is not reported again ends the
    // run with its outcome.
    outcomeValue = outcome;
    // The job stays due and is tried again and again while the trouble lasts: the user hears of
    // it once, and again when the trouble changes or when they asked for this run.
    if (!state->cannotRun(message) && !runByHand) {
        jobLog().information("Job still cannot run, not reported again: " + message);
        return;
    }
    addActivity(FSActivity::ERROR, message, path, kWho);
    // Only a notification carries the text and becomes the completion notice; a dialog event such
    // as SHOW_2FA_DIALOG is posted with empty text.
    if (tell == SHOW_NOTIFICATION) {
        uiPostEvent(SHOW_NOTIFICATION, message, 0);
        std::lock_guard<std::mutex> lock(noticeMutex);
        notice = message;
    } else {
        uiPostEvent(tell, "", 0);
    }
}

void OfflineJobActivity::reportItem(int type, const std::string& message, const std::string& key)
{
    // The message and the key are joined by a newline, so the same message about another item is
    // still reported, once.
    if (state->firstReport(message + "\n" + key))
        addActivity(type, message, key, kWho);
}

std::string OfflineJobActivity::setting(const std::string& key) const
{
    // Only the first settings record is read; with no settings every key reads as empty.
    return settings.empty() ? std::string() : recordValue(settings[0], key);
}

void OfflineJobActivity::addActivity(int type, const std::string& message, const std::string& path,
                                     const std::string& who)
{
    offlineDB->activityAdd(std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, type, message, path, who));
}

Poco::Int64 OfflineJobActivity::listedSize(const RecordMap& entry)
{
    Poco::Int64 value = 0;
    // The ',' is the thousands separator, so "1,048,576" parses as 1048576; text that does not
    // parse gives 0, as does a missing field.
    return Poco::NumberParser::tryParse64(recordValue(entry, "fullsize"), value, ',') ? value : 0;
}

// --- life cycle -------------------------------------------------------------------------------

void OfflineJobActivity::start()
{
    // The lock makes the check and the flag change one step, so two concurrent calls cannot both
    // start the body.
    std::lock_guard<std::mutex> lock(stateMutex);
    if (running || finished)
        return; // a run never starts a second time
    running = true;
    // Taken before the pool gets the runnable, so the object outlives its scheduler while the body
    // runs.
    keepAlive = shared_from_this();
    try {
        Poco::ThreadPool::defaultPool().start(*this, "OfflineJobActivity");
    } catch (...) {
        // If the pool cannot take the run, the object goes back to not running and not finished,
        // drops its self-reference and the caller gets the exception.
        running = false;
        keepAlive.reset();
        throw;
    }
}

bool OfflineJobActivity::isRunning() const
{
    return running.load();
}

void OfflineJobActivity::killJob()
{
    // Both signals are set: the event for code that waits on or tests it, the flag for stopped()
    // and for the connector that was handed its address in login.
    cancelEvent.set();
    cancelFlag = true;
}

bool OfflineJobActivity::waitForEnd(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    // A negative limit waits without bound. A run that was never started is not running either, so
    // any wait on it returns true at once.
    if (limit.count() < 0) {
        stateChanged.wait(lock, [this] { return !running.load(); });
        return true;
    }
    // wait_for with a predicate returns the predicate's value, so false means the run still ran
    // when the limit passed; a zero limit only checks once.
    return stateChanged.wait_for(lock, limit, [this] { return !running.load(); });
}

std::string OfflineJobActivity::completionNotice() const
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    return notice;
}

void OfflineJobActivity::run()
{
    try {
        runSteps();
    } catch (const Poco::Exception& exc) {
        jobLog().error(std::string("run") + "Exception caught : " + exc.displayText());
        outcomeValue = Outcome::Failed;
    } catch (const Ombrix::Exception& exc) {
        jobLog().error(std::string("run") + "Exception caught : " + exc.message());
        outcomeValue = Outcome::Failed;
    } catch (const std::exception& exc) {
        jobLog().error(std::string("run") + "Unknown Exception caught : " + exc.what());
        outcomeValue = Outcome::Failed;
    } catch (...) {
        jobLog().error(std::string("run") + "Unknown Exception caught : ");
        outcomeValue = Outcome::Failed;
    }
    // NotEnded here means no step set an outcome. A run that returned early after killJob counts
    // as Stopped, any other as Completed.
    if (outcomeValue == Outcome::NotEnded)
        outcomeValue = stopped() ? Outcome::Stopped : Outcome::Completed;
    if (outcomeValue == Outcome::Failed)
        state->cannotRun("the run failed"); // tried again after a pause, like any run that could not work
    // The connector goes before the end is signalled.
    connector.reset();
    std::shared_ptr<OfflineJobActivity> self;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Both flags change under stateMutex, so a waiter cannot miss the change between testing
        // its predicate and sleeping.
        finished = true;
        running = false;
        // Moved into a local declared outside the lock's scope: the last reference then goes after
        // the mutex is unlocked, never while it is held.
        self = std::move(keepAlive);
        stateChanged.notify_all();
    }
    // `self` may hold the last reference: the object goes when it does, and nothing of it is
    // touched after this point.
}

bool OfflineJobActivity::login()
{
    // The connector gets its own copy of the settings and the run's cancel flag.
    connector = std::make_unique<Ombrix::OmbrixConnector>(copySettings(settings), true, kAgent);
    connector->setCancelFlag(&cancelFlag);
    // Only a positive override replaces the connector's own time-outs.
    if (timeoutOverride.count() > 0)
        connector->setTimeoutOverride(timeoutOverride);
    connector->detectLan();
    if (connector->Authenticate(false))
        return true;
    // Credential and device-code troubles show the login dialog, an expired device session its own
    // dialog; everything else counts as an unreachable server.
    if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
        connector->isDevAuthInvalidCode()) {
        Poco::Logger::root().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        cannotRun(Outcome::LoginRefused, "Failed  " + job.localLinkPath + " : the login was refused", job.remotePath,
                  SHOW_2FA_DIALOG);
    } else if (connector->isDevAuthSessionTimeout()) {
        Poco::Logger::root().error("Device Auth Code Session Timeout");
        cannotRun(Outcome::SessionExpired, "Failed  " + job.localLinkPath + " : the device session expired",
                  job.remotePath, SHOW_AUTHCODE_TIMEOUT_DIALOG);
    } else {
        // No server to talk to is no completed run: the job stays due, and the user is told.
        const std::string error = connector->getLastError();
        jobLog().error("Login failed, the server could not be reached: " + error);
        cannotRun(Outcome::Unreachable, "Failed  " + job.localLinkPath + " : the server could not be reached",
                  job.remotePath, SHOW_NOTIFICATION);
    }
    return false;
}

void OfflineJobActivity::runSteps()
{
    // Restrictions are lower-cased and split on "|", with empty pieces skipped: "EXE||bat" gives
    // exe and bat.
    uploadRestrictions = Poco::toLower(setting(Ombrix::UPLOAD_RESTRICTIONS));
    if (!uploadRestrictions.empty()) {
        Poco::StringTokenizer pieces(uploadRestrictions, "|");
        for (const auto& piece : pieces) {
            if (!piece.empty())
                bannedExtensions.push_back(piece);
        }
    }
    skipRegex = setting("skipregex");
    disableDotDot = setting(Ombrix::DISABLEDOTDOT);
    maxThreads = 1;
    checkModTime = setting("checkmodtime") == "1";
    checkCRC = setting("checkcrc") == "1";
    // Only a backup may skip the server listing, and only a backup reads excluded paths; every
    // other kind always lists the server.
    if (job.syncType == FOOfflineJobData::BACKUP) {
        scanRemote = setting("scanremotebeforebackup") == "1";
        const std::string excluded = setting("excludepaths");
        if (!excluded.empty()) {
            Poco::StringTokenizer pieces(excluded, "|");
            for (const auto& piece : pieces) {
                if (!piece.empty())
                    excludePaths.insert(piece);
            }
        }
    } else {
        scanRemote = true;
    }

    if (!login())
        return;
    // A kill during login is caught before anything on the server is read.
    if (stopped())
        return;
    if (!checkServerStatus())
        return;
    if (!createRemoteBaseFolder())
        return;
    // The run's hidden names (downloads on their way, the copies a first pairing compares) are
    // noted in the job database from here to the run's end, in every kind of job; what a killed
    // run left of them goes now, before the listing could take any of it for a local change.
    const auto notes = TemporaryNotes::attach(tree->root(), *offlineDB);
    if (scanRemote) {
        uiPostEvent(CREATE_PROGRESS_DIALOG, progressPrefix + "Checking Server..", 100);
        getRemoteFileList(job.remotePath);
        uiPostEvent(CLOSE_PROGRESS_DIALOG, "Checking Server..", 100);
    }
    // A backup never downloads, and a download-only copy job (COPY_DOWN) never uploads; two-way
    // jobs do both.
    if (job.syncType != FOOfflineJobData::BACKUP) {
        if (stopped())
            return;
        downloadFiles();
    }
    if (stopped())
        return;
    if (job.syncType != FOOfflineJobData::COPY_DOWN)
        uploadFiles();
    if (stopped())
        return;
    // Bookkeeping runs only when no stop came in, so a stopped run neither stamps lastRun nor
    // posts a notice.
    bookkeeping();
}

void OfflineJobActivity::bookkeeping()
{
    FOOfflineJobDataPtr row = offlineDB->getFOJobRecord(job.localLinkPath);
    // With no job row left for the folder, the run stamps nothing and deletes every record kept
    // for it.
    if (!row) {
        jobLog().warning("Can't Find Offline Job Entry, cleaning up existing records " + job.localLinkPath);
        offlineDB->FODeleteRecordsForJobRecord(job.localLinkPath);
    } else {
        // SORTABLE_FORMAT keeps lastRun values ordered as text the same as in time.
        row->lastRun = Poco::DateTimeFormatter::format(Poco::DateTime(), Poco::DateTimeFormat::SORTABLE_FORMAT);
        offlineDB->FOUpdateJobRecord(*row);
    }
    state->ran();
    jobLog().trace("Ending OfflineJobActivity ");
    const int uploaded = uploadCount.load();
    // The server hears of a backup only when it uploaded at least one file.
    if (job.syncType == FOOfflineJobData::BACKUP && uploaded > 0)
        addBackupRecord(uploaded);
    const int downloaded = downloadCount.load();
    const int conflicted = conflictCount.load();
    const int deleted = deleteCount.load();
    // A run that changed nothing stays silent unless asked for by hand. For example 3 downloads
    // and 1 conflict give "Completed  <folder> 3 files downloaded 1 conflicts".
    if (downloaded > 0 || uploaded > 0 || conflicted > 0 || deleted > 0 || runByHand) {
        std::string text = "Completed  " + job.localLinkPath;
        if (downloaded > 0)
            text += " " + std::to_string(downloaded) + " files downloaded";
        if (uploaded > 0)
            text += " " + std::to_string(uploaded) + " files uploaded";
        if (conflicted > 0)
            text += " " + std::to_string(conflicted) + " conflicts";
        if (deleted > 0)
            text += " " + std::to_string(deleted) + " deleted";
        {
            std::lock_guard<std::mutex> lock(noticeMutex);
            notice = text;
        }
        uiPostEvent(SHOW_NOTIFICATION, text, 0);
    }
}

// --- server checks ----------------------------------------------------------------------------

bool OfflineJobActivity::checkServerStatus()
{
    // A failed call and an empty status both stop the run; only the first status record is read.
    serverStatus.clear();
    if (!connector->getServerStatus(serverStatus, true) || serverStatus.empty()) {
        jobLog().error("Failed to Get System Status, Skipping ");
        cannotRun(Outcome::ServerRefused, "Failed  " + job.localLinkPath + " : the server's status could not be read",
                  job.remotePath, SHOW_NOTIFICATION);
        return false;
    }
    const RecordMap& status = serverStatus[0];
    const bool networkAllowed = recordValue(status, "allownetworkfoldersync") == "1";
    // A server path containing "EXTERNAL" is treated as a network folder and needs the
    // administrator's "allownetworkfoldersync".
    if (job.remotePath.find("EXTERNAL") != std::string::npos && !networkAllowed) {
        jobLog().information("Network Sync Disabled, Skipping");
        cannotRun(Outcome::ServerRefused, "Network Folder Sync has been disabled by Admin", job.remotePath,
                  SHOW_NOTIFICATION);
        return false;
    }
    const bool backupAllowed = recordValue(status, "allowbackup") == "1";
    if (job.syncType == FOOfflineJobData::BACKUP && !backupAllowed) {
        jobLog().information("Backup Disabled, Skipping");
        cannotRun(Outcome::ServerRefused, "Backup has been disabled by Admin", job.remotePath, SHOW_NOTIFICATION);
        return false;
    }
    return true;
}

bool OfflineJobActivity::createRemoteBaseFolder()
{
    jobLog().trace("createRemoteBaseFolder");
    // Only a backup creates a missing server folder; other kinds fail, since their server folder
    // is what they copy from or sync with.
    if (!connector->remoteFileExists(job.remotePath)) {
        if (connector->getLastRemoteAnswer() == Ombrix::OmbrixConnector::RemoteAnswer::NoAnswer) {
            // No answer is not "missing": nothing is created on a guess.
            jobLog().error("Remote Path " + job.remotePath + " could not be checked, bailing");
            cannotRun(Outcome::BaseFolderFailed, "ERROR: Remote Path could not be checked " + job.remotePath,
                      job.remotePath, SHOW_NOTIFICATION);
            return false;
        }
        if (job.syncType == FOOfflineJobData::BACKUP) {
            std::string failure;
            if (!createFolderRecursive(job.remotePath, failure)) {
                cannotRun(Outcome::BaseFolderFailed, failure, job.remotePath, SHOW_NOTIFICATION);
                return false;
            }
        } else {
            jobLog().error("Remote Path " + job.remotePath + " doesn't exist, bailing");
            cannotRun(Outcome::BaseFolderFailed, "ERROR: Remote Path doesn't exist " + job.remotePath, job.remotePath,
                      SHOW_NOTIFICATION);
            return false;
        }
    }

    const std::string local = FORemoveEndingSlash(job.localLinkPath);
    const std::string cannotMake = "FO Failed creating local base directory " + local;
    try {
        const JobLocalTree::Item top = tree->find("");
        // An existing local folder ends the check at once; only a missing one is created.
        if (top.kind == JobLocalTree::Kind::Folder)
            return true;
        if (top.kind == JobLocalTree::Kind::Unreadable) {
            jobLog().error("Local folder " + local + " cannot be examined, job not run");
            cannotRun(Outcome::BaseFolderFailed, "ERROR: Local folder cannot be read " + local, local,
                      SHOW_NOTIFICATION);
            return false;
        }
        // A job folder that is gone while the job has recorded items is an unmounted disk or a
        // moved folder, not an empty one: making it again would read as "everything deleted".
        FOOfflineDB::EntryList recorded;
        offlineDB->getFOChildren(local, recorded);
        if (!recorded.empty()) {
            const std::string message = "ERROR: Local folder is missing " + local + ", job not run";
            jobLog().error(message);
            cannotRun(Outcome::BaseFolderFailed, message, local, SHOW_NOTIFICATION);
            return false;
        }
        // A path of depth 0, such as a bare drive, is never created; the directory test below
        // decides for it.
        if (Poco::Path(local).depth() >= 1)
            Poco::File(local).createDirectories();
        // Checked again after creating, since a name that exists as a file leaves no folder
        // behind.
        if (!Poco::File(local).isDirectory()) {
            jobLog().error(cannotMake);
            cannotRun(Outcome::BaseFolderFailed, cannotMake, local, SHOW_NOTIFICATION);
            return false;
        }
    } catch (const Poco::Exception& exc) {
        // A folder that cannot be made is an error, not a run over nothing.
        jobLog().error(cannotMake + " : " + exc.displayText());
        cannotRun(Outcome::BaseFolderFailed, cannotMake, local, SHOW_NOTIFICATION);
        return false;
    } catch (...) {
        jobLog().error(cannotMake);
        cannotRun(Outcome::BaseFolderFailed, cannotMake, local, SHOW_NOTIFICATION);
        return false;
    }
    return true;
}

void OfflineJobActivity::addBackupRecord(int uploads)
{
    const std::string local = FORemoveEndingSlash(job.localLinkPath);
    std::string setName;
    // A depth-0 path such as "C:" names its set "C_Drive"; deeper paths use the folder's own name
    // from splitFolder.
    if (Poco::Path(local).depth() == 0) {
        setName = local;
        Poco::replaceInPlace(setName, std::string(":"), std::string("_Drive"));
    } else {
        std::string name;
        std::string parent;
        Ombrix::Util::splitFolder(local, name, parent);
        setName = name;
    }
    Ombrix::OmbrixRequest request;
    request.path = kBackupRecordPath;
    request.recordName = Ombrix::COMMAND_RECORD;
    request.timeoutSeconds = 300;
    request.maxDeclaredLength = 104857600;
    // Every value goes percent-encoded (the client id too): a value can never add a field.
    request.form = {{"remote_client_id", setting(Ombrix::RMC_CLIENT_ID)},
                    {"device_name", setting("friendlyname")},
                    {"backup_set_name", setName},
                    {"backup_set_local_folder", local},
                    {"backup_set_filestats", std::to_string(uploads)},
                    {"send_email", job.sendEmail ? "1" : "0"}};
    try {
        const Ombrix::OmbrixReply reply = connector->sendRequest(request);
        // Unauthorized with status 0 means no HTTP exchange took place.
        if (reply.outcome == Ombrix::OmbrixOutcome::Unauthorized && reply.status == 0) {
            syncLog().error(std::string("addBackupRecord") + " ERROR Preparing HTTP");
            return;
        }
        if (reply.status != 200) {
            syncLog().error(std::string("addBackupRecord") + " Bad HTTP Status, Timeout? " + reply.error);
            return;
        }
        if (!reply.ok()) {
            syncLog().error(std::string("addBackupRecord") + " Bad response " + reply.error);
            return;
        }
        // Every failure of this call is only logged: the run's outcome and notice do not depend on
        // it.
        if (!reply.records.empty()) {
            const std::string result = recordValue(reply.records[0], Ombrix::RESULT_KEY);
            if (result != "true" && result != "1")
                syncLog().error("OfflineJobActivity:: AddBackup Record Remote Call Failed ");
        }
    } catch (const std::exception& exc) {
        syncLog().error(std::string("addBackupRecord") + " " + exc.what());
    }
}

// Answers from the listing getRemoteFileList kept, without asking the server; a folder that was
// not listed holds nothing.
bool OfflineJobActivity::remoteExists(const std::string& folder, const std::string& name, Poco::Int64 size,
                                      Poco::Int64 modified)
{
    auto listed = remoteListing.find(folder);
    if (listed == remoteListing.end())
        return false;
    for (const auto& entry : listed->second) {
        if (recordValue(entry, "name") != name)
            continue;
        // A folder of that name counts as present whatever its size or time.
        if (recordValue(entry, "type") == "dir")
            return true;
        if (listedSize(entry) != size)
            continue;
        // A time of -1 means the local time is unknown, so size alone decides, as it does without
        // "checkmodtime".
        if (!checkModTime || modified == -1)
            return true;
        const Poco::Int64 remote =
            AttributeManager::getUTCTimeStampFromEpochStr(recordValue(entry, "modifiedepoch")).utcTime();
        if (remote == modified)
            return true;
        jobLog().trace("Remote File Doesn't Match Timestamp: " + std::to_string(remote) +
                       " Local DB Value: " + std::to_string(modified));
        // The first entry with the right name and size decides: a time mismatch returns false
        // without looking at later entries.
        return false;
    }
    return false;
}

} // namespace Ombrix::Sync
