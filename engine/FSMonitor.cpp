#include "FSMonitor.h"

namespace Ombrix::Sync {

FSMonitor::FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue)
    : FSMonitorBase(rootPath, queue, "FSMonitor", "Sync")
{
}

FSMonitor::~FSMonitor() = default;

} // namespace Ombrix::Sync
