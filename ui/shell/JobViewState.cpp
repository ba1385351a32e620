/*
 * Derives the whole state of the job controls from one job record. It also formats the last-run
 * and statistics texts that the page fills in later for jobs that are not real-time.
 */
#include "JobViewState.h"

#include "JobScheduleTable.h"

#include <FOOfflineJobData.h>
#include <Util.h>

namespace Ombrix::Sync {

JobViewState JobViewState::of(const FOOfflineJobData* job)
{
    JobViewState state;
    // A null job returns the default-constructed state, which the page uses as its no-job view.
    if (!job)
        return state;
    const bool realtime = job->schedule == JobScheduleTable::kRealtime;
    state.scheduleLabels = JobScheduleTable::pageLabels(job->schedule);
    state.scheduleIndex = JobScheduleTable::indexOf(job->schedule);
    state.scheduleEnabled = true;
    state.subFoldersTicked = job->recurse;
    state.removeEnabled = true;
    if (realtime) {
        // A real-time job always carries local deletions over: the box shows that, whatever the
        // stored flag says, and cannot be changed.
        state.remoteDeleteTicked = true;
        state.remoteDeleteEnabled = false;
        state.runNowEnabled = false;
        state.texts = Texts::NotApplicable;
        state.lastRunText = "N/A";
        state.statsText = "N/A";
    } else {
        state.remoteDeleteTicked = job->remoteDelete;
        state.remoteDeleteEnabled = true;
        state.runNowEnabled = true;
        state.texts = Texts::FromDatabase;
    }
    return state;
}

std::string JobViewState::lastRunTextOf(const std::string& lastRunUtc)
{
    // An empty stored time means the job never ran, so the text is "Not Run"; otherwise the UTC
    // text is converted to local time.
    return lastRunUtc.empty() ? std::string("Not Run") : Ombrix::Util::localTimeStrFromUTCStr(lastRunUtc);
}

std::string JobViewState::statsTextOf(int folders, int files, long bytes)
{
    // Example: statsTextOf(2, 10, bytes) begins "2 folders, 10 files, " and ends with the readable
    // size of bytes.
    return std::to_string(folders) + " folders, " + std::to_string(files) + " files, " +
           Ombrix::Util::readableFileSize(bytes, 2);
}

} // namespace Ombrix::Sync
