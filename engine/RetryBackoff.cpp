/*
 * Tracks, per key, the failures in a row and the earliest time of the next try, all under one
 * mutex. failed updates both using waitSeconds, due compares the stored time with now, and
 * succeeded forgets the key.
 */
#include "RetryBackoff.h"

#include <algorithm>

namespace Ombrix::Sync {

int RetryBackoff::waitSeconds(int first, int cap, int failures)
{
    // A cap below first is raised to first, and long long together with the wait < limit stop
    // keeps the doubling from overflowing. For first 120, cap 1800 and 5 failures: 120, 240, 480,
    // 960, 1920, capped to 1800. Zero or one failure gives first, and a first below 1 becomes 1.
    const long long limit = std::max(first, cap);
    long long wait = std::max(first, 1);
    for (int i = 1; i < failures && wait < limit; ++i)
        wait *= 2;
    return static_cast<int>(std::min(wait, limit));
}

void RetryBackoff::configure(int firstSeconds, int capSeconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    firstSeconds_ = std::max(1, firstSeconds);
    capSeconds_ = std::max(firstSeconds_, capSeconds);
}

int RetryBackoff::failed(const std::string& key, Poco::Timestamp::TimeVal now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    ++entry.failures;
    const int wait = waitSeconds(firstSeconds_, capSeconds_, entry.failures);
    // Seconds become microseconds, the unit of TimeVal.
    entry.nextTry = now + static_cast<Poco::Timestamp::TimeVal>(wait) * 1000000;
    return entry.failures;
}

bool RetryBackoff::due(const std::string& key, Poco::Timestamp::TimeVal now) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(key);
    // A key with no recorded failure is always due.
    return it == entries_.end() || now >= it->second.nextTry;
}

void RetryBackoff::succeeded(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(key);
}

int RetryBackoff::failures(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second.failures;
}

void RetryBackoff::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

} // namespace Ombrix::Sync
