/*
 * Asks gAppRunner for fileChanged each time the command arrives.
 */
#include "CoreFileChanged.h"

#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "UiEventSink.h"

namespace Ombrix::Sync {

void CoreFileChanged::act()
{
    gAppRunner->fileChanged();
}

} // namespace Ombrix::Sync
