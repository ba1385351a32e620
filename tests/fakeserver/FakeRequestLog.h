#pragma once

#include "FakeRecordedRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Every request a fake server received, in arrival order. Thread-safe.
class FakeRequestLog {
public:
    void add(FakeRecordedRequest request);
    std::vector<FakeRecordedRequest> all() const;
    std::vector<FakeRecordedRequest> to(const std::string& path) const; // by path, query ignored
    std::size_t count() const;
    std::size_t countTo(const std::string& path) const;
    FakeRecordedRequest last() const; // throws std::out_of_range when empty
    FakeRecordedRequest lastTo(const std::string& path) const;
    void clear();
    // Waits until at least `n` requests arrived; false on time-out.
    bool waitForCount(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<FakeRecordedRequest> m_requests;
};
