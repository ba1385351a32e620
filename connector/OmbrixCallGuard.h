#pragma once

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Ombrix {

// The deadline and the cancel flag of one connector operation. The socket time-outs bound each
// single read or write only: a server that drips one byte at a time, or a silent TLS handshake
// that the library retries, would otherwise keep a call alive for ever. While a guard lives, the
// process's watchdog shuts the sockets attached to it down as soon as its deadline passes or its
// cancel flag is raised, which wakes whatever blocks on them; the operation then fails and reads
// expired() or cancelled() to say why.
//
// A small reply gets one overall deadline. A transfer body instead has to keep a minimum rate:
// each window of one time-out must move at least `bytesPerSecond` times its length in seconds,
// and every full window moves the deadline on by one time-out.
class OmbrixCallGuard {
public:
    OmbrixCallGuard(std::chrono::milliseconds timeout, const std::atomic<bool>* cancel);
    ~OmbrixCallGuard();
    OmbrixCallGuard(const OmbrixCallGuard&) = delete;
    OmbrixCallGuard& operator=(const OmbrixCallGuard&) = delete;

    // Watches a connected socket (a copy of its descriptor is kept, so that a socket closed and
    // its number reused meanwhile is never touched). Called on the operation's thread.
    void attach(const Poco::Net::StreamSocket& socket);

    // From now on the deadline moves with progress (see above); 0 goes back to a fixed deadline.
    void setMinimumRate(std::uint64_t bytesPerSecond);
    void progress(std::uint64_t bytes);
    // A fresh deadline of one time-out from now (the reply after an upload body, say).
    void restart();

    bool expired() const { return m_expired; }
    bool cancelled() const { return m_cancelled; }
    bool tripped() const { return m_expired || m_cancelled; }
    // Raises Poco::TimeoutException or OmbrixCancelled when tripped (also notices a raised
    // cancel flag or a passed deadline before the watchdog does).
    void check();
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Called by the watchdog thread: trips the guard when due and shuts its sockets down.
    void poll();

private:
    using Clock = std::chrono::steady_clock;
    void tripLocked();

    std::chrono::milliseconds m_timeout;
    const std::atomic<bool>* m_cancel;
    mutable std::mutex m_mutex;
    Clock::time_point m_deadline;
    std::uint64_t m_rate = 0;
    std::uint64_t m_windowBytes = 0;
    std::vector<int> m_descriptors;
    bool m_shut = false;
    std::atomic<bool> m_expired{false};
    std::atomic<bool> m_cancelled{false};
};

} // namespace Ombrix
