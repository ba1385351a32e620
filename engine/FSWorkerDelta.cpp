// Step 2 of a server round: the changes of one sync folder since the status the database holds.
#include "FSWorker.h"

#include "SyncDeltaReply.h"
#include "TraceLog.h"

#include <OmbrixConstants.h>
#include <OmbrixRequest.h>
#include <OmbrixUrlEncoder.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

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
        if (reply.status != 0 && reply.status != 200)
            reportError("Error: Bad HTTP Status when getting server changes", "", "", FSActivity::ERROR);
        else
            log().error(std::string("doGetSyncDelta") + " failed (" + Ombrix::outcomeName(reply.outcome) +
                        "): " + reply.error);
        loggedIn = false;
        return false;
    }
    OMBRIX_TRACE(log(), std::string("doGetSyncDelta") + " Got Sync Delta " + " records: " +
                            std::to_string(reply.recordCount));

    deltaRecords.clear();
    noReadFolders.clear();
    delta.finish(reply.meta, reply.recordCount);
    for (const auto& [path, why] : delta.skipped) {
        log().error(std::string("doGetSyncDelta") + " Skipping unusable record (" + why + "): " + path);
        syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::SKIP, "Skipped server item: " + why, path, ""));
    }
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
    if (deltaRecords.empty() && changeList.empty()) {
        if (emptyDelta)
            *emptyDelta = true;
        return false;
    }
    return true;
}

} // namespace Ombrix::Sync
