#pragma once

// The windowed test harness. Test programs built on it run the real toolkit on a virtual display
// (run-under-xvfb.sh: Xvfb and a private D-Bus session) with one application object, the real
// `WxSyncApp` (so wxGetApp() works in the windows under test), whose OnInit is never run: a test
// builds the windows it needs and hands the application a runner with adoptRunner when they
// need one.
//
// Modal dialogs are answered with the toolkit's own expectations:
//     wxTEST_DIALOG(prompts.askYesNo("Title", "Sure?"), wxExpectModal<wxMessageDialog>(wxYES));
// An unexpected dialog, a missing one or a wrong type fails the current test (and never blocks).

#include <gtest/gtest.h>

namespace GuiTest {
class GtestModalHook;
}
#define wxTEST_DIALOG_HOOK_CLASS GuiTest::GtestModalHook
#include <wx/testing.h>
#include <wx/textdlg.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class wxWindow;

// An entry dialog (also the password one) answered with OK and the given text.
template <>
class wxExpectModal<wxTextEntryDialog> : public wxExpectModalBase<wxTextEntryDialog> {
public:
    explicit wxExpectModal(const wxString& value) : m_value(value) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        dialog->SetValue(m_value);
        return wxID_OK;
    }

private:
    wxString m_value;
};

namespace GuiTest {

// The toolkit's modal hook with its failures reported to GoogleTest instead of an assertion box.
class GtestModalHook : public wxTestingModalHook {
public:
    explicit GtestModalHook(const char* file = nullptr, int line = 0, const char* func = nullptr)
        : wxTestingModalHook(file, line, func)
    {
    }

protected:
    void ReportFailure(const wxString& msg) override;
};

// Delivers what is pending (toolkit and X events, queued and posted events, idle handlers)
// without waiting.
void pump();
// Runs the event loop until `done` holds or `timeout` passes; true when it held. The loop waits
// for events, not for time, between the checks.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The texts of the window (labels, the shown entry of a choice) that are on screen with less
// room than their font needs: each as its text and both sizes. Empty when every text fits. A
// label that ellipsizes by design is left out: its ellipsis shows the user that it is shortened.
std::vector<std::string> cutTexts(wxWindow* window);

// Delivers a key press (a GDK key value such as GDK_KEY_Escape) to the window's top-level window
// as the display would, through the toolkit's own key handling.
void pressKey(wxWindow* window, unsigned int keyval);

// Where screenshots go: $OMBRIX_SCREENSHOT_DIR, else the build folder's "screenshots".
std::string screenshotFolder();
// Shows nothing itself: raises the window, waits until it is on screen and has drawn the whole
// of its area (the X server fills the area with a colour no theme paints and asks the window to
// draw; none of it may be left), then writes it as <folder>/<name>.png. Returns the file's path,
// or "" and a test failure when the window never came on screen, left any of its area undrawn
// or shows one flat colour (the picture is written anyway, to look at). A window of this process
// also fails the test when any of its texts is cut (cutTexts).
std::string screenshot(wxWindow* window, const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same for a top-level X window of any process (a child program's window, a popup menu).
std::string screenshotX11(unsigned long xid, const std::string& name,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace GuiTest
