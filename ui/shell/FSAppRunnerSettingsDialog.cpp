/*
 * Defines the settings dialog's adapter over the concrete runner. Each method forwards its
 * arguments and result unchanged, so results and failures are the runner's own. Only the advanced
 * data is reshaped, between one value and the runner's seven separate parameters.
 */
#include "FSAppRunnerSettingsDialog.h"

#include <FSAppRunner.h>

namespace Ombrix::Sync {

std::shared_ptr<FOOfflineDB> FSAppRunnerSettingsDialog::offlineDB()
{
    return runner_.getOfflineDB();
}

void FSAppRunnerSettingsDialog::addOfflineJob(const FOOfflineJobDataPtr& job)
{
    runner_.addOfflineJob(job);
}

void FSAppRunnerSettingsDialog::clearAllOfflineJobs()
{
    runner_.clearAllOfflineJobs();
}

void FSAppRunnerSettingsDialog::syncRealtimeJobs()
{
    runner_.syncRealtimeJobs();
}

bool FSAppRunnerSettingsDialog::shutdown()
{
    return runner_.shutdown();
}

RecordList FSAppRunnerSettingsDialog::getSettings()
{
    return runner_.getSettings();
}

// The caller's record list is handed on by reference, so the runner sees it and may update it in
// place.
bool FSAppRunnerSettingsDialog::setSettings(RecordList& settings)
{
    return runner_.setSettings(settings);
}

std::string FSAppRunnerSettingsDialog::getSyncFolder() const
{
    return runner_.getSyncFolder();
}

AdvancedValues FSAppRunnerSettingsDialog::getAdvancedData()
{
    AdvancedValues v;
    runner_.getAdvancedData(v.host, v.port, v.user, v.password, v.syncFrequency, v.disableNotifications,
                            v.useWhiteProgressIcon);
    return v;
}

// The runner's bool is the only success signal; no field is checked here.
bool FSAppRunnerSettingsDialog::setAdvancedData(const AdvancedValues& v)
{
    return runner_.setAdvancedData(v.host, v.port, v.user, v.password, v.syncFrequency, v.disableNotifications,
                                   v.useWhiteProgressIcon);
}

} // namespace Ombrix::Sync
