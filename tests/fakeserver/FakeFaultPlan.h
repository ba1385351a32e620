#pragma once

#include "FakeFault.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Per request path, the faults that the next replies get, in order. Thread-safe.
class FakeFaultPlan {
public:
    // The next `count` requests to `path` (query ignored) get `fault`; later calls queue behind.
    void add(const std::string& path, const FakeFault& fault, int count = 1);
    std::optional<FakeFault> take(const std::string& path);
    void clear();
    int pending(const std::string& path) const;

private:
    struct Entry {
        FakeFault fault;
        int remaining;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<Entry>> m_plan;
};
