/*
 * Keeps the jobs page's list and shown job in step with the job database and drives the view
 * through its interface. Every control first fetches the runner through the getter and does
 * nothing when it gives none. Edits go through freshCurrent, then store, which writes the record
 * and adopts it in both jobs_ and current_. A failed write shows the stored state, and a vanished
 * record triggers a reload.
 */
#include "FolderJobsPage.h"

#include "JobScheduleTable.h"

#include <FOOfflineDB.h>
#include <UiEventSink.h>
#include <Util.h>

#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

} // namespace

const std::string FolderJobsPage::kRemoteDeleteQuestion =
    "Warning: Deleted local files will be removed from the remote folder as well and can lead to inadvertent "
    "data loss if not careful. Are you sure you want to enable this option?";

FolderJobsPage::FolderJobsPage(RunnerGetter runner, FolderJobsView& view, Ombrix::DesktopPrompts& prompts,
                               NewJobDialog newJobDialog)
    : runner_(std::move(runner)), view_(view), prompts_(prompts), newJobDialog_(std::move(newJobDialog))
{
}

void FolderJobsPage::reload()
{
    jobs_.clear();
    FOOfflineDB::JobList read;
    // The getter may be empty or may return null; either case leaves the list empty and shows the
    // no-job state.
    DesktopRunner* runner = runner_ ? runner_() : nullptr;
    if (runner && runner->getOfflineDB())
        runner->getOfflineDB()->getAllFOJobRecord(read);
    std::vector<std::string> rows;
    for (const auto& job : read) {
        if (!job)
            continue;
        jobs_.push_back(job);
        rows.push_back(job->remotePath);
    }
    view_.showRows(rows);
    if (jobs_.empty()) {
        show(nullptr);
        return;
    }
    view_.selectRow(0);
    show(jobs_.front());
}

void FolderJobsPage::show(const FOOfflineJobDataPtr& job)
{
    current_ = job;
    const JobViewState state = JobViewState::of(job.get());
    view_.showJobState(state);
    // Real-time jobs get fixed "N/A" texts from the state; only other jobs read the database.
    if (state.texts == JobViewState::Texts::FromDatabase)
        refreshTexts(job);
    else
        view_.showTexts(state.lastRunText, state.statsText);
}

void FolderJobsPage::refreshTexts(const FOOfflineJobDataPtr& job)
{
    DesktopRunner* runner = runner_ ? runner_() : nullptr;
    if (!job || !runner || !runner->getOfflineDB())
        return;
    const std::shared_ptr<FOOfflineDB> db = runner->getOfflineDB();
    // A record gone meanwhile keeps showing the last run the page read with the list.
    if (const FOOfflineJobDataPtr fresh = db->getFOJobRecord(job->localLinkPath))
        job->lastRun = fresh->lastRun;
    // Counts start at zero, so if the stats call leaves them unset the text reads "0 folders, 0
    // files" with a zero size.
    int files = 0;
    int folders = 0;
    long bytes = 0;
    db->getFOJobRecordStats(job->localLinkPath, files, folders, bytes);
    view_.showTexts(JobViewState::lastRunTextOf(job->lastRun), JobViewState::statsTextOf(folders, files, bytes));
}

void FolderJobsPage::tick()
{
    // Real-time jobs are skipped because their texts stay "N/A"; a timed job's last run and counts
    // are read again on every tick.
    if (current_ && current_->schedule != JobScheduleTable::kRealtime)
        refreshTexts(current_);
}

void FolderJobsPage::selectRow(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= jobs_.size())
        return;
    show(jobs_[static_cast<std::size_t>(index)]);
}

FOOfflineJobDataPtr FolderJobsPage::freshCurrent(DesktopRunner& runner)
{
    const std::shared_ptr<FOOfflineDB> db = runner.getOfflineDB();
    // A missing database counts as a vanished record: the page reloads and the caller stops.
    FOOfflineJobDataPtr fresh = db ? db->getFOJobRecord(current_->localLinkPath) : nullptr;
    if (!fresh) {
        log().warning("The folder job of " + current_->localLinkPath +
                      " is no longer in the job database; the list is read again");
        reload();
    }
    return fresh;
}

