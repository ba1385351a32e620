#include "OmbrixWatchdog.h"

#include "OmbrixCallGuard.h"

#include <algorithm>
#include <chrono>

namespace Ombrix {

namespace {
// How soon a raised cancel flag or a passed deadline takes effect.
constexpr std::chrono::milliseconds TICK(10);
} // namespace

OmbrixWatchdog& OmbrixWatchdog::instance()
{
    static OmbrixWatchdog watchdog;
    return watchdog;
}

OmbrixWatchdog::OmbrixWatchdog() : m_thread([this] { run(); }) {}

OmbrixWatchdog::~OmbrixWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void OmbrixWatchdog::watch(OmbrixCallGuard* guard)
{
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idle = m_guards.empty();
        m_guards.push_back(guard);
    }
    // Only an idle watchdog sleeps without a tick; a ticking one finds the guard at its next
    // tick, and waking it for every call would cost a thread switch per request.
    if (idle)
        m_wake.notify_all();
}

void OmbrixWatchdog::unwatch(OmbrixCallGuard* guard)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find(m_guards.begin(), m_guards.end(), guard);
    if (found == m_guards.end())
        return;
    *found = m_guards.back();
    m_guards.pop_back();
}

void OmbrixWatchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_guards.empty())
            m_wake.wait(lock, [this] { return m_stop || !m_guards.empty(); });
        else
            m_wake.wait_for(lock, TICK, [this] { return m_stop; });
        if (m_stop)
            break;
        // Under the lock: unwatch() cannot return while a guard is being polled.
        for (OmbrixCallGuard* guard : m_guards)
            guard->poll();
    }
}

} // namespace Ombrix
