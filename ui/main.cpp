#include "WxSyncApp.h"

#include <wx/log.h>

int main(int argc, char** argv)
{
    // Toolkit assertions must never stop the client on a user's desktop.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    // The toolkit takes ownership of the application object and deletes it at the end.
    wxApp::SetInstance(new Ombrix::Sync::WxSyncApp());
    return wxEntry(argc, argv);
}
