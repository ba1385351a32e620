#pragma once

#include "DesktopWindows.h"
#include "WxActivityStatus.h"

#include <wx/weakref.h>

#include <functional>
#include <string>

class wxDialog;

// The shell's windows as the toolkit has them. What the settings dialog and the status window
// do is done here on the windows themselves; the windows that other parts of the program own
// (the application's exit, the cloud browser, the activity lists, the advanced settings and
// the session dialog) are reached through hooks, all of which must be given.
class WxDesktopWindows : public Ombrix::Sync::DesktopWindows {
public:
    struct Hooks {
        std::function<bool()> exiting;
        std::function<void()> quit;
        std::function<void()> updateLoginControls;
        std::function<void()> showAbout;
        std::function<void()> openCloudBrowserChecked;
        std::function<void()> openCloudBrowser;
        std::function<void(int mode)> showActivity;
        std::function<void()> showAdvancedSettings;
        std::function<void()> showSessionExpired;
    };

    // Throws std::invalid_argument when a hook is missing.
    WxDesktopWindows(wxDialog& loginDialog, Hooks hooks);

    // The status window once it exists; it is forgotten by itself when the window is destroyed.
    void setStatusWindow(WxActivityStatus* window) { statusWindow_ = window; }

    bool exiting() const override;
    void quit() override;

    wxWindow* loginWindow() override;
    bool loginShown() const override;
    void presentLogin() override;
    void showLogin() override;
    void updateLoginControls() override;
    void showAbout() override;

    Ombrix::Sync::StatusView* statusView() override;
    void showStatusWindow() override;

    void openCloudBrowserChecked() override;
    void openCloudBrowser() override;
    void showActivity(int mode) override;
    void showAdvancedSettings() override;
    void showSessionExpired() override;

    void whileBusy(const std::string& text, const std::function<void()>& work) override;

private:
    wxDialog& login_;
    wxWeakRef<WxActivityStatus> statusWindow_;
    Hooks hooks_;
};
