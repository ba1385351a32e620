/*
 * Supplies wall time, a monotonic microsecond count and a wait that a stop flag can cut short.
 */
#include "SystemClock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Ombrix {

Poco::Timestamp SystemClock::now() const
{
    return Poco::Timestamp();
}

Poco::Timestamp::TimeVal SystemClock::monotonicMicros() const
{
    // Counted from the steady clock, so changing the wall clock never moves it.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SystemClock::waitFor(long ms, const std::atomic<bool>* stopFlag)
{
    using SteadyClock = std::chrono::steady_clock;
    // A negative wait counts as zero. The flag is checked before each sleep, so a raised flag
    // returns true at once. Example: 120 ms sleeps 50, 50 and 20 ms, then returns false.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(0L, ms));
    for (;;) {
        if (stopFlag && stopFlag->load())
            return true;
        // In microseconds: whole milliseconds would end a wait up to one early.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<long long>(left, sliceMs * 1000LL)));
    }
}

} // namespace Ombrix
