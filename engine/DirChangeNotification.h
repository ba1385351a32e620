#pragma once

#include <Poco/Notification.h>

namespace Ombrix::Sync {

// Something changed in a watched folder tree; the owner finds out what by scanning. The folder
// monitor's own wake-up leaves the owner to ask the monitor which folders changed; one that asks
// for the whole folder (the owner's own requests) has every folder looked at.
class DirChangeNotification : public Poco::Notification {
public:
    explicit DirChangeNotification(bool wholeFolder = false) : wholeFolder_(wholeFolder) {}

    bool wholeFolder() const { return wholeFolder_; }

protected:
    ~DirChangeNotification() override = default;

private:
    bool wholeFolder_;
};

} // namespace Ombrix::Sync
