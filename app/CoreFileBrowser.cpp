/*
 * Posts the SHOW_FILEBROWSER event with empty text and number 0 to the user interface.
 */
#include "CoreFileBrowser.h"

#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "UiEventSink.h"

namespace Ombrix::Sync {

void CoreFileBrowser::act()
{
    uiPostEvent(SHOW_FILEBROWSER, "", 0);
}

} // namespace Ombrix::Sync
