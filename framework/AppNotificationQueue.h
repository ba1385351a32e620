#pragma once

#include "NotificationQueue.h"

namespace Ombrix {

// Accessor of the application's one shared alert queue.
class AppNotificationQueue {
public:
    static System::NotificationQueue& instance();
};

} // namespace Ombrix
