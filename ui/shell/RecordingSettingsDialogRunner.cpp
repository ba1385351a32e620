/*
 * Records the settings dialog's runner calls in order. Null jobs are noted with an empty path but
 * not copied, getSettings returns one empty map, and setSettings ignores its list.
 */
#include "RecordingSettingsDialogRunner.h"

namespace Ombrix::Sync {

void RecordingSettingsDialogRunner::addOfflineJob(const FOOfflineJobDataPtr& job)
{
    calls.push_back("addOfflineJob(" + (job ? job->localLinkPath : std::string()) + ")");
    if (job)
        added.push_back(*job);
}

bool RecordingSettingsDialogRunner::shutdown()
{
    calls.push_back("shutdown");
    return true;
}

RecordList RecordingSettingsDialogRunner::getSettings()
{
    calls.push_back("getSettings");
    return RecordList{makeRecordMap()};
}

bool RecordingSettingsDialogRunner::setSettings(RecordList&)
{
    calls.push_back("setSettings");
    return true;
}

bool RecordingSettingsDialogRunner::setAdvancedData(const AdvancedValues& values)
{
    calls.push_back("setAdvancedData");
    // The values are kept even when writeResult is false.
    advanced = values;
    return writeResult;
}

} // namespace Ombrix::Sync
