/*
 * Appends every posted event to a list under a mutex and signals a condition variable. Tests can
 * then read copies, count events by type, or block in waitFor until enough events of a type have
 * arrived.
 */
#include "RecordingUiEventSink.h"

namespace Ombrix::Sync {

void RecordingUiEventSink::post(uiEventType type, const std::string& text, int number)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(Event{type, text, number});
    }
    // Notifies after the lock is released, so a woken waiter does not block on it at once; the
    // waiter's predicate counts again, so no event is missed.
    changed_.notify_all();
}

std::vector<RecordingUiEventSink::Event> RecordingUiEventSink::events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// The caller must already hold mutex_; count and waitFor's predicate both call this under the
// lock.
std::size_t RecordingUiEventSink::countLocked(uiEventType type) const
{
    std::size_t n = 0;
    for (const auto& e : events_)
        n += e.type == type ? 1 : 0;
    return n;
}

std::size_t RecordingUiEventSink::count(uiEventType type) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return countLocked(type);
}

std::vector<std::string> RecordingUiEventSink::texts(uiEventType type) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
        if (e.type == type)
            out.push_back(e.text);
    }
    return out;
}

bool RecordingUiEventSink::waitFor(uiEventType type, std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before the first wait, so events posted earlier count too; the
    // result is the predicate's value when the wait ends, so false means a time-out.
    return changed_.wait_for(lock, timeout, [&] { return countLocked(type) >= n; });
}

void RecordingUiEventSink::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

} // namespace Ombrix::Sync
