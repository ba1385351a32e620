#pragma once

#include "Clock.h"

namespace Ombrix {

// The wall clock; waits sleep in short slices so a raised stop flag is seen quickly.
class SystemClock : public Clock {
public:
    Poco::Timestamp now() const override;
    Poco::Timestamp::TimeVal monotonicMicros() const override;
    bool waitFor(long ms, const std::atomic<bool>* stopFlag) override;

    // Longest single sleep between two looks at the stop flag.
    static constexpr long sliceMs = 50;
};

} // namespace Ombrix
