#pragma once

#include <NotificationQueue.h>

#include <string>

// One alert of the sync worker as the runner hands it out.
inline Ombrix::System::NotificationQueue::Item alertItem(
    const std::string& message,
    Ombrix::System::NotificationQueue::Kind kind = Ombrix::System::NotificationQueue::Kind::Notice)
{
    Ombrix::System::NotificationQueue::Item item;
    item.title = "Ombrix Sync";
    item.message = message;
    item.kind = kind;
    return item;
}
