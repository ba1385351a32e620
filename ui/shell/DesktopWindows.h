#pragma once

#include <functional>
#include <string>

class wxWindow;

namespace Ombrix::Sync {

class StatusView;

// The windows that the thread events, the timer and the tray open or show, reached through one
// seam so that their decisions are tested without windows. The toolkit side forwards each call
// to the window that serves it; a window that does not exist yet (those of later work) is
// logged and skipped there.
class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;

    // The exit has begun: nothing more may be opened, and a handler that comes back from a
    // nested loop stops.
    virtual bool exiting() const = 0;
    // Begins the exit (the tray's Exit).
    virtual void quit() = 0;

    // --- the settings (login) dialog ---------------------------------------------------------
    virtual wxWindow* loginWindow() = 0;
    virtual bool loginShown() const = 0;
    // Brings the login dialog forward: focus, raise, show.
    virtual void presentLogin() = 0;
    // Shows it without taking the focus.
    virtual void showLogin() = 0;
    // Refills its fields from the stored settings.
    virtual void updateLoginControls() = 0;
    virtual void showAbout() = 0;

    // --- the status window --------------------------------------------------------------------
    // Null while the window does not exist.
    virtual StatusView* statusView() = 0;
    virtual void showStatusWindow() = 0;

    // --- windows of their own ------------------------------------------------------------------
    // The settings dialog's own command: refuses without a stored server URL.
    virtual void openCloudBrowserChecked() = 0;
    // The tray's command: creates the browser window once and shows it.
    virtual void openCloudBrowser() = 0;
    // Modal activity list: mode -1 recent activity, -2 errors and conflicts.
    virtual void showActivity(int mode) = 0;
    // The advanced settings dialog, modal; returns when it was closed.
    virtual void showAdvancedSettings() = 0;
    // The session-expired dialog (made once), showing the stored URL and account.
    virtual void showSessionExpired() = 0;

    // Runs work while a busy notice with the text is up.
    virtual void whileBusy(const std::string& text, const std::function<void()>& work) = 0;
};

} // namespace Ombrix::Sync
