// Step 1 of a server round: which sync folders changed since the client last saw them.
#include "FSWorker.h"

#include "SyncPathGuard.h"
#include "TraceLog.h"

#include <CloudPath.h>
#include <OmbrixConstants.h>
#include <OmbrixRequest.h>
#include <OmbrixUrlEncoder.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// The folder list may be long, but never this long.
constexpr std::int64_t kFolderListMaxBytes = 104857600;

// Checks each command's "message" value for either spelling of the failure text. A null command
// counts as an empty message and never matches. It is used both for a failed reply and for an
// accepted reply that lists no folders.
bool saysAuthenticationFailed(const Ombrix::OmbrixReply& reply)
{
    for (const auto& command : reply.commands) {
        const std::string message = command ? recordValue(command, "message") : std::string();
        if (message.find("Authentication Failed") != std::string::npos ||
            message.find("AuthenticationFailed") != std::string::npos)
            return true;
    }
    return false;
}
} // namespace

// Only the external paths are sent here. If My Files is disabled and there are none, no request
// goes out: the step succeeds and flag stays unchanged.
bool FSWorker::doGetSyncFolderList(bool& flag)
{
    OMBRIX_TRACE(log(), ">>>> STEP 1. Getting List of Folders to Sync from Server");
    std::vector<std::string> paths;
    syncDB->getExternalPaths(paths);
    if (myFilesDisabled && paths.empty()) {
        log().debug(std::string("doGetSyncFolderList") +
                    " My Files Disabled and no External Automatic Sync Paths Found, Nothing to Sync");
        return true;
    }
    return requestSyncFolders("doGetSyncFolderList",
                              "/app/sync/getsyncfolderlist?friendly=" + Ombrix::OmbrixUrlEncoder::encode(friendlyName),
                              paths, "Sync Folder List is empty from Server ", flag);
}

// Limit paths are gathered only while My Files is enabled, and the external paths are appended
// after them. Example: two limit paths and one external path give count=3, where path1 and path2
// are the limit paths and path3 is the external one.
bool FSWorker::doGetSyncFolderStatusSet(bool& flag)
{
    OMBRIX_TRACE(log(), ">>>> STEP 1. Getting Sync Folder Status Set because Limit Paths Set");
    std::vector<std::string> paths;
    if (!myFilesDisabled)
        syncDB->getLimitPaths(paths);
    syncDB->getExternalPaths(paths);
    if (paths.empty()) {
        log().debug(std::string("doGetSyncFolderStatusSet") +
                    " Limit folders enabled, but no Limited Paths Found, Nothing to Sync");
        return true;
    }
    log().debug(std::string("doGetSyncFolderStatusSet") + " Limit folders enabled, Found " +
                std::to_string(paths.size()) + " Limited Paths Found.. Getting Sync Folder Status Set...");
    return requestSyncFolders("doGetSyncFolderStatusSet", "/app/sync/getsyncfolderstatusset", paths,
                              "Warning: No Folders marked for syncing", flag);
}

// Rebuilds unsharedRecords from scratch. For each stored folder under "/SHARED/" that the server
// no longer lists, it adds the local records at and below that folder's local path, keyed by local
// full path. A missing database or an unreadable folder list leaves the map empty.
void FSWorker::keepUnsharedRecords(const RecordList& listed)
{
    unsharedRecords.clear();
    std::set<std::string> names;
    for (const RecordMap& record : listed)
        names.insert(recordValue(record, "name"));
    std::vector<std::string> stored;
    if (!syncDB || !syncDB->getSyncFolders(stored))
        return;
    for (const std::string& folder : stored) {
        // rfind at position 0 is a prefix test: a stored "/SHARED/team" that is absent from the
        // names is kept, while "/My Files/x" is passed over.
        if (names.count(folder) != 0 || folder.rfind("/SHARED/", 0) != 0)
            continue;
        const std::string local =
            CloudPath::translateToLocalPath(setting(Ombrix::PROFILE_KEY), folder, networkFolderName, true);
        std::vector<FSSyncRecordPtr> records;
        // Records that cannot be read leave their files looking never synced: they stay.
        if (local.empty() || !syncDB->getLocalRecords(FSSyncDB::LocalScope::AtAndBelow, local, records))
            continue;
        for (auto& record : records)
            unsharedRecords[record->localFullPath] = std::move(record);
    }
}

