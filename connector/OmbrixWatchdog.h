#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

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
    std::set<OmbrixCallGuard*> m_guards;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Ombrix
