#pragma once

#include <Poco/Mutex.h>

#include <deque>
#include <string>

namespace Ombrix::System {

// Thread-safe FIFO of desktop alerts.
class NotificationQueue {
public:
    struct Item {
        std::string title;
        std::string message;
        std::string extra;
        bool flag = false;
    };

    void insertItem(const std::string& title, const std::string& message, const std::string& extra, bool flag);
    // Oldest first; false when empty.
    bool getNextItem(std::string& title, std::string& message, std::string& extra);
    bool getNextItem(Item& item);
    std::size_t size() const;
    void clear();

    // Embedded mode: the application shows no desktop alerts of its own for this queue.
    void embeddedMode(bool on);
    bool isEmbeddedMode() const;

private:
    mutable Poco::FastMutex mutex_;
    std::deque<Item> items_;
    bool embedded_ = false;
};

} // namespace Ombrix::System
