#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GVariant GVariant;

namespace GuiTest {

// One object under a well-known name on the session bus (the private one of the test run),
// served from a thread of its own with its own connection: a process-local stand-in for a
// desktop service (the notification daemon, the StatusNotifier watcher) that the code under test
// reaches over real D-Bus, even while its own thread blocks in a call.
class FakeBusService {
public:
    // A method's reply tuple (floating references are taken over), or null for a D-Bus error. The
    // sender is the caller's unique bus name.
    using MethodHandler =
        std::function<GVariant*(const std::string& method, GVariant* parameters, const std::string& sender)>;
    // A property's value, or null for an error.
    using PropertyHandler = std::function<GVariant*(const std::string& property)>;

    FakeBusService(std::string busName, std::string objectPath, std::string introspectionXml, MethodHandler methods,
                   PropertyHandler properties);
    // Gives up the name and stops the thread.
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // True once the name is owned (false when it was refused or the bus is missing).
    bool owned() const;

    struct Impl;

private:
    void run();

    std::string busName_;
    std::string objectPath_;
    std::string xml_;
    MethodHandler methods_;
    PropertyHandler properties_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool settled_ = false;
    bool owned_ = false;
    Impl* impl_ = nullptr;   // lives on the service thread's stack
    std::thread thread_;
};

} // namespace GuiTest
