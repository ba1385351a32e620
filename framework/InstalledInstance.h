#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace Ombrix {

// A process-wide replaceable service (the clock, the desktop opener): the installed object or,
// when none is, the given default. Every object once installed stays alive until the process
// ends, because callers may still hold the reference that current() handed them.
template <typename T>
class InstalledInstance {
public:
    T& current(T& fallback)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return active_ ? *active_ : fallback;
    }

    void install(std::shared_ptr<T> object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (object)
            keptAlive_.push_back(object);
        active_ = std::move(object);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<T> active_;
    std::vector<std::shared_ptr<T>> keptAlive_;
};

} // namespace Ombrix
