#pragma once

#include "AdvancedValues.h"
#include "FOOfflineJobData.h"
#include "FSActivity.h"
#include "NotificationQueue.h"
#include "RecordMap.h"

#include <Poco/Types.h>

#include <memory>
#include <string>
#include <vector>

namespace Ombrix::Sync {

class FOOfflineDB;

// The runner's operations that the desktop shell calls, so that the decisions of the windows
// and the tray can be tested over a recording stand-in. FSAppRunnerDesktop forwards them to the
// real runner.
class DesktopRunner {
public:
    virtual ~DesktopRunner() = default;

    virtual bool isRunning() const = 0;
    virtual bool startup() = 0;
    virtual bool shutdown() = 0;
    virtual void confirmDelete(bool approved, int count) = 0;
    // The answer to a folder job's question about deleting `count` items on the server.
    virtual void confirmJobDelete(const std::string& jobFolder, bool approved, int count) = 0;

    virtual bool getNextAlertItem(Ombrix::System::NotificationQueue::Item& item) = 0;
    virtual bool showNotifications() const = 0;
    virtual std::string getSyncStatus() const = 0;
    // The sync database's cached totals of live files.
    virtual Poco::Int64 totalFiles() const = 0;
    virtual Poco::Int64 totalSize() const = 0;

    virtual RecordList getSettings() = 0;
    virtual std::string getServerURL() = 0;
    virtual std::string getSyncFolder() const = 0;
    virtual std::string getSyncLogFolder() const = 0;
    virtual bool changeSyncFolder(const std::string& newPath) = 0;
    // Stores the login of the list's first map and starts the workers again.
    virtual bool setSettings(RecordList& settings) = 0;

    virtual void checkForFSChanges() = 0;
    virtual void runManual() = 0;
    virtual void clearAllOfflineJobs() = 0;

    // --- folder jobs ------------------------------------------------------------------------
    // The job database; null without one.
    virtual std::shared_ptr<FOOfflineDB> getOfflineDB() = 0;
    // Hands the scheduler a copy of the job to run (nothing without a scheduler).
    virtual void addOfflineJob(const FOOfflineJobDataPtr& job) = 0;
    // Sets the sync database's external paths from the real-time jobs.
    virtual void syncRealtimeJobs() = 0;

    // --- the settings file's advanced values ----------------------------------------------------
    virtual AdvancedValues getAdvancedData() = 0;
    // False when the settings file could not be written.
    virtual bool setAdvancedData(const AdvancedValues& values) = 0;

    virtual bool resetSyncData() = 0;
    virtual bool resetConfigData() = 0;
    virtual bool doRemoteWipe() = 0;

    // --- the activity lists -------------------------------------------------------------------
    // Both databases live as long as the runner, whatever its workers do.
    virtual bool isOfflineManagerRunning() const = 0;
    // Appends the sync database's rows for the selector (-1 activity, -2 errors), newest first.
    virtual void syncActivities(std::vector<FSActivityPtr>& rows, int mode) = 0;
    // The same from the job database, paths under syncFolder made relative to it.
    virtual void jobActivities(std::vector<FSActivityPtr>& rows, const std::string& syncFolder, int mode) = 0;
    // The local folders of the folder jobs.
    virtual std::vector<std::string> jobFolders() = 0;
    virtual void deleteSyncActivity(int id) = 0;
};

} // namespace Ombrix::Sync
