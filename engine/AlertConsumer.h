#pragma once

#include <string>

namespace Ombrix::Sync {

// What the desktop does with the sync worker's alerts: show a notice, or carry out the
// administrator's block or block-and-wipe. The desktop shell implements it; AlertDispatcher
// decides which of the three an alert asks for.
class AlertConsumer {
public:
    virtual ~AlertConsumer() = default;
    virtual void showNotification(const std::string& title, const std::string& message) = 0;
    // The administrator blocked this device's login.
    virtual void blockLogin() = 0;
    // The administrator blocked this device and asked for its synchronised data to be wiped.
    virtual void blockAndWipe() = 0;
};

} // namespace Ombrix::Sync
