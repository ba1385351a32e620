#pragma once

#include <Poco/Timestamp.h>

#include <atomic>
#include <memory>

namespace Ombrix {

// Time source and interruptible waits. Production code uses the real clock; tests install a
// clock whose time they move by hand, so fixed pauses (scan pauses, time-outs, approval windows)
// cost no real time.
class Clock {
public:
    virtual ~Clock() = default;

    // The wall clock: for what is shown or stored (file times, names, activity rows).
    virtual Poco::Timestamp now() const = 0;
    // Microseconds on a clock that only ever moves forward with the passing time, from an origin
    // of its own: for intervals, back-offs and time-outs, which a wall clock set back or forward
    // would stall or hurry.
    virtual Poco::Timestamp::TimeVal monotonicMicros() const = 0;
    // Waits up to ms milliseconds, returning early (true) once stopFlag reads true. The flag is
    // polled, so a waiter wakes within a short slice of it being raised.
    virtual bool waitFor(long ms, const std::atomic<bool>* stopFlag) = 0;

    // The clock in force (the real one unless a test installed another). A clock once installed
    // stays alive until the process ends, so a reference taken here never dangles.
    static Clock& current();
    // Installs a clock for the whole process; null restores the real one.
    static void install(std::shared_ptr<Clock> clock);
};

} // namespace Ombrix

// One include brings every clock.
#include "ManualClock.h"
#include "SystemClock.h"
