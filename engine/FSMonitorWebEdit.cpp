/*
 * Makes the quick-edit folder's monitor from the shared core, naming its loggers and startup trace
 * text.
 */
#include "FSMonitorWebEdit.h"

namespace Ombrix::Sync {

FSMonitorWebEdit::FSMonitorWebEdit(const std::string& rootPath, Poco::NotificationQueue* queue)
    : FSMonitorBase(rootPath, queue, "FSMonitorWebEdit", "Sync")
{
    setStartLine("FS Monitoring  ");
}

FSMonitorWebEdit::~FSMonitorWebEdit() = default;

} // namespace Ombrix::Sync
