/*
 * Checks each notice against the runner's notification setting, then hands it to the current
 * notifier with the product name as summary and icon.
 */
#include "DesktopNotices.h"

#include "DesktopNotifier.h"
#include "DesktopRunner.h"

#include <Custom.h>

namespace Ombrix::Sync {

const std::string DesktopNotices::DEFAULT_TITLE = "Sync App";

bool DesktopNotices::show(DesktopRunner* runner, const std::string& message)
{
    if (runner && !runner->showNotifications())
        return false;
    return Ombrix::DesktopNotifier::current().notify(Custom::gProductName, message, Custom::gProductName);
}

} // namespace Ombrix::Sync
