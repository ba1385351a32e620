#pragma once

#include "SettingsDialogRunner.h"

#include <string>
#include <vector>

namespace Ombrix::Sync {

// Test stand-in for the runner as the settings dialog sees it: notes every call in order
// ("shutdown", "syncRealtimeJobs", "setSettings", "addOfflineJob(/local/path)", ...), serves the
// job database the test gives it (a real one in a temp folder) and keeps the advanced values in
// memory.
class RecordingSettingsDialogRunner : public SettingsDialogRunner {
public:
    std::shared_ptr<FOOfflineDB> offlineDB() override { return db; }
    void addOfflineJob(const FOOfflineJobDataPtr& job) override;
    void clearAllOfflineJobs() override { calls.push_back("clearAllOfflineJobs"); }
    void syncRealtimeJobs() override { calls.push_back("syncRealtimeJobs"); }

    bool shutdown() override;
    RecordList getSettings() override;
    bool setSettings(RecordList& settings) override;
    std::string getSyncFolder() const override { return syncFolder; }

    AdvancedValues getAdvancedData() override { return advanced; }
    bool setAdvancedData(const AdvancedValues& values) override;

    std::shared_ptr<FOOfflineDB> db;
    std::string syncFolder = "/home/user/OmbrixSync";
    AdvancedValues advanced;
    // What setAdvancedData answers (the value is kept either way, as a file written in part).
    bool writeResult = true;
    // The copies handed to addOfflineJob.
    std::vector<FOOfflineJobData> added;
    std::vector<std::string> calls;
};

} // namespace Ombrix::Sync
