#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>
#include <string>

class DevAuthDialog;
class wxButton;
class wxStaticText;
class wxTextCtrl;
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
// The login form is a thin view: what it shows and what its OK does are decided by
// LoginController (without windows); the thread events, the timer and the tray join it in their
// own steps.
class WxSettingsDialog : public wxDialog {
public:
    explicit WxSettingsDialog(const wxString& title);
    ~WxSettingsDialog() override;

    // Refills the fields and the mode from the stored login (never the stored secret).
    void UpdateControls();
    // The login; the button and Enter in the password field.
    void OnOK(wxCommandEvent& event);
    // Asks for the second-factor code; empty when cancelled.
    std::string get2FACode();
    void ShowAbout();
    // Shows the cloud browser window (when the application has one) once an account is stored.
    void OnCloudBrowser();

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

    bool usesDeviceCode() const { return m_useCode; }

    // Control ids the handlers and lookups rest on.
    static constexpr int kUrlFieldId = 20001;
    static constexpr int kPasswordFieldId = 20003;
    static constexpr int kAccountFieldId = 20004;

private:
    friend class WxLoginView;

    bool Create(const wxString& title);
    void CreateControls();
    // Password mode shows the password row and labels the button "Login"; device-code mode hides
    // the row (its space kept) and labels it "Request Access".
    void setMode(bool useCode);
    std::string fieldText(int id) const;

    wxTextCtrl* m_passwordField = nullptr;
    wxButton* m_connectButton = nullptr;
    wxStaticText* m_passwordLabel = nullptr;
    bool m_useCode = false;
    DevAuthDialog* m_devAuthDialog = nullptr;

    // The shell's part: the timer, the tray and the workers' events.
    void createShell();

    std::unique_ptr<Ombrix::Sync::DesktopRunnerView> m_runnerView;
    std::unique_ptr<WxDesktopWindows> m_windows;
    std::unique_ptr<WxDesktopShell> m_shell;

    wxDECLARE_EVENT_TABLE();
};
