#pragma once

#include "DesktopRunner.h"

#include <deque>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// Test stand-in for the runner: notes every call that changes something, in order, and answers
// from fields the test sets. startup() makes it run and shutdown() stops it, as the real one.
class RecordingDesktopRunner : public DesktopRunner {
public:
    bool isRunning() const override { return running; }
    bool startup() override;
    bool shutdown() override;
    void confirmDelete(bool approved, int count) override;
    void confirmJobDelete(const std::string& jobFolder, bool approved, int count) override;

    bool getNextAlertItem(Ombrix::System::NotificationQueue::Item& item) override;
    bool showNotifications() const override { return notificationsOn; }
    std::string getSyncStatus() const override { return status; }
    Poco::Int64 totalFiles() const override { return files; }
    Poco::Int64 totalSize() const override { return bytes; }

    RecordList getSettings() override;
    std::string getServerURL() override { return url; }
    std::string getSyncFolder() const override { return syncFolder; }
    std::string getSyncLogFolder() const override { return logFolder; }
    bool changeSyncFolder(const std::string& newPath) override;
    bool setSettings(RecordList& settings) override;

    void checkForFSChanges() override { calls.push_back("checkForFSChanges"); }
    void runManual() override { calls.push_back("runManual"); }
    void clearAllOfflineJobs() override { calls.push_back("clearAllOfflineJobs"); }

    std::shared_ptr<FOOfflineDB> getOfflineDB() override { return offlineDB; }
    void addOfflineJob(const FOOfflineJobDataPtr& job) override;
    void syncRealtimeJobs() override { calls.push_back("syncRealtimeJobs"); }

    AdvancedValues getAdvancedData() override { return advanced; }
    bool setAdvancedData(const AdvancedValues& values) override;

    bool resetSyncData() override;
    bool resetConfigData() override;
    bool doRemoteWipe() override;

    bool isOfflineManagerRunning() const override { return schedulerRunning; }
    void syncActivities(std::vector<FSActivityPtr>& rows, int mode) override;
    void jobActivities(std::vector<FSActivityPtr>& rows, const std::string& syncFolder, int mode) override;
    std::vector<std::string> jobFolders() override { return jobFolderList; }
    void deleteSyncActivity(int id) override;

    // What the stand-in answers.
    bool running = false;
    // A worker whose thread ended on its own: not running, yet the resets refuse until shutdown.
    bool workerObject = false;
    bool notificationsOn = true;
    std::string status = "Idle";
    Poco::Int64 files = 0;
    Poco::Int64 bytes = 0;
    std::string url;
    std::string account;
    std::string syncFolder = "/home/user/OmbrixSync";
    std::string logFolder = "/home/user/OmbrixSyncData/client";
    bool moveResult = true;
    std::deque<Ombrix::System::NotificationQueue::Item> alerts;
    // Tests hand it a real job database in a temp folder; null by default.
    std::shared_ptr<FOOfflineDB> offlineDB;
    // The network folder name the settings map carries.
    std::string networkFolderName = "Network Folders";
    // Copies of the jobs handed to addOfflineJob, in order.
    std::vector<FOOfflineJobData> addedJobs;
    // The first maps of the lists handed to setSettings, in order.
    std::vector<RecordMap> handedSettings;
    // The settings file's advanced values, and what setAdvancedData answers (the values are kept
    // either way, as by a file written in part).
    AdvancedValues advanced;
    bool advancedWriteResult = true;
    bool schedulerRunning = false;
    // The rows of the two activity tables, newest first; each call hands out those of its
    // selector (-1: not an error type of that table, -2: an error type, else that type).
    std::vector<FSActivityPtr> syncRows;
    std::vector<FSActivityPtr> jobRows;
    std::vector<std::string> jobFolderList;

    // Calls in order, e.g. "shutdown", "confirmDelete(false,12)", "resetSyncData:done",
    // "setSettings", "addOfflineJob(<local folder>)", "syncRealtimeJobs".
    std::vector<std::string> calls;

private:
    // As the runner: a reset acts only while no worker object exists.
    std::string resetCall(const std::string& name);
};

} // namespace Ombrix::Sync
