/*
 * Records the calls a desktop runner receives and answers from fields a test sets. Each call that
 * changes something appends a text entry to calls. startup, shutdown and setSettings set running
 * and workerObject together, so the reset methods refuse (false, ":refused") until shutdown clears
 * workerObject. The activity queries copy stored rows through a selector where -1 picks non-error
 * types and -2 error types. deleteSyncActivity removes rows, so later queries no longer return
 * them.
 */
#include "RecordingDesktopRunner.h"

#include <FOOfflineDB.h>
#include <OmbrixConstants.h>

#include <algorithm>

namespace Ombrix::Sync {

bool RecordingDesktopRunner::startup()
{
    calls.push_back("startup");
    running = true;
    workerObject = true;
    return true;
}

bool RecordingDesktopRunner::shutdown()
{
    calls.push_back("shutdown");
    running = false;
    workerObject = false;
    return true;
}

void RecordingDesktopRunner::confirmDelete(bool approved, int count)
{
    // Builds e.g. "confirmDelete(false,12)". Only a refusal gets a suffix: ":refused" while
    // workerObject is set, ":done" otherwise, the same rule resetCall uses.
    std::string call = "confirmDelete(" + std::string(approved ? "true" : "false") + "," + std::to_string(count) + ")";
    if (!approved)
        call += workerObject ? ":refused" : ":done";
    calls.push_back(call);
}

void RecordingDesktopRunner::confirmJobDelete(const std::string& jobFolder, bool approved, int count)
{
    calls.push_back("confirmJobDelete(" + jobFolder + "," + (approved ? "true" : "false") + "," +
                    std::to_string(count) + ")");
}

bool RecordingDesktopRunner::getNextAlertItem(Ombrix::System::NotificationQueue::Item& item)
{
    if (alerts.empty())
        return false;
    // Alerts are handed out first in, first out; once the queue is empty the result is false and
    // item is left untouched.
    item = alerts.front();
    alerts.pop_front();
    return true;
}

RecordList RecordingDesktopRunner::getSettings()
{
    // The map carries only the URL, profile and network folder name, and the returned list holds
    // just this one map.
    auto map = makeRecordMap();
    (*map)[Ombrix::URL_KEY] = url;
    (*map)[Ombrix::PROFILE_KEY] = account;
    (*map)[Ombrix::NETWORKFOLDER_NAME_KEY] = networkFolderName;
    return RecordList{map};
}

bool RecordingDesktopRunner::setSettings(RecordList& settings)
{
    calls.push_back("setSettings");
    // An empty list records a fresh empty map, so handedSettings keeps exactly one entry per call.
    handedSettings.push_back(settings.empty() ? makeRecordMap() : settings.front());
    // As the runner: the workers start again from the stored settings.
    running = true;
    workerObject = true;
    return true;
}

void RecordingDesktopRunner::addOfflineJob(const FOOfflineJobDataPtr& job)
{
    calls.push_back("addOfflineJob(" + (job ? job->localLinkPath : std::string()) + ")");
    // A null job is still noted, as "addOfflineJob()", but adds no copy.
    if (job)
        addedJobs.push_back(*job);
}

bool RecordingDesktopRunner::setAdvancedData(const AdvancedValues& values)
{
    calls.push_back("setAdvancedData");
    // The values are kept even when advancedWriteResult is false.
    advanced = values;
    return advancedWriteResult;
}

bool RecordingDesktopRunner::changeSyncFolder(const std::string& newPath)
{
    calls.push_back("changeSyncFolder(" + newPath + ")");
    // The call is recorded either way, but the folder changes only when moveResult is true.
    if (moveResult)
        syncFolder = newPath;
    return moveResult;
}

std::string RecordingDesktopRunner::resetCall(const std::string& name)
{
    return name + (workerObject ? ":refused" : ":done");
}

bool RecordingDesktopRunner::resetSyncData()
{
    calls.push_back(resetCall("resetSyncData"));
    // Success depends only on workerObject: a runner that is not running but still has a worker
    // object refuses.
    return !workerObject;
}

bool RecordingDesktopRunner::resetConfigData()
{
    calls.push_back(resetCall("resetConfigData"));
    return !workerObject;
}

bool RecordingDesktopRunner::doRemoteWipe()
{
    calls.push_back("doRemoteWipe");
    return true;
}

namespace {

// mode -1 keeps non-error types, -2 keeps error types, and any other value keeps only that exact
// type; e.g. mode 3 selects rows whose type is 3.
bool selected(int type, int mode, bool (*isError)(int))
{
    if (mode == -1)
        return !isError(type);
    if (mode == -2)
        return isError(type);
    return type == mode;
}

// The job table counts only ERROR and UPLOAD_ERROR as errors, while the sync table uses
// FSActivity::isErrorType.
bool isJobError(int type) { return type == FSActivity::ERROR || type == FSActivity::UPLOAD_ERROR; }

} // namespace

void RecordingDesktopRunner::syncActivities(std::vector<FSActivityPtr>& rows, int mode)
{
    // Rows are appended to what the caller already holds, and each is a copy, so changes the
    // caller makes do not reach syncRows.
    for (const auto& row : syncRows)
        if (selected(row->type, mode, &FSActivity::isErrorType))
            rows.push_back(std::make_shared<FSActivity>(*row));
}

void RecordingDesktopRunner::jobActivities(std::vector<FSActivityPtr>& rows, const std::string& syncFolder, int mode)
{
    for (const auto& row : jobRows) {
        if (!selected(row->type, mode, &isJobError))
            continue;
        auto copy = std::make_shared<FSActivity>(*row);
        // Only the copy's fullPath is rewritten against the given sync folder; the stored row
        // keeps its own path.
        copy->fullPath = relativePath(syncFolder, row->fullPath);
        rows.push_back(copy);
    }
}

void RecordingDesktopRunner::deleteSyncActivity(int id)
{
    calls.push_back("deleteSyncActivity(" + std::to_string(id) + ")");
    // The erase-remove drops every row with this id; an unknown id only records the call.
    syncRows.erase(std::remove_if(syncRows.begin(), syncRows.end(), [id](const FSActivityPtr& row) { return row->id == id; }),
                   syncRows.end());
}

} // namespace Ombrix::Sync
