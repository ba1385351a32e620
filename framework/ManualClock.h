#pragma once

#include "Clock.h"

namespace Ombrix {

// A clock that stands still until advanced; waits return at once after advancing the time by
// their length, so code with long fixed pauses runs at full speed under test. `advance` and waits
// move the wall time and the monotonic time together; `set` moves the wall time alone, as a
// user or a time service setting the system's clock does.
class ManualClock : public Clock {
public:
    ManualClock();
    explicit ManualClock(const Poco::Timestamp& start);
    Poco::Timestamp now() const override;
    Poco::Timestamp::TimeVal monotonicMicros() const override;
    bool waitFor(long ms, const std::atomic<bool>* stopFlag) override;
    void advance(Poco::Timestamp::TimeDiff microseconds);
    void set(const Poco::Timestamp& ts);

    // How many waits have been served; lets a test see that a loop reached its pause.
    long waitCount() const { return waits_.load(); }

private:
    std::atomic<Poco::Timestamp::TimeVal> now_;
    std::atomic<Poco::Timestamp::TimeVal> monotonic_{0};
    std::atomic<long> waits_{0};
};

} // namespace Ombrix
