// Step 2 of a server round: the changes of one sync folder since the status the database holds.
#include "FSWorker.h"

#include "SyncDeltaReply.h"
#include "TraceLog.h"

#include <OmbrixConstants.h>
#include <OmbrixRequest.h>
#include <OmbrixUrlEncoder.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

#include <algorithm>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// A delta announced as larger than this is refused unread.
constexpr std::int64_t kDeltaMaxBytes = 524288000;
} // namespace

bool FSWorker::doGetSyncDelta(const std::string& syncFolder, bool& serverOK, bool* emptyDelta)
{
    if (emptyDelta)
        *emptyDelta = false;
    OMBRIX_TRACE(log(), ">>>> STEP 2. Getting Sync Delta Changes for " + syncFolder);
    if (!connector || !connector->isAuthenticated()) {
        log().error(std::string("doGetSyncDelta") + " ERROR Preparing HTTP");
        return false;
    }
    std::string status;
    if (!syncDB->getStatusSet(syncFolder, status))
        return false;

    Ombrix::OmbrixRequest request;
    setupHTTPProps(request);
    request.path = "/app/sync/getsyncdelta?friendly=" + Ombrix::OmbrixUrlEncoder::encode(friendlyName) +
                   "&name=" + Ombrix::OmbrixUrlEncoder::encode(clientId) +
                   "&path=" + Ombrix::OmbrixUrlEncoder::encode(syncFolder);
    // The status text is the server's and may hold any character: it travels form-encoded.
    request.form.emplace_back("status", status);
    request.acceptGzip = true;
    request.recordName = Ombrix::SYNC_RECORD;
    request.maxDeclaredLength = kDeltaMaxBytes;
    // Each record is made a sync record as it arrives: a first sync's delta is never held twice.
    SyncDeltaReply delta;
    const std::string profile = setting(Ombrix::PROFILE_KEY);
    request.recordSink = [&](RecordMap raw) { delta.take(raw, syncFolder, profile, networkFolderName); };
    OMBRIX_TRACE(log(), std::string("doGetSyncDelta") + "GetSyncDelta: " + request.path + " Status: " + status);

    const Ombrix::OmbrixReply reply = connector->sendRequest(request);
    if (!reply.ok()) {
        if (reply.tooLarge) {
            // Every round meets it again while the folder's changes stay that large, and the
            // folder syncs no more meanwhile: the user hears of it once while it lasts.
            if (tooLargeDeltas.insert(syncFolder).second)
                reportErrorUnlimited("Error: Too big server Response when getting server changes, greater than 500 MB",
                                     syncFolder, FSActivity::ERROR);
            else
                log().error(std::string("doGetSyncDelta") + " refused again for " + syncFolder + ": " + reply.error);
        } else if (reply.status != 0 && reply.status != 200)
            reportError("Error: Bad HTTP Status when getting server changes", "", "", FSActivity::ERROR);
        else
            log().error(std::string("doGetSyncDelta") + " failed (" + Ombrix::outcomeName(reply.outcome) +
                        "): " + reply.error);
        if (reply.outcome == Ombrix::OmbrixOutcome::Unauthorized ||
            reply.error.find("Authentication Failed") != std::string::npos)
            sessionGone = true;
        loggedIn = false;
        return false;
    }
    OMBRIX_TRACE(log(), std::string("doGetSyncDelta") + " Got Sync Delta " + " records: " +
                            std::to_string(reply.recordCount));
    tooLargeDeltas.erase(syncFolder);

    deltaRecords.clear();
    noReadFolders.clear();
    delta.finish(reply.meta, reply.recordCount);
    for (const auto& [path, why] : delta.skipped)
        log().error(std::string("doGetSyncDelta") + " Skipping unusable record (" + why + "): " + path);
    // The records move on; the skipped ones stay with the reply for the set-aside list.
    deltaRecords = std::move(delta.records);
    using Verdict = SyncDeltaReply::Verdict;
    switch (delta.verdict) {
    case Verdict::BadStatus:
        log().error(std::string("doGetSyncDelta") + " Bad Server Status for getsyncdelta XML ");
        return false;
    case Verdict::BadNumRecords:
        reportError("Error: Bad Server Response (XML NumRecords) when getting changes", "", "", FSActivity::ERROR);
        return false;
    case Verdict::CountMismatch:
        reportError("Error: Bad Server Response (Download NumRecord Mismatch) when getting changes", "", "",
                    FSActivity::ERROR);
        return false;
    case Verdict::ProtocolMismatch:
    case Verdict::Accepted:
        break;
    }
    log().debug("FS Need to Download : " + std::to_string(deltaRecords.size()));
    localStatus = delta.localStatus;
    remoteStatus = delta.remoteStatus;
    remoteFullStatus = delta.remoteFullStatus;
    remotePeer = delta.remotePeer;
    if (delta.verdict == Verdict::ProtocolMismatch) {
        reportError("Error: Server Protocol version mismatch! Please upgrade server and client to latest version", "",
                    "", FSActivity::ERROR);
        curInterval = 4 * syncFrequency;
        return false;
    }
    serverReached = true;
    curInterval = syncFrequency;
    serverOK = true;
    takeUpSetAside(syncFolder, delta);
    if (deltaRecords.empty() && changeList.empty()) {
        if (emptyDelta)
            *emptyDelta = true;
        return false;
    }
    return true;
}

} // namespace Ombrix::Sync

