// The requests of the sync API that the sync cycle does not send (skip an upload, the server's
// checksum, unlock), the background lock refresher, the transaction hooks and the idle test.
#include "FSWorker.h"

#include "TraceLog.h"

#include <OmbrixChecksumQuery.h>
#include <OmbrixConstants.h>
#include <OmbrixOutcome.h>
#include <OmbrixReply.h>
#include <OmbrixRequest.h>
#include <OmbrixUrlEncoder.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <climits>
#include <cmath>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// A reply announcing (or bringing) more than this is refused.
constexpr std::int64_t kOwnReplyMaxBytes = 104857600;

std::string encoded(const std::string& value) { return Ombrix::OmbrixUrlEncoder::encode(value); }

// Only the exact strings "true" and "1" count: "TRUE" or "yes" read as false.
bool isTrue(const std::string& value) { return value == "true" || value == "1"; }

// Whether the exchange refused the reply for its size (announced or read).
bool refusedForSize(const Ombrix::OmbrixReply& reply)
{
    // Matches by the prefix of the exchange's error text. If that text changes, a size refusal
    // falls through to NoAnswer in sendOwnGet.
    return reply.outcome == Ombrix::OmbrixOutcome::BadReply &&
           (reply.error.rfind("The reply announces", 0) == 0 || reply.error.rfind("The reply is larger", 0) == 0 ||
            reply.error.rfind("The reply is longer", 0) == 0);
}
} // namespace

std::string FSWorker::requestPath(const std::string& serverPath) const
{
    // With quiet set, the server path goes out unchanged; otherwise convertToLinuxPath is applied
    // first.
    return quiet ? serverPath : FSSyncDB::convertToLinuxPath(serverPath);
}

// Sends the shared GET for skip-upload, checksum and unlock. It returns NotSent when there is no
// authenticated connector, leaving loggedIn untouched. It returns Refused for a non-200 status or
// a size refusal, and NoAnswer for everything else. Both Refused and NoAnswer clear loggedIn. The
// announced length and the bytes read share one cap.
FSWorker::OwnGetResult FSWorker::sendOwnGet(const std::string& operation, const std::string& target,
                                            const std::string& recordName, Ombrix::OmbrixReply& reply)
{
    OMBRIX_TRACE(log(), operation);
    if (!connector || !connector->isAuthenticated()) {
        log().error(operation + "ERROR Preparing HTTP");
        return OwnGetResult::NotSent;
    }
    Ombrix::OmbrixRequest request;
    setupHTTPProps(request);
    request.method = Poco::Net::HTTPRequest::HTTP_GET;
    request.path = target;
    request.recordName = recordName;
    request.maxDeclaredLength = kOwnReplyMaxBytes;
    request.limits.replyBytes = kOwnReplyMaxBytes;
    reply = connector->sendRequest(request);
    // A 200 whose body was read to its end: the caller judges the records.
    if (reply.ok() || (reply.status == Poco::Net::HTTPResponse::HTTP_OK && reply.parsed))
        return OwnGetResult::Ok;
    loggedIn = false;
    if (reply.status != 0 && reply.status != Poco::Net::HTTPResponse::HTTP_OK) {
        log().error(operation + " Bad HTTP Status, Timeout? " + std::to_string(reply.status));
        return OwnGetResult::Refused;
    }
    if (refusedForSize(reply)) {
        log().error(operation + " Bad response Get Content Length " + reply.error);
        return OwnGetResult::Refused;
    }
    log().error(operation + " " + Ombrix::outcomeName(reply.outcome) + ": " + reply.error);
    return OwnGetResult::NoAnswer;
}

// Returns true only when the reply is Ok and its first record's result is true. A failed request,
// an empty record list or any other value all give false, so the caller cannot tell a refusal from
// a failure.
bool FSWorker::doSkipUpload(FSSyncRecordPtr record)
{
    if (!record)
        return false;
    const std::string path = requestPath(record->fullPath);
    Ombrix::OmbrixReply reply;
    const OwnGetResult sent = sendOwnGet("doSkipUpload",
                                         "/app/sync/skipupload?friendly=" + encoded(friendlyName) +
                                             "&name=" + encoded(clientId) + "&fullpath=" + encoded(path) +
                                             "&size=" + std::to_string(record->size),
                                         Ombrix::COMMAND_RECORD, reply);
    if (sent != OwnGetResult::Ok || reply.records.empty())
        return false;
    if (isTrue(recordValue(reply.records.front(), Ombrix::RESULT_KEY))) {
        log().debug("FS Skip OK: " + path);
        return true;
    }
    log().debug("FS Skip Fail: " + path);
    return false;
}

