#pragma once

#include "FSMonitorBase.h"

namespace Ombrix::Sync {

// The sync folder's monitor: wakes the sync worker when something in the sync folder changed, and
// tells it which folders (takeScope) so that its scan need not walk the whole sync folder.
class FSMonitor : public FSMonitorBase {
public:
    FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue);
    ~FSMonitor() override;
};

} // namespace Ombrix::Sync