namespace Ombrix::Sync {

void FSWorker::takeUpSetAside(const std::string& folder, const SyncDeltaReply& delta)
{
    const Poco::Timestamp::TimeVal now = monotonicNow();
    // A newer server version of an item set aside takes its place.
    for (const auto& entry : deltaRecords) {
        const auto record = std::dynamic_pointer_cast<FSSyncRecord>(entry);
        if (!record)
            continue;
        setAside.done(folder, record->id);
        setAside.doneUnread(folder, FSSyncDB::convertToLinuxPath(record->fullPath));
        // The item may have moved on the server since its record could not be read.
        setAside.doneUnreadOf(folder, record->id);
    }
    // Records read in vain before: once more, as the client may read them now (its settings changed).
    for (const auto& [path, raw] : setAside.dueUnread(folder, now)) {
        std::string why;
        const FSSyncRecordPtr record =
            SyncDeltaReply::convert(raw, folder, setting(Ombrix::PROFILE_KEY), networkFolderName, why);
        if (!record) {
            setAside.addUnread(folder, path, raw, now);
            if (!path.empty())
                doRecheckRecord(path);
            continue;
        }
        setAside.doneUnread(folder, path);
        deltaRecords.push_back(record);
    }
    // This delta's records that cannot be read: their change is kept and the server is asked to check
    // its record again, so that a readable one may follow; the user hears of each once.
    for (std::size_t i = 0; i < delta.skipped.size() && i < delta.skippedRecords.size(); ++i) {
        const auto& [path, why] = delta.skipped[i];
        if (!setAside.addUnread(folder, path, delta.skippedRecords[i], now))
            continue;
        syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::SKIP, "Skipped server item: " + why, path, ""));
        noteSetAside(path, "the server's record of it cannot be read (" + why + ")");
        if (!path.empty())
            doRecheckRecord(path);
    }
    for (const FSSyncRecordPtr& record : setAside.due(folder, now)) {
        log().information("Trying again to place " + record->localFullPath);
        deltaRecords.push_back(record);
    }
}

void FSWorker::noteSetAside(const std::string& path, const std::string& why)
{
    log().warning("Set aside, tried again later: " + path + " (" + why + ")");
    setAsideNotes.emplace_back(path, why);
}

void FSWorker::reportSetAside()
{
    for (const auto& [path, why] : setAsideNotes) {
        syncDB->activityAdd(
            std::make_shared<FSActivity>(2, FSActivity::ERROR, "Not synced, tried again later: " + why, path, ""));
        postLimitedAlert(path + " could not be synced (" + why + "); it is tried again later");
    }
    setAsideNotes.clear();
}

namespace {
const char* const kConfigKey = "SYNC";
const char* const kSetAsideFolders = "SETASIDEFOLDERS";
} // namespace

std::vector<FSSyncDB::ConfigRow> FSWorker::setAsideFolderRows(const std::vector<std::string>& folders)
{
    std::string joined;
    for (const std::string& folder : folders)
        joined += (joined.empty() ? "" : "\n") + folder;
    if (joined == syncDB->getConfigValue(kConfigKey, kSetAsideFolders, ""))
        return {};
    // Empty: the row goes.
    return {{kConfigKey, kSetAsideFolders, joined}};
}

void FSWorker::relistSetAsideFolders()
{
    if (!syncDB)
        return;
    const std::string joined = syncDB->getConfigValue(kConfigKey, kSetAsideFolders, "");
    if (joined.empty())
        return;
    std::vector<std::string> stored;
    syncDB->getSyncFolders(stored);
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t end = std::min(joined.find('\n', start), joined.size());
        const std::string folder = joined.substr(start, end - start);
        // A status of nothing brings every record of the folder again; what is already here as the
        // server has it is not fetched again.
        if (!folder.empty() && std::find(stored.begin(), stored.end(), folder) != stored.end()) {
            log().information("Listing " + folder + " whole again for the items set aside before the restart");
            syncDB->setStatusSet(folder, "");
        }
        start = end + 1;
    }
    syncDB->deleteConfigValue(kConfigKey, kSetAsideFolders);
}

void FSWorker::addSetAsideFolders()
{
    const std::vector<std::string> due = setAside.foldersDue(monotonicNow());
    if (due.empty())
        return;
    std::vector<std::string> stored;
    syncDB->getSyncFolders(stored);
    for (const std::string& folder : due) {
        if (std::find(stored.begin(), stored.end(), folder) == stored.end()) {
            // The folder is no longer synchronised: nothing of it is to be placed any more.
            setAside.dropFolder(folder);
            continue;
        }
        const bool listed = std::any_of(syncFolders.begin(), syncFolders.end(),
                                        [&](const auto& entry) { return entry.first == folder; });
        if (!listed)
            syncFolders.emplace_back(folder, false);
    }
}

} // namespace Ombrix::Sync
