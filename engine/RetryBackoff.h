#pragma once

#include <Poco/Timestamp.h>

#include <map>
#include <mutex>
#include <string>

namespace Ombrix::Sync {

// When to try again an item that failed on its own (one upload, one placement): after a wait
// that doubles with each failure in a row, up to a cap. Times are the clock's monotonic
// microseconds. Safe from any thread (transfer jobs report from the pool's).
class RetryBackoff {
public:
    // The first wait and the longest one, in seconds.
    void configure(int firstSeconds, int capSeconds);

    // Notes a failure now; returns how many in a row the item has had.
    int failed(const std::string& key, Poco::Timestamp::TimeVal now);
    // The item may be tried now (it has no failure, or its wait has passed).
    bool due(const std::string& key, Poco::Timestamp::TimeVal now) const;
    // The item went through: it starts afresh.
    void succeeded(const std::string& key);
    int failures(const std::string& key) const;
    void clear();

    // The wait after `failures` failures in a row: `first`, doubled for each further one, at most `cap`.
    static int waitSeconds(int first, int cap, int failures);

private:
    struct Entry {
        int failures = 0;
        Poco::Timestamp::TimeVal nextTry = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    int firstSeconds_ = 120;
    int capSeconds_ = 1800;
};

} // namespace Ombrix::Sync
