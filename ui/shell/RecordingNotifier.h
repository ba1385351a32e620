#pragma once

#include "DesktopNotifier.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace Ombrix {

// Test stand-in: remembers every notice (from any thread) and answers with a set result.
class RecordingNotifier : public DesktopNotifier {
public:
    struct Notice {
        std::string summary;
        std::string body;
        std::string icon;
    };

    bool notify(const std::string& summary, const std::string& body, const std::string& icon) override;

    std::vector<Notice> notices() const;
    // Waits until at least `count` notices arrived; false when the time-out passed first.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) const;
    void clear();
    void setResult(bool result);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Notice> notices_;
    bool result_ = true;
};

} // namespace Ombrix
