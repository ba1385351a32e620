#pragma once

#include "FakeBusService.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GuiTest {

// A notification daemon ("org.freedesktop.Notifications") on the test run's private session
// bus that keeps every notice it is sent, as the desktop would receive it.
class FakeNotificationDaemon {
public:
    struct Notice {
        std::string appName;
        std::string summary;
        std::string body;   // as sent: markup, if any, still escaped
        std::string icon;
    };

    FakeNotificationDaemon();
    bool running() const { return service_->owned(); }
    std::vector<Notice> notices() const;
    // Waits until at least `count` notices arrived; false when the time-out passed first.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Notice> notices_;
    std::unique_ptr<FakeBusService> service_;
};

} // namespace GuiTest
