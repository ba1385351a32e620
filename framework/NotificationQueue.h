#pragma once

#include <Poco/Mutex.h>

#include <deque>
#include <string>

namespace Ombrix::System {

// Thread-safe FIFO of desktop alerts.
class NotificationQueue {
public:
    // What an item is, so that a consumer never has to guess it from the message text: a command
    // (a remote block or wipe, say) can then not be forged by a notice that happens to carry the
    // same words.
    enum class Kind { Notice, Command };

    struct Item {
        std::string title;
        std::string message;
        std::string extra;
        bool flag = false;
        Kind kind = Kind::Notice;
    };

    void insertItem(const std::string& title, const std::string& message, const std::string& extra, bool flag,
                    Kind kind = Kind::Notice);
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
