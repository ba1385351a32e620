/*
 * Runs the shell's tick on a one-shot timer: start arms it once, and each onTick counts, polls one
 * alert on every 21st call, refreshes, then re-arms.
 */
#include "AlertTimer.h"

#include "AlertDispatcher.h"

namespace Ombrix::Sync {

AlertTimer::AlertTimer(OneShotTimer& timer, Hooks hooks, AlertConsumer& consumer)
    : timer_(timer), hooks_(std::move(hooks)), consumer_(consumer)
{
}

void AlertTimer::start()
{
    timer_.startOnce(INTERVAL_MS);
}

void AlertTimer::onTick()
{
    if (hooks_.exiting && hooks_.exiting())
        return;
    // The counter runs from 0 to 20, so with 500 ms ticks an alert is polled every 10.5 seconds.
    if (counter_ != TICKS_PER_POLL) {
        ++counter_;
    } else {
        Ombrix::System::NotificationQueue::Item item;
        if (hooks_.nextAlert && hooks_.nextAlert(item))
            AlertDispatcher::dispatch(item, consumer_);
        counter_ = 0;
        // A block command may have shown a box whose loop saw the exit begin.
        if (hooks_.exiting && hooks_.exiting())
            return;
    }
    if (hooks_.refresh)
        hooks_.refresh();
    timer_.startOnce(INTERVAL_MS);
}

} // namespace Ombrix::Sync
