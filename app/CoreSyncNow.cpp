/*
 * Asks gAppRunner for checkForFSChanges each time the command arrives.
 */
#include "CoreSyncNow.h"

#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "UiEventSink.h"

namespace Ombrix::Sync {

void CoreSyncNow::act()
{
    gAppRunner->checkForFSChanges();
}

} // namespace Ombrix::Sync
