#include "SystemClock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Ombrix {

Poco::Timestamp SystemClock::now() const
{
    return Poco::Timestamp();
}

bool SystemClock::waitFor(long ms, const std::atomic<bool>* stopFlag)
{
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(0L, ms));
    for (;;) {
        if (stopFlag && stopFlag->load())
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, sliceMs)));
    }
}

} // namespace Ombrix
