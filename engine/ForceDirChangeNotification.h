#pragma once

#include <Poco/Notification.h>

namespace Ombrix::Sync {

// A change reported from outside (a local caller says a file changed): asks for a scan even when
// the owner ignores the folder monitor's notifications.
class ForceDirChangeNotification : public Poco::Notification {
public:
    ForceDirChangeNotification() = default;

protected:
    ~ForceDirChangeNotification() override = default;
};

} // namespace Ombrix::Sync
