/*
 * Keeps every received request in one vector behind a mutex. Each reader copies what it needs
 * while holding the lock, so callers get a snapshot that later adds do not change. add wakes any
 * thread blocked in waitForCount through the condition variable.
 */
#include "FakeRequestLog.h"

#include <stdexcept>

void FakeRequestLog::add(FakeRecordedRequest request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    // The waiters are notified after the lock is released, so a woken waiter does not block at
    // once on the mutex.
    m_changed.notify_all();
}

std::vector<FakeRecordedRequest> FakeRequestLog::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<FakeRecordedRequest> FakeRequestLog::to(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FakeRecordedRequest> result;
    for (const auto& r : m_requests) {
        if (r.path() == path)
            result.push_back(r);
    }
    return result;
}

std::size_t FakeRequestLog::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

// Builds full copies through `to` just to count them. The lock is taken inside `to` and is not
// held here.
std::size_t FakeRequestLog::countTo(const std::string& path) const { return to(path).size(); }

FakeRecordedRequest FakeRequestLog::last() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_requests.empty())
        throw std::out_of_range("no request received");
    return m_requests.back();
}

FakeRecordedRequest FakeRequestLog::lastTo(const std::string& path) const
{
    // Matches by path with the query ignored. It throws when no request matches, just as last()
    // does on an empty log.
    const auto matching = to(path);
    if (matching.empty())
        throw std::out_of_range("no request received for " + path);
    return matching.back();
}

void FakeRequestLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

bool FakeRequestLog::waitForCount(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before any wait, so a count already reached returns true at once. A
    // clear() in between can make the count drop again.
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}
