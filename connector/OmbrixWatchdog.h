#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Ombrix {

class OmbrixCallGuard;

// One thread for the whole process that trips call guards whose deadline passed or whose cancel
// flag went up (every few milliseconds while any guard is watched; asleep otherwise).
class OmbrixWatchdog {
public:
    static OmbrixWatchdog& instance();
    ~OmbrixWatchdog();
    OmbrixWatchdog(const OmbrixWatchdog&) = delete;
    OmbrixWatchdog& operator=(const OmbrixWatchdog&) = delete;

    void watch(OmbrixCallGuard* guard);
    // Once this returns the watchdog no longer touches `guard`.
    void unwatch(OmbrixCallGuard* guard);

private:
    OmbrixWatchdog();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // A handful at most (one per call under way): a vector is the cheapest to add to and take from.
    std::vector<OmbrixCallGuard*> m_guards;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Ombrix
