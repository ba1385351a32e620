#include "FSMonitor.h"

namespace Ombrix::Sync {

FSMonitor::FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue)
    : FSMonitorBase(rootPath, queue, "FSMonitor", "Sync")
{
    // The scan compares file times: a time set without a write (a `touch`, a copy keeping its
    // time) is a change to send, and only this event tells of it.
    watchAttributes();
}

FSMonitor::~FSMonitor() = default;

} // namespace Ombrix::Sync
