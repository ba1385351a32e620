#pragma once

#include <OmbrixReply.h>
#include <OmbrixRequest.h>

#include <ThreadActivity.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

// Keeps the server's lock of this client alive: every 30 pauses (2 s each) it asks the server to
// refresh the lock, until it is stopped. The request is prepared once, before the activity
// starts, on a connector of its own that shares the worker's login, so the worker's connector is
// never used from the refresher's thread.
//
// Stopping raises the flag, wakes the pause and cuts a request under way short; the owner then
// waits for the activity (the destructor does both).
class RefreshLockActivity {
public:
    static constexpr int kPausesPerRefresh = 30;
    static constexpr std::chrono::milliseconds kPause{2000};
    static constexpr int kRequestTimeoutSeconds = 10;
    static constexpr std::int64_t kMaxReplyBytes = 104857600;

    explicit RefreshLockActivity(const std::string& name);
    ~RefreshLockActivity();
    RefreshLockActivity(const RefreshLockActivity&) = delete;
    RefreshLockActivity& operator=(const RefreshLockActivity&) = delete;

    // False, with nothing prepared, when the connector is not logged in.
    bool prepareRequest(std::shared_ptr<Ombrix::OmbrixConnector>& connector);
    // On a thread of its own: wait() returns once that thread has left this object.
    Ombrix::ThreadActivity& activity() { return activity_; }
    // Raises the stop flag and wakes the loop; wait() then returns once it has ended.
    void stop();
    void wait();

    // One refresh request and the handling of its reply; true when the server renewed the lock.
    bool refreshOnce();
    const Ombrix::OmbrixRequest& request() const { return request_; }
    // Shorter pauses for tests.
    void setPause(std::chrono::milliseconds pause) { pause_ = pause; }

private:
    void run();
    bool stopRequested() const;
    // Sleeps one pause; false when a stop came meanwhile.
    bool pause();

    std::string name_;
    std::unique_ptr<Ombrix::OmbrixConnector> connector_;
    Ombrix::OmbrixRequest request_;
    std::chrono::milliseconds pause_ = kPause;
    std::atomic<bool> stop_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    Ombrix::ThreadActivity activity_;
};

} // namespace Ombrix::Sync
