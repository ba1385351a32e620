#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Ombrix::Sync {

// Counts the requests of the local endpoint that are being handled, so that its shutdown can
// wait for them before the runner they call goes away. Once closed, no request enters again.
// Thread-safe.
class RequestGate {
public:
    // False once the gate is closed: the request must not touch the runner.
    bool enter();
    void leave();
    void close();
    // Waits until no request is inside; false when the limit passed first.
    bool waitIdle(std::chrono::milliseconds limit);
    int inside() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int inside_ = 0;
    bool closed_ = false;
};

} // namespace Ombrix::Sync
