#pragma once

#include "RecordMap.h"

#include <FOOfflineJobData.h>

#include <memory>
#include <string>

namespace Ombrix::Sync {

class FOOfflineDB;

// The values of the settings file that the "Advanced" page shows and saves.
struct AdvancedValues {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    int syncFrequency = 120;
    bool disableNotifications = false;
    bool useWhiteProgressIcon = false;
};

// The runner's operations that the advanced settings dialog and the job dialogs it opens call,
// so that their decisions (and the order of the calls) are tested over a recording stand-in.
// FSAppRunnerSettingsDialog forwards them to the real runner.
class SettingsDialogRunner {
public:
    virtual ~SettingsDialogRunner() = default;

    // The job database; it stays set for the runner's whole life.
    virtual std::shared_ptr<FOOfflineDB> offlineDB() = 0;
    // The scheduler takes a copy of the job to run (nothing without a scheduler).
    virtual void addOfflineJob(const FOOfflineJobDataPtr& job) = 0;
    // The scheduler stops every running job (nothing without a scheduler).
    virtual void clearAllOfflineJobs() = 0;
    // The real-time jobs' server folders become the sync database's external paths.
    virtual void syncRealtimeJobs() = 0;

    // The restart of the workers: shutdown, then setSettings with the unchanged getSettings.
    virtual bool shutdown() = 0;
    virtual RecordList getSettings() = 0;
    virtual bool setSettings(RecordList& settings) = 0;
    virtual std::string getSyncFolder() const = 0;

    // The settings file's advanced values; false when the file could not be written.
    virtual AdvancedValues getAdvancedData() = 0;
    virtual bool setAdvancedData(const AdvancedValues& values) = 0;
};

} // namespace Ombrix::Sync