// Sends a form with count followed by path1..pathN, numbered from 1. It returns false on a failed
// exchange, when sync is disallowed, or when an empty list signals an authentication failure, and
// true otherwise. flag becomes true only when usable folders arrive.
bool FSWorker::requestSyncFolders(const std::string& operation, const std::string& target,
                                  const std::vector<std::string>& paths, const std::string& emptyMessage, bool& flag)
{
    Ombrix::OmbrixRequest request;
    setupHTTPProps(request);
    request.path = target;
    request.form.emplace_back("count", std::to_string(paths.size()));
    for (std::size_t i = 0; i < paths.size(); ++i)
        request.form.emplace_back("path" + std::to_string(i + 1), paths[i]);
    request.recordName = "syncfolder";
    request.maxDeclaredLength = kFolderListMaxBytes;

    const Ombrix::OmbrixReply reply = connector->sendRequest(request);
    // Any failure clears loggedIn, so the round logs in again at its end. sessionGone is set only
    // on signs of a lost session; doSyncFromServer reads it to tell that case apart from other
    // failures.
    if (!reply.ok()) {
        if (reply.outcome == Ombrix::OmbrixOutcome::Unauthorized && reply.status == 0)
            log().error(operation + " ERROR Preparing HTTP");
        else if (reply.status != 200)
            log().error(operation + " Bad HTTP Status, Timeout? " + std::to_string(reply.status) + " " + reply.error);
        else
            log().error(operation + " Bad reply: " + Ombrix::outcomeName(reply.outcome) + " " + reply.error);
        // The round logs in again at its end.
        if (reply.outcome == Ombrix::OmbrixOutcome::Unauthorized || saysAuthenticationFailed(reply) ||
            reply.error.find("Authentication Failed") != std::string::npos)
            sessionGone = true;
        loggedIn = false;
        return false;
    }

    // Only the first meta record is consulted. An allowsync of "0" clears flag and fails the step,
    // so no folder rounds run. A missing key or any other value lets the reply through.
    const RecordList& metas = reply.meta;
    if (!metas.empty() && metas.front() && metas.front()->count("allowsync") &&
        metas.front()->at("allowsync") == "0") {
        log().error(operation + " Sync Disabled, Skipping.. ");
        flag = false;
        return false;
    }

    // Folder names become local paths: a name that is not one plain server path inside the
    // synchronised trees is left out, with a note in the activity list.
    RecordList folders;
    const std::string profile = setting(Ombrix::PROFILE_KEY);
    for (const RecordMap& record : reply.records) {
        const std::string name = record ? recordValue(record, "name") : std::string();
        if (!SyncPathGuard::isSafeFolderName(name) ||
            CloudPath::translateToLocalPath(profile, name, networkFolderName, false).empty()) {
            log().error(operation + " Skipping sync folder with an unusable name: " + name);
            if (syncDB)
                syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::SKIP,
                                                                 "Sync folder skipped: unusable name", name, ""));
            continue;
        }
        folders.push_back(record);
    }

    // If the server listed folders but every name was skipped, the step still succeeds, yet
    // syncFolders and flag are left untouched. keepUnsharedRecords runs before
    // updateSyncFolderList is called.
    if (!reply.records.empty()) {
        if (!folders.empty()) {
            if (removeUnshared)
                keepUnsharedRecords(folders);
            syncDB->updateSyncFolderList(folders, syncFolders);
            serverReached = true;
            flag = true;
        }
        return true;
    }
    // An empty list counts as a lost session if any command reports it. Otherwise the caller's
    // message is reported and the step succeeds.
    if (saysAuthenticationFailed(reply)) {
        log().error("Authentication Failed : Logging back in");
        sessionGone = true;
        loggedIn = false;
        return false;
    }
    reportError(emptyMessage, "", "", FSActivity::ERROR);
    return true;
}

} // namespace Ombrix::Sync
