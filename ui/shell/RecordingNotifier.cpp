/*
 * Stores desktop notices under one mutex, so other threads can notify while a test reads them.
 * notify appends and wakes waiters, and waitFor blocks on the condition variable until enough
 * notices exist.
 */
#include "RecordingNotifier.h"

namespace Ombrix {

bool RecordingNotifier::notify(const std::string& summary, const std::string& body, const std::string& icon)
{
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back({summary, body, icon});
    changed_.notify_all();
    return result_;
}

std::vector<RecordingNotifier::Notice> RecordingNotifier::notices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

bool RecordingNotifier::waitFor(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting and after each wake, so notices that arrived earlier
    // count and spurious wakes do not end the wait.
    return changed_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
}

void RecordingNotifier::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.clear();
}

void RecordingNotifier::setResult(bool result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

} // namespace Ombrix
