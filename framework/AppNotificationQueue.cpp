/*
 * Holds the application's single notification queue, built on first use.
 */
#include "AppNotificationQueue.h"

namespace Ombrix {

System::NotificationQueue& AppNotificationQueue::instance()
{
    static System::NotificationQueue queue;
    return queue;
}

} // namespace Ombrix
