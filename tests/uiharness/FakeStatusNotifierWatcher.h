#pragma once

#include "FakeBusService.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GuiTest {

// The StatusNotifier watcher ("org.kde.StatusNotifierWatcher") of a desktop that hosts
// indicators, on the test run's private session bus: answers whether a host is registered and
// keeps the items that register with it.
class FakeStatusNotifierWatcher {
public:
    explicit FakeStatusNotifierWatcher(bool hostRegistered = true);
    bool running() const { return service_->owned(); }
    std::vector<std::string> items() const;

private:
    bool hostRegistered_;
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
    std::unique_ptr<FakeBusService> service_;
};

} // namespace GuiTest
