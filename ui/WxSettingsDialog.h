#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>
#include <string>

class WxActivityStatus;
class WxDesktopShell;
class WxDesktopWindows;

namespace Ombrix::Sync {
class DesktopRunner;
class DesktopRunnerView;
} // namespace Ombrix::Sync

// The settings dialog: the account (login) dialog, the target of the workers' thread events and
// the owner of the tray indicator and of the user interface timer. Made once at start-up and kept
// hidden until a login is needed; its close box only hides it, and it destroys itself only while
// the application is exiting.
//
// This host holds what the application object needs of it (construction with the title, showing
// it as the login dialog, the close rule, the notices); the login form, the thread events, the
// timer and the tray join it in their own steps.
class WxSettingsDialog : public wxDialog {
public:
    explicit WxSettingsDialog(const wxString& title);
    ~WxSettingsDialog() override;

    // Brings the dialog up as the login dialog: SetFocus, Raise, Show.
    void showLogin();
    // A desktop notice of the message, titled with the product name, unless the user switched
    // notices off ("disablenotifications"). The title argument is not shown.
    void showNotification(const std::string& message, const std::string& title);

    // The timer with the alert poll, the tray and the arrival of the workers' events.
    WxDesktopShell& shell() { return *m_shell; }
    // The status window that the events and the timer drive (the application makes it).
    void setStatusWindow(WxActivityStatus* window);
    // The runner as the shell sees it; null without one.
    Ombrix::Sync::DesktopRunner* desktopRunner();

    void OnCloseWindow(wxCloseEvent& event);

private:
    bool Create(const wxString& title);
    void CreateControls();
    void createShell();

    std::unique_ptr<Ombrix::Sync::DesktopRunnerView> m_runnerView;
    std::unique_ptr<WxDesktopWindows> m_windows;
    std::unique_ptr<WxDesktopShell> m_shell;

    wxDECLARE_EVENT_TABLE();
};
