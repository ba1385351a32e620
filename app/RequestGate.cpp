/*
 * Guards a counter and a closed flag under one mutex. idle_ is signalled whenever the count falls
 * to zero, and waitIdle waits on it.
 */
#include "RequestGate.h"

namespace Ombrix::Sync {

bool RequestGate::enter()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
        return false;
    ++inside_;
    return true;
}

void RequestGate::leave()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The check keeps an unmatched leave from driving the count below zero.
    if (inside_ > 0 && --inside_ == 0)
        idle_.notify_all();
}

void RequestGate::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool RequestGate::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return inside_ == 0; });
}

int RequestGate::inside() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
}

} // namespace Ombrix::Sync
