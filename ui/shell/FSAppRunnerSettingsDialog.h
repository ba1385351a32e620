#pragma once

#include "SettingsDialogRunner.h"

namespace Ombrix::Sync {

class FSAppRunner;

// The settings dialog's view of the real runner: every call goes straight to it.
class FSAppRunnerSettingsDialog : public SettingsDialogRunner {
public:
    explicit FSAppRunnerSettingsDialog(FSAppRunner& runner) : runner_(runner) {}

    std::shared_ptr<FOOfflineDB> offlineDB() override;
    void addOfflineJob(const FOOfflineJobDataPtr& job) override;
    void clearAllOfflineJobs() override;
    void syncRealtimeJobs() override;

    bool shutdown() override;
    RecordList getSettings() override;
    bool setSettings(RecordList& settings) override;
    std::string getSyncFolder() const override;

    AdvancedValues getAdvancedData() override;
    bool setAdvancedData(const AdvancedValues& values) override;

private:
    FSAppRunner& runner_;
};

} // namespace Ombrix::Sync
