#pragma once

#include "DesktopPrompts.h"
#include "FolderJobsView.h"
#include "DesktopRunner.h"

#include <FOOfflineJobData.h>

#include <functional>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// The decisions of the folder jobs page ("Select Folders") of the settings dialog, free of any
// window: the list of jobs, the job shown, and what each control does to the job database and
// the runner. The dialog is a thin view over it.
//
// The page keeps its own copies of the jobs. Before it stores a change it reads the job's record
// afresh and changes only the field the user changed, so a last run that the scheduler stored
// meanwhile is never written back with an older value. A job whose record has left the job
// database meanwhile is not written again: the list is reloaded instead.
class FolderJobsPage {
public:
    using RunnerGetter = std::function<DesktopRunner*()>;
    // Opens the new job dialog modally; true when it stored a job.
    using NewJobDialog = std::function<bool()>;

    static const std::string kRemoteDeleteQuestion;

    FolderJobsPage(RunnerGetter runner, FolderJobsView& view, Ombrix::DesktopPrompts& prompts,
                   NewJobDialog newJobDialog);

    // Reads every job again, refills the list and shows the first job (or none).
    void reload();
    // Makes the job the shown one; null shows the no-job state.
    void show(const FOOfflineJobDataPtr& job);
    // The last-run and statistics texts of the job, read afresh from the job database.
    void refreshTexts(const FOOfflineJobDataPtr& job);
    // The dialog's one-second tick while this page is selected: the shown timed job's texts.
    void tick();

    // --- the controls ------------------------------------------------------------------------
    // A row index that names no job is ignored.
    void selectRow(int index);
    void pickSchedule(int index);
    void setRemoteDelete(bool ticked);
    void runNow();
    void remove();
    void openLocation();
    void addFolder();

    const std::vector<FOOfflineJobDataPtr>& jobs() const { return jobs_; }
    const FOOfflineJobDataPtr& currentJob() const { return current_; }

private:
    // The shown job's record as stored now; null (after a reload) when it is gone.
    FOOfflineJobDataPtr freshCurrent(DesktopRunner& runner);
    // Stores the record and makes it the page's copy; tells the user and shows the stored state
    // when it could not be written.
    bool store(DesktopRunner& runner, const FOOfflineJobDataPtr& record);
    void adopt(const FOOfflineJobDataPtr& record);

    RunnerGetter runner_;
    FolderJobsView& view_;
    Ombrix::DesktopPrompts& prompts_;
    NewJobDialog newJobDialog_;
    std::vector<FOOfflineJobDataPtr> jobs_;
    FOOfflineJobDataPtr current_;
};

} // namespace Ombrix::Sync