bool FSWorker::getCheckSum(FSSyncRecordPtr record, long length, std::string& checksum, bool download)
{
    if (!record)
        return false;
    // Example: with download set, lockUploadPath "/lock" and fullPath "a/b.txt" are joined as
    // "/lock/a/b.txt" before conversion.
    const std::string path = requestPath(download ? lockUploadPath + "/" + record->fullPath : record->fullPath);
    Ombrix::OmbrixReply reply;
    const OwnGetResult sent =
        sendOwnGet("getCheckSum", Ombrix::OmbrixChecksumQuery::target(friendlyName, clientId, path, length, download),
                   Ombrix::COMMAND_RECORD, reply);
    if (sent != OwnGetResult::Ok)
        return false;
    if (Ombrix::OmbrixChecksumQuery::read(reply, checksum)) {
        log().debug("GetRemote Checksum: " + checksum);
        return true;
    }
    log().debug("FS Skip Fail: " + record->fullPath);
    return false;
}

// Unlike the other requests here, NoAnswer counts as success. An empty record list, or a success
// value other than "true", is logged at most and still returns true.
bool FSWorker::doUnlock()
{
    Ombrix::OmbrixReply reply;
    const OwnGetResult sent = sendOwnGet(
        "doUnlock", "/app/sync/unlock?friendly=" + encoded(friendlyName) + "&name=" + encoded(clientId), "unlock", reply);
    switch (sent) {
    case OwnGetResult::NotSent:
    case OwnGetResult::Refused:
        return false;
    case OwnGetResult::NoAnswer:
        // The lock ends on the server's side anyway; the caller goes on without it.
        return true;
    case OwnGetResult::Ok:
        break;
    }
    if (!reply.records.empty() && recordValue(reply.records.front(), "success") != "true")
        log().error("UNLOCKED Server FAILED, ignoring");
    return true;
}

void FSWorker::startRefreshLockActivity()
{
    // Any existing refresher is stopped and joined first, so at most one is stored at a time.
    // Preparation runs outside the mutex.
    stopRefreshLockActivity();
    auto refresher = std::make_unique<RefreshLockActivity>(clientId);
    refresher->setPause(refreshLockPause);
    const bool prepared = refresher->prepareRequest(connector);
    std::lock_guard<std::mutex> lock(lockRefresherMutex);
    // None starts once a stop was asked for; one that started just before is ended by the
    // destructor, after the worker thread has been joined.
    if (prepared && !stopRequested)
        refresher->activity().start();
    // The refresher is stored even when it was not started, so hasRefreshLockActivity reports true
    // for an unstarted refresher too.
    lockRefresher = std::move(refresher);
}

void FSWorker::stopRefreshLockActivity()
{
    // Ownership is taken under the mutex, but stop and wait run after it is released, so the wait
    // never holds lockRefresherMutex. With nothing stored, the call returns at once.
    std::unique_ptr<RefreshLockActivity> refresher;
    {
        std::lock_guard<std::mutex> lock(lockRefresherMutex);
        refresher = std::move(lockRefresher);
    }
    if (!refresher)
        return;
    refresher->stop();
    refresher->wait();
}

bool FSWorker::hasRefreshLockActivity()
{
    std::lock_guard<std::mutex> lock(lockRefresherMutex);
    return lockRefresher != nullptr;
}

bool FSWorker::doBeginTransaction()
{
    OMBRIX_TRACE(log(), "doBeginTransaction");
    // Both transaction hooks only trace and return false.
    return false;
}

bool FSWorker::doEndTransaction()
{
    OMBRIX_TRACE(log(), "doEndTransaction");
    return false;
}

bool FSWorker::isIdle() { return queue.hasIdleThreads(); }

} // namespace Ombrix::Sync

// Rounds half away from zero, except that NaN gives 0 and anything in [0,1] gives 1. Examples:
// 0.2→1, 1.5→2, 2.4→2, -0.5→-1, -1.4→-1. Infinities clamp to INT_MAX or INT_MIN.
int myround(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 0.0 && x <= 1.0)
        return 1;
    const double rounded = x > 1.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    // Beyond the range of int the conversion would be undefined: the nearest end stands for it.
    if (rounded >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(rounded);
}
