#pragma once

#include <Poco/Notification.h>

namespace Ombrix::Sync {

// Something changed in a watched folder tree; the owner finds out what by scanning.
class DirChangeNotification : public Poco::Notification {
public:
    DirChangeNotification() = default;

protected:
    ~DirChangeNotification() override = default;
};

} // namespace Ombrix::Sync
