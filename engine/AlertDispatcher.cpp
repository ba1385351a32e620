/*
 * Maps one queued alert to one consumer call: a command-kind alert matching a block key blocks or
 * wipes, and anything else is shown as a notice.
 */
#include "AlertDispatcher.h"

#include <OmbrixConstants.h>

namespace Ombrix::Sync {

const std::string AlertDispatcher::NOTICE_TITLE = "Sync App";

void AlertDispatcher::dispatch(const Ombrix::System::NotificationQueue::Item& item, AlertConsumer& consumer)
{
    if (item.kind == Ombrix::System::NotificationQueue::Kind::Command) {
        if (item.message == Ombrix::RMC_LOGIN_BLOCKED_KEY) {
            consumer.blockLogin();
            return;
        }
        if (item.message == Ombrix::RMC_WIPE_AND_ABORT_LOGIN_KEY) {
            consumer.blockAndWipe();
            return;
        }
    }
    // Also reached by a command whose text matches neither key.
    consumer.showNotification(NOTICE_TITLE, item.message);
}

} // namespace Ombrix::Sync
