/*
 * Holds the chosen server and local folders and turns them into a stored job. Every local
 * candidate passes through refused(), which builds a fresh FolderJobOverlap from the runner's job
 * database, its sync folder and the network folder setting, then tells the user about any overlap.
 * add() checks both folders again, stores the job through the database, refreshes the real-time
 * jobs, and restarts the runner by shutting it down and passing back its own settings. Failures
 * are shown as error messages and logged.
 */
#include "NewFolderJobController.h"

#include "FOOfflineDB.h"
#include "FolderJobProposal.h"
#include "JobScheduleTable.h"
#include "OmbrixConstants.h"

#include <Poco/Logger.h>

#include <memory>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log() { return Poco::Logger::get("Sync"); }

} // namespace

const std::string NewFolderJobController::ERROR_TITLE = "Error";
const std::string NewFolderJobController::NO_PROPOSAL =
    "The name of the selected server folder cannot be used as a local folder name, please choose the local folder";
const std::string NewFolderJobController::BOTH_REQUIRED = "Please choose both a remote folder and a local folder";
const std::string NewFolderJobController::NOT_ADDED =
    "The folder could not be added, please see the log for the reason";

// Built once: the first kRealtimeIndex schedules of JobScheduleTable are paired with these labels,
// so labels must have at least kRealtimeIndex entries.
const std::vector<NewFolderJobController::Choice>& NewFolderJobController::schedules()
{
    // The dialog words its entries its own way but stores the jobs page's texts, and never
    // offers real-time.
    static const std::vector<Choice> table = [] {
        const char* labels[] = {"Manual",        "Every 30 mins", "Every 1 hour",  "Every 2 hours",
                                "Every 4 hours", "Every 8 hours", "Every 24 hours"};
        std::vector<Choice> choices;
        for (int i = 0; i < JobScheduleTable::kRealtimeIndex; ++i)
            choices.push_back({labels[i], JobScheduleTable::schedule(i)});
        return choices;
    }();
    return table;
}

const std::vector<std::string>& NewFolderJobController::modes()
{
    static const std::vector<std::string> table = {"Sync", "Backup: Local to Remote", "Local Copy: Remote to Local"};
    return table;
}

NewFolderJobController::NewFolderJobController(DesktopRunner* runner, Ombrix::DesktopPrompts& prompts)
    : runner_(runner), prompts_(prompts)
{
}

// Built anew for each check so it sees the current jobs. Without a runner all inputs are empty,
// and a null database only leaves out the job folders.
FolderJobOverlap NewFolderJobController::overlap() const
{
    std::vector<std::string> jobFolders;
    std::string syncFolder;
    std::string networkFolder;
    if (runner_) {
        if (auto db = runner_->getOfflineDB()) {
            FOOfflineDB::JobList jobs;
            db->getAllFOJobRecord(jobs);
            for (const auto& job : jobs)
                jobFolders.push_back(job->localLinkPath);
        }
        syncFolder = runner_->getSyncFolder();
        const RecordList settings = runner_->getSettings();
        if (!settings.empty() && settings.front()) {
            const auto found = settings.front()->find(Ombrix::NETWORKFOLDER_NAME_KEY);
            if (found != settings.front()->end())
                networkFolder = found->second;
        }
    }
    return FolderJobOverlap(syncFolder, networkFolder, std::move(jobFolders));
}

void NewFolderJobController::tell(const std::string& message) const
{
    prompts_.message(ERROR_TITLE, message, Ombrix::DesktopPrompts::Icon::Error, nullptr);
}

bool NewFolderJobController::refused(const std::string& folder) const
{
    const FolderJobOverlap::Result result = overlap().check(folder);
    if (result.kind == FolderJobOverlap::Kind::None)
        return false;
    log().warning("The folder " + folder + " was refused for a new job: it overlaps " + result.other);
    tell(result.message);
    return true;
}

bool NewFolderJobController::remoteChosen(const std::string& serverFolder)
{
    if (serverFolder.empty())
        return false;
    remotePath_ = serverFolder;
    // The server folder is kept even when no local folder is proposed or the proposal is refused,
    // so the result is still true.
    const std::string proposal = FolderJobProposal::propose(serverFolder, runner_ ? runner_->getSyncFolder() : "");
    if (proposal.empty()) {
        log().warning("No local folder proposed for the server folder " + serverFolder);
        tell(NO_PROPOSAL);
        return true;
    }
    if (!refused(proposal))
        localPath_ = proposal;
    return true;
}

bool NewFolderJobController::localChosen(const std::string& folder)
{
    if (folder.empty() || refused(folder))
        return false;
    localPath_ = folder;
    return true;
}

FOOfflineJobData NewFolderJobController::job(int scheduleIndex, int modeIndex) const
{
    const int scheduleCount = static_cast<int>(schedules().size());
    const int modeCount = static_cast<int>(modes().size());
    FOOfflineJobData job;
    job.remotePath = remotePath_;
    job.localLinkPath = localPath_;
    // An index out of range falls back to entry 0: for example, modeIndex 3 with three modes gives
    // sync type 0, and scheduleIndex -1 gives the first schedule's value.
    job.syncType = modeIndex >= 0 && modeIndex < modeCount ? modeIndex : 0;
    job.schedule = schedules()[scheduleIndex >= 0 && scheduleIndex < scheduleCount ? scheduleIndex : 0].value;
    job.recurse = true;
    job.lastRun.clear();
    job.remoteDelete = false;
    job.sendEmail = false;
    return job;
}

bool NewFolderJobController::add(int scheduleIndex, int modeIndex)
{
    if (!canAdd()) {
        tell(BOTH_REQUIRED);
        return false;
    }
    // The jobs may have changed since the folder was chosen.
    if (refused(localPath_))
        return false;
    // A null runner gives a null database and so NOT_ADDED; the runner_ calls below run only after
    // a stored job, when runner_ is not null.
    const std::shared_ptr<FOOfflineDB> db = runner_ ? runner_->getOfflineDB() : nullptr;
    if (!db || !db->FOAddJobRecord(job(scheduleIndex, modeIndex))) {
        log().error("The new job for " + localPath_ + " was not stored");
        tell(NOT_ADDED);
        return false;
    }
    runner_->syncRealtimeJobs();
    // The scheduler reads its jobs when it starts: a restart picks the new one up.
    runner_->shutdown();
    RecordList settings = runner_->getSettings();
    runner_->setSettings(settings);
    return true;
}

} // namespace Ombrix::Sync
