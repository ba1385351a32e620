/*
 * Keeps the process-wide clock. current returns the installed one or the system clock; install
 * replaces it.
 */
#include "Clock.h"

#include "InstalledInstance.h"

namespace Ombrix {

namespace {
InstalledInstance<Clock>& installed()
{
    static InstalledInstance<Clock> instance;
    return instance;
}
} // namespace

Clock& Clock::current()
{
    // The system clock is a function-local static, built on first call.
    static SystemClock systemClock;
    return installed().current(systemClock);
}

void Clock::install(std::shared_ptr<Clock> clock)
{
    installed().install(std::move(clock));
}

} // namespace Ombrix