void FolderJobsPage::adopt(const FOOfflineJobDataPtr& record)
{
    for (auto& job : jobs_)
        if (job == current_)
            job = record;
    current_ = record;
}

bool FolderJobsPage::store(DesktopRunner& runner, const FOOfflineJobDataPtr& record)
{
    if (runner.getOfflineDB()->FOUpdateJobRecord(*record)) {
        adopt(record);
        return true;
    }
    prompts_.message("Error", "The folder job could not be saved", Ombrix::DesktopPrompts::Icon::Error);
    // Show what is stored, not what the user asked for.
    if (const FOOfflineJobDataPtr stored = freshCurrent(runner)) {
        adopt(stored);
        show(stored);
    }
    return false;
}

void FolderJobsPage::pickSchedule(int index)
{
    DesktopRunner* runner = runner_ ? runner_() : nullptr;
    if (!current_ || !runner)
        return;
    // Picking the entry already in effect, or the real-time entry 7, writes nothing. For example,
    // picked(7, "1h") returns "1h".
    if (JobScheduleTable::picked(index, current_->schedule) == current_->schedule)
        return;
    const FOOfflineJobDataPtr fresh = freshCurrent(*runner);
    if (!fresh)
        return;
    const std::string oldSchedule = fresh->schedule;
    // The new schedule is derived from the fresh record's schedule, so only this field differs
    // from what is stored.
    fresh->schedule = JobScheduleTable::picked(index, oldSchedule);
    if (fresh->schedule != oldSchedule && !store(*runner, fresh))
        return;
    adopt(fresh);
    if (oldSchedule == JobScheduleTable::kRealtime && fresh->schedule != oldSchedule) {
        // The folder leaves the sync worker's external paths: the worker reads them when it starts.
        runner->shutdown();
        runner->syncRealtimeJobs();
        // The settings are read and written back unchanged, so setSettings is called only for its
        // effect on the runner.
        RecordList settings = runner->getSettings();
        runner->setSettings(settings);
    }
    show(current_);
}

void FolderJobsPage::setRemoteDelete(bool ticked)
{
    DesktopRunner* runner = runner_ ? runner_() : nullptr;
    if (!current_ || !runner)
        return;
    // Only turning the option on asks for confirmation; if the user declines, the box is reset and
    // nothing is stored.
    if (ticked && !prompts_.askYesNo("Confirm", kRemoteDeleteQuestion)) {
        view_.setRemoteDeleteTicked(false);
        return;
    }
    const FOOfflineJobDataPtr fresh = freshCurrent(*runner);
    if (!fresh)
        return;
    fresh->remoteDelete = ticked;
    store(*runner, fresh);
}

void FolderJobsPage::runNow()
{
    DesktopRunner* runner = runner_ ? runner_() : nullptr;
    if (!current_ || !runner)
        return;
    const FOOfflineJobDataPtr fresh = freshCurrent(*runner);
    if (!fresh)
        return;
    adopt(fresh);
    uiPostEvent(SHOW_NOTIFICATION, "Sync Started", 0);
    runner->clearAllOfflineJobs();
    runner->addOfflineJob(fresh);
}

void FolderJobsPage::remove()
{
    DesktopRunner* runner = runner_ ? runner_() : nullptr;
    if (!current_ || !runner)
        return;
    // Copied before the busy work, so the deletion targets this job even though reload later
    // replaces current_.
    const FOOfflineJobDataPtr job = current_;
    view_.whileBusy("Please wait...", [&] {
        runner->clearAllOfflineJobs();
        if (const auto db = runner->getOfflineDB())
            db->FODeleteJobRecord(*job);
        runner->syncRealtimeJobs();
    });
    // Reload runs after the busy work and shows the first remaining job, or none.
    reload();
}

void FolderJobsPage::openLocation()
{
    if (current_)
        Ombrix::Util::launchDefaultBrowser(current_->localLinkPath);
}

void FolderJobsPage::addFolder()
{
    if (newJobDialog_ && newJobDialog_())
        reload();
}

} // namespace Ombrix::Sync
