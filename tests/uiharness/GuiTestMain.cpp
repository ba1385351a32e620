// The main of the windowed test programs: the real toolkit on the display the wrapper
// (run-under-xvfb.sh) made, one WxSyncApp as the application object, an active event loop for
// the tests to pump, the real desktop pieces installed, and toolkit assertions, warnings and
// criticals turned into test failures. Listing the tests needs no display.

#include "GuiTest.h"
#include "ToolkitWarnings.h"

#include "DesktopClipboard.h"
#include "DesktopNotifier.h"
#include "DesktopPrompts.h"
#include "LibnotifyNotifier.h"
#include "WxAppIcons.h"
#include "WxClipboard.h"
#include "WxPrompts.h"
#include "WxSyncApp.h"

#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

namespace {

void assertToFailure(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "Toolkit assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "No display: run this program through tests/uiharness/run-under-xvfb.sh\n");
        return 1;
    }
    GuiTest::ToolkitWarnings::install();
    wxApp::SetInstance(new Ombrix::Sync::WxSyncApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "The toolkit could not start on display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    wxSetAssertHandler(assertToFailure);
    wxInitAllImageHandlers();
    WxAppIcons::install();
    Ombrix::DesktopPrompts::install(std::make_shared<Ombrix::WxPrompts>());
    Ombrix::DesktopClipboard::install(std::make_shared<Ombrix::WxClipboard>());
    Ombrix::DesktopNotifier::install(std::make_shared<Ombrix::LibnotifyNotifier>("didaredaz"));
    int result = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    Ombrix::LibnotifyNotifier::shutdownLibrary();
    wxEntryCleanup();
    if (const int warnings = GuiTest::ToolkitWarnings::outsideTests(); warnings > 0) {
        std::fprintf(stderr, "%d toolkit warnings or criticals came while no test ran\n", warnings);
        return 1;
    }
    return result;
}
