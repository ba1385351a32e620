/*
 * Transfer threads append under the mutex while the list is open, and the worker drains it with
 * take; open and close both drop anything still pending.
 */
#include "DownloadArrivals.h"

#include <utility>

namespace Ombrix::Sync {

void DownloadArrivals::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    ready_.clear();
}

void DownloadArrivals::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    ready_.clear();
}

void DownloadArrivals::arrived(const Poco::UUID& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // After close, a job that finishes late has its report dropped rather than kept for the next
    // round.
    if (open_)
        ready_.push_back(Arrival{id, false, FileState()});
}

void DownloadArrivals::placed(const Poco::UUID& id, const FileState& state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_)
        ready_.push_back(Arrival{id, true, state});
}

std::vector<DownloadArrivals::Arrival> DownloadArrivals::take()
{
    // The swap empties the list under the lock, so each arrival is taken once.
    std::vector<Arrival> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(ready_);
    return taken;
}

} // namespace Ombrix::Sync
