#pragma once

#include "FSMonitorBase.h"

namespace Ombrix::Sync {

// The quick-edit folder's monitor: wakes the quick-edit worker when an edited file is saved (or
// anything else under the quick-edit folder changes). The same monitor as the sync folder's, with
// its own watches, wake-up pipe and queue, so that both run side by side.
class FSMonitorWebEdit : public FSMonitorBase {
public:
    FSMonitorWebEdit(const std::string& rootPath, Poco::NotificationQueue* queue);
    ~FSMonitorWebEdit() override;
};

} // namespace Ombrix::Sync
