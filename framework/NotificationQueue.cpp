/*
 * Guards one deque of items and the embedded flag with a single mutex; producers append at the
 * back and consumers take from the front, so items come out in insertion order.
 */
#include "NotificationQueue.h"

namespace Ombrix::System {

void NotificationQueue::insertItem(const std::string& title, const std::string& message,
                                   const std::string& extra, bool flag, Kind kind)
{
    Poco::FastMutex::ScopedLock lock(mutex_);
    items_.push_back(Item{title, message, extra, flag, kind});
}

bool NotificationQueue::getNextItem(std::string& title, std::string& message, std::string& extra)
{
    // Delegates to the Item overload so only that one takes the lock; flag and kind are dropped
    // here.
    Item item;
    if (!getNextItem(item))
        return false;
    title = std::move(item.title);
    message = std::move(item.message);
    extra = std::move(item.extra);
    return true;
}

bool NotificationQueue::getNextItem(Item& item)
{
    Poco::FastMutex::ScopedLock lock(mutex_);
    if (items_.empty())
        return false;
    // Moved out before pop_front, which destroys the front element.
    item = std::move(items_.front());
    items_.pop_front();
    return true;
}

std::size_t NotificationQueue::size() const
{
    Poco::FastMutex::ScopedLock lock(mutex_);
    return items_.size();
}

void NotificationQueue::clear()
{
    Poco::FastMutex::ScopedLock lock(mutex_);
    items_.clear();
}

void NotificationQueue::embeddedMode(bool on)
{
    Poco::FastMutex::ScopedLock lock(mutex_);
    embedded_ = on;
}

bool NotificationQueue::isEmbeddedMode() const
{
    Poco::FastMutex::ScopedLock lock(mutex_);
    return embedded_;
}

} // namespace Ombrix::System
