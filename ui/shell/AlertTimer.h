#pragma once

#include "AlertConsumer.h"
#include "OneShotTimer.h"

#include <NotificationQueue.h>

#include <functional>

namespace Ombrix::Sync {

// The user interface's heartbeat: every tick refreshes the status displays, every 21st tick
// takes one alert of the sync worker and hands it to the desktop. Each tick re-arms the one-shot
// timer only at its end, so ticks never overlap even when one blocks; once the exit has begun no
// tick re-arms it.
class AlertTimer {
public:
    static constexpr int INTERVAL_MS = 500;
    // Ticks between two polls: the poll comes on the tick after the 20th.
    static constexpr int TICKS_PER_POLL = 20;

    struct Hooks {
        std::function<bool()> exiting;
        std::function<void()> refresh;
        // Takes the oldest alert; false when there is none (or no runner).
        std::function<bool(Ombrix::System::NotificationQueue::Item&)> nextAlert;
    };

    AlertTimer(OneShotTimer& timer, Hooks hooks, AlertConsumer& consumer);

    void start();
    void onTick();

    int ticksSinceLastPoll() const { return counter_; }

private:
    OneShotTimer& timer_;
    Hooks hooks_;
    AlertConsumer& consumer_;
    int counter_ = 0;
};

} // namespace Ombrix::Sync
