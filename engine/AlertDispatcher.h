#pragma once

#include "AlertConsumer.h"

#include <NotificationQueue.h>

namespace Ombrix::Sync {

// Hands one alert of the sync worker to the desktop. Only an alert of the command kind, which
// only the remote-management poll raises, can block or wipe; a notice whose text happens to be
// "10001" or "10002" (an error text, an admin message) is shown like any other notice.
class AlertDispatcher {
public:
    // The title of the desktop notices made from alerts.
    static const std::string NOTICE_TITLE;

    static void dispatch(const Ombrix::System::NotificationQueue::Item& item, AlertConsumer& consumer);
};

} // namespace Ombrix::Sync
