#include "ManualClock.h"

#include <thread>

namespace Ombrix {

ManualClock::ManualClock() : now_(Poco::Timestamp().epochMicroseconds())
{
}

ManualClock::ManualClock(const Poco::Timestamp& start) : now_(start.epochMicroseconds())
{
}

Poco::Timestamp ManualClock::now() const
{
    return Poco::Timestamp(now_.load());
}

Poco::Timestamp::TimeVal ManualClock::monotonicMicros() const
{
    return monotonic_.load();
}

bool ManualClock::waitFor(long ms, const std::atomic<bool>* stopFlag)
{
    ++waits_;
    if (stopFlag && stopFlag->load())
        return true;
    if (ms > 0) {
        now_ += static_cast<Poco::Timestamp::TimeVal>(ms) * 1000;
        monotonic_ += static_cast<Poco::Timestamp::TimeVal>(ms) * 1000;
    }
    // A loop that only ever waits on this clock would otherwise spin without letting the thread
    // that is about to raise its stop flag run.
    std::this_thread::yield();
    return stopFlag && stopFlag->load();
}

void ManualClock::advance(Poco::Timestamp::TimeDiff microseconds)
{
    now_ += microseconds;
    // Time never runs backwards: a negative step moves only the wall time.
    if (microseconds > 0)
        monotonic_ += microseconds;
}

void ManualClock::set(const Poco::Timestamp& ts)
{
    now_ = ts.epochMicroseconds();
}

} // namespace Ombrix
