/*
 * Stores a new login and, when it belongs to another account, first moves the previous account's
 * files and data out of the way. setSettings stops the runner under the lifecycle lock and checks
 * that folder job runs have ended. It then calls moveOldAccountAside and, only if that succeeds,
 * forgetOldAccount before the login is stored and the runner restarted. Each refusal restarts the
 * runner without storing the login. updateServerStatus authenticates separately and reports false
 * only for credential problems.
 */
#include "FSAppRunner.h"

#include "OmbrixConstants.h"
#include "UiEventSink.h"
#include "ombrixcbfs_Network.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <cstdio>
#include <filesystem>

namespace Ombrix::Sync {

namespace {

Poco::Logger& rootLog()
{
    return Poco::Logger::root();
}

// True when the folder holds any entry at all (an unreadable folder counts as holding some).
bool holdsEntries(const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return error != std::errc::no_such_file_or_directory;
    return it != std::filesystem::directory_iterator();
}

} // namespace

bool FSAppRunner::setSettings(RecordList& list)
{
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleMutex);
    shutdown();
    // An empty list is handled as the record map from makeRecordMap.
    const RecordMap map = list.empty() ? makeRecordMap() : list.front();
    if (settings->isAccountChange(map)) {
        if (!jobRunsEnded("the login of another account is not stored")) {
            const std::string message = "A folder job of the previous account is still stopping; the login of " +
                                        recordValue(map, PROFILE_KEY) + " was not stored. Try again in a moment.";
            uiPostEvent(SHOW_NOTIFICATION, message, 0);
            startup();
            return false;
        }
        // The folder moves before any stored data is cleared, so a failed move leaves the old
        // account's records intact.
        if (!moveOldAccountAside(map)) {
            startup();
            return false;
        }
        forgetOldAccount();
    }
    // Reached only once an account change has moved the folder and cleared the old data.
    settings->storeLogin(map);
    startup();
    return true;
}

bool FSAppRunner::moveOldAccountAside(const RecordMap& map)
{
    const std::string folder = getSyncFolder();
    if (!holdsEntries(folder))
        return true;
    // The old account's files must never be uploaded into the new one: the whole folder goes
    // aside in one rename, and a fresh empty one takes its place.
    const std::string stamp = Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y%m%d-%H%M%S");
    std::string aside = folder + " (previous account " + stamp + ")";
    // A clashing name gets a counter, starting at 2, after the timestamp.
    for (int n = 2; Poco::File(aside).exists(); ++n)
        aside = folder + " (previous account " + stamp + " " + std::to_string(n) + ")";
    if (std::rename(folder.c_str(), aside.c_str()) != 0 || !setupSyncDir(folder)) {
        const std::string message = "The sync folder " + folder +
                                    " still holds the files of the previous account and could not be moved aside; "
                                    "the login of " +
                                    recordValue(map, PROFILE_KEY) + " was not stored. Empty or move the folder first.";
        rootLog().error(message);
        uiPostEvent(SHOW_NOTIFICATION, message, 0);
        return false;
    }
    const std::string message = "The files of the previous account were moved to " + aside;
    rootLog().warning(message);
    uiPostEvent(SHOW_NOTIFICATION, message, 0);
    return true;
}

void FSAppRunner::forgetOldAccount()
{
    // The "hostname" row's value is passed to getDataStore as the client id.
    const std::string clientId = syncDB->getConfigValue("config", "hostname", "");
    std::vector<std::string> folders;
    syncDB->getSyncFolders(folders);
    // Never set, so each store lookup runs to completion.
    std::atomic<bool> noCancel{false};
    for (const auto& folder : folders) {
        Ombrix::DataSync::DataSyncStore store;
        syncDB->getDataStore(folder, clientId, store, noCancel);
        syncDB->deleteDataStore(folder, store);
    }
    syncDB->activityDeleteAll();
    syncDB->clearAllLimitPaths();
    syncDB->setConfigValue("APP", "LIMITSYNC", "0");
    offlineDB->deleteAllJobRecords();
    // Run last, after the job records are gone.
    syncRealtimeJobs();
}

bool FSAppRunner::updateServerStatus()
{
    Ombrix::OmbrixConnector connector(settings->getSettings(), true, "Ravev Avazavaro");
    if (connector.Authenticate(false)) {
        RecordList status;
        if (connector.getServerStatus(status, true) && !status.empty())
            settings->storeServerStatus(status.front());
        // Counts as success even when the status could not be fetched.
        return true;
    }
    if (connector.is2FARequired() || connector.isBadLogin() || connector.isDevAuthCodeRequired() ||
        connector.isDevAuthInvalidCode())
        return false;
    // A timed-out device code shows a dialog but still returns true, as do other failures not
    // listed above.
    if (connector.isDevAuthSessionTimeout()) {
        rootLog().error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
    }
    return true;
}

} // namespace Ombrix::Sync
