#pragma once

#include "UiEventSink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Ombrix::Sync {

// Keeps every event posted to it, for tests and headless checks of what the user would see.
class RecordingUiEventSink : public UiEventSink {
public:
    struct Event {
        uiEventType type;
        std::string text;
        int number;
    };

    void post(uiEventType type, const std::string& text, int number) override;

    std::vector<Event> events() const;
    std::size_t count(uiEventType type) const;
    // The texts of the events of one type, in the order they were posted.
    std::vector<std::string> texts(uiEventType type) const;
    // Waits until at least `n` events of the type have been posted; false on time-out.
    bool waitFor(uiEventType type, std::size_t n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();

private:
    std::size_t countLocked(uiEventType type) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

} // namespace Ombrix::Sync
