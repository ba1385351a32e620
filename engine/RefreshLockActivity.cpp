/*
 * Runs a background thread that keeps this client's server lock alive by sending a prepared
 * refreshlock GET at intervals. prepareRequest must run before the activity starts: it builds the
 * request and a private connector that shares the caller's login. run alternates kPausesPerRefresh
 * pauses with one refreshOnce call. stop raises the shared flag, wakes the pause and stops the
 * activity, and the destructor stops and then waits.
 */
#include "RefreshLockActivity.h"

#include "TraceLog.h"

#include <OmbrixOutcome.h>
#include <OmbrixUrlEncoder.h>
#include <RecordMap.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>
#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("RefreshLockActivity"); }

const std::string kLockRecord = "lock";
} // namespace

RefreshLockActivity::RefreshLockActivity(const std::string& name)
    : name_(name), activity_([this] { run(); }, "LockRefresh")
{
}

RefreshLockActivity::~RefreshLockActivity()
{
    // Stops before waiting, so the wait ends at the next wake-up instead of after a full cycle of
    // pauses.
    try {
        stop();
        wait();
    } catch (...) {
        // Nothing may leave a destructor.
    }
}

bool RefreshLockActivity::prepareRequest(std::shared_ptr<Ombrix::OmbrixConnector>& connector)
{
    Poco::Net::HTTPRequest probe;
    // A throwaway request checks that the connector can prepare one; on failure no member is
    // changed.
    if (!connector || !connector->prepareHTTPRequest(probe))
        return false;
    connector_ = connector->shareLogin();
    // The private connector watches stop_, so stop() can cut short a request that is under way.
    connector_->setCancelFlag(&stop_);
    request_ = Ombrix::OmbrixRequest();
    request_.method = Poco::Net::HTTPRequest::HTTP_GET;
    request_.version = Poco::Net::HTTPMessage::HTTP_1_0;
    request_.path = "/app/sync/refreshlock?&name=" + Ombrix::OmbrixUrlEncoder::encode(name_);
    request_.recordName = kLockRecord;
    request_.timeoutSeconds = kRequestTimeoutSeconds;
    request_.maxDeclaredLength = kMaxReplyBytes;
    request_.limits.replyBytes = kMaxReplyBytes;
    return true;
}

void RefreshLockActivity::stop()
{
    {
        // stop_ is set under wakeMutex_, so a pause cannot check its predicate, miss the notify
        // and then sleep the whole pause.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    activity_.stop();
}

void RefreshLockActivity::wait() { activity_.wait(); }

bool RefreshLockActivity::stopRequested() const { return stop_ || activity_.isStopped(); }

bool RefreshLockActivity::pause()
{
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // Wakes early only when stop_ is raised; otherwise it returns after a full pause_.
    wake_.wait_for(lock, pause_, [this] { return stop_.load(); });
    return !stopRequested();
}

bool RefreshLockActivity::refreshOnce()
{
    if (!connector_)
        return false;
    const Ombrix::OmbrixReply reply = connector_->sendRequest(request_);
    if (!reply.ok()) {
        log().error("Background REFRESHLOCK failed (" + Ombrix::outcomeName(reply.outcome) + "): " + reply.error);
        return false;
    }
    if (reply.records.empty()) {
        log().error("Background REFRESHLOCK failed: the reply holds no lock record");
        return false;
    }
    const RecordMap& lock = reply.records.front();
    // Only a first record whose success field is exactly "true" counts as renewed; otherwise the
    // server's reason is logged.
    if (recordValue(lock, "success") != "true") {
        log().error("Background REFRESHLOCK failed. Server says: " + recordValue(lock, "reason"));
        return false;
    }
    OMBRIX_TRACE(log(), "Background REFRESHLOCK OK");
    return true;
}

void RefreshLockActivity::run()
{
    while (!stopRequested()) {
        bool stopped = false;
        // With the defaults, 30 pauses of 2000 ms give one refresh about every 60 s; a stop during
        // any pause ends the loop with no final refresh.
        for (int i = 0; i < kPausesPerRefresh && !stopped; ++i)
            stopped = !pause();
        if (stopped)
            break;
        // The result is not used: a failed refresh has already been logged and is tried again
        // after the next round of pauses.
        refreshOnce();
    }
    log().information("Ending RefreshLockActivity ");
}

} // namespace Ombrix::Sync
