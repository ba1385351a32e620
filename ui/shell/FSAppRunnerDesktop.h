/*
 * Adapts the concrete runner to the desktop runner interface, so the windows depend only on that
 * interface. The object holds a reference, not ownership, so the runner must outlive it. Most
 * members forward inline with unchanged arguments and results. The few declared without bodies are
 * defined out of line, where null databases and the advanced-data packing are handled.
 */
#pragma once

#include "DesktopRunner.h"

#include <FSAppRunner.h>

namespace Ombrix::Sync {

// The desktop's view of the real runner: every call goes straight to it.
class FSAppRunnerDesktop : public DesktopRunner {
public:
    // Binds to the runner by reference; no copy is made and nothing is started.
    explicit FSAppRunnerDesktop(FSAppRunner& runner) : runner_(runner) {}

    bool isRunning() const override { return runner_.isRunning(); }
    bool startup() override { return runner_.startup(); }
    bool shutdown() override { return runner_.shutdown(); }
    void confirmDelete(bool approved, int count) override { runner_.confirmDelete(approved, count); }
    void confirmJobDelete(const std::string& jobFolder, bool approved, int count) override
    {
        runner_.confirmJobDelete(jobFolder, approved, count);
    }

    bool getNextAlertItem(Ombrix::System::NotificationQueue::Item& item) override
    {
        return runner_.getNextAlertItem(item);
    }
    bool showNotifications() const override { return runner_.showNotifications(); }
    std::string getSyncStatus() const override { return runner_.getSyncStatus(); }
    Poco::Int64 totalFiles() const override;
    Poco::Int64 totalSize() const override;

    RecordList getSettings() override { return runner_.getSettings(); }
    std::string getServerURL() override { return runner_.getServerURL(); }
    std::string getSyncFolder() const override { return runner_.getSyncFolder(); }
    std::string getSyncLogFolder() const override { return runner_.getSyncLogFolder(); }
    bool changeSyncFolder(const std::string& newPath) override { return runner_.changeSyncFolder(newPath); }
    // settings is passed by non-const reference straight through, so any change the runner makes
    // to it reaches the caller.
    bool setSettings(RecordList& settings) override { return runner_.setSettings(settings); }

    void checkForFSChanges() override { runner_.checkForFSChanges(); }
    void runManual() override { runner_.runManual(); }
    void clearAllOfflineJobs() override { runner_.clearAllOfflineJobs(); }

    // Returns a shared pointer, so the database stays alive while a caller holds the copy, even if
    // the runner lets go of its own.
    std::shared_ptr<FOOfflineDB> getOfflineDB() override { return runner_.getOfflineDB(); }
    void addOfflineJob(const FOOfflineJobDataPtr& job) override { runner_.addOfflineJob(job); }
    void syncRealtimeJobs() override { runner_.syncRealtimeJobs(); }

    AdvancedValues getAdvancedData() override;
    bool setAdvancedData(const AdvancedValues& values) override;

    bool resetSyncData() override { return runner_.resetSyncData(); }
    bool resetConfigData() override { return runner_.resetConfigData(); }
    bool doRemoteWipe() override { return runner_.doRemoteWipe(); }

    bool isOfflineManagerRunning() const override { return runner_.isOfflineManagerRunning(); }
    void syncActivities(std::vector<FSActivityPtr>& rows, int mode) override;
    void jobActivities(std::vector<FSActivityPtr>& rows, const std::string& syncFolder, int mode) override;
    std::vector<std::string> jobFolders() override;
    void deleteSyncActivity(int id) override;

private:
    // Non-owning reference set once at construction; the adapter can never be rebound to another
    // runner.
    FSAppRunner& runner_;
};

} // namespace Ombrix::Sync
