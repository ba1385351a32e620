/*
 * Implements DesktopWindows over one login dialog, an optional status window and a set of hooks.
 * The login and status calls act on those windows directly, and the rest forward to the matching
 * hook. The constructor rejects any missing hook, so every forwarding method calls its hook
 * without checking it.
 */
#include "WxDesktopWindows.h"

#include "WxActivityStatus.h"

#include <wx/busyinfo.h>
#include <wx/dialog.h>
#include <wx/utils.h>

#include <stdexcept>

WxDesktopWindows::WxDesktopWindows(wxDialog& loginDialog, Hooks hooks) : login_(loginDialog), hooks_(std::move(hooks))
{
    // Every window the shell may ask for exists in the program; a hook left out is a wiring
    // mistake, caught here rather than when the user picks the item.
    const std::pair<bool, const char*> required[] = {
        {static_cast<bool>(hooks_.exiting), "exiting"},
        {static_cast<bool>(hooks_.quit), "quit"},
        {static_cast<bool>(hooks_.updateLoginControls), "updateLoginControls"},
        {static_cast<bool>(hooks_.showAbout), "showAbout"},
        {static_cast<bool>(hooks_.openCloudBrowserChecked), "openCloudBrowserChecked"},
        {static_cast<bool>(hooks_.openCloudBrowser), "openCloudBrowser"},
        {static_cast<bool>(hooks_.showActivity), "showActivity"},
        {static_cast<bool>(hooks_.showAdvancedSettings), "showAdvancedSettings"},
        {static_cast<bool>(hooks_.showSessionExpired), "showSessionExpired"},
    };
    // The hooks are checked in the listed order, and the first empty one names itself in the
    // exception. For example, an empty showActivity gives "WxDesktopWindows: the hook showActivity
    // is missing".
    for (const auto& [set, name] : required)
        if (!set)
            throw std::invalid_argument(std::string("WxDesktopWindows: the hook ") + name + " is missing");
}

bool WxDesktopWindows::exiting() const
{
    return hooks_.exiting();
}

void WxDesktopWindows::quit()
{
    hooks_.quit();
}

wxWindow* WxDesktopWindows::loginWindow()
{
    return &login_;
}

bool WxDesktopWindows::loginShown() const
{
    return login_.IsShown();
}

void WxDesktopWindows::presentLogin()
{
    // Focuses and raises as well as showing, unlike showLogin, which only shows the dialog.
    login_.SetFocus();
    login_.Raise();
    login_.Show(true);
}

void WxDesktopWindows::showLogin()
{
    login_.Show(true);
}

void WxDesktopWindows::updateLoginControls()
{
    hooks_.updateLoginControls();
}

void WxDesktopWindows::showAbout()
{
    hooks_.showAbout();
}

Ombrix::Sync::StatusView* WxDesktopWindows::statusView()
{
    // The weak reference clears itself when the window is destroyed, so this returns null before
    // setStatusWindow and after the window is gone; RunTimer checks for that.
    return statusWindow_.get();
}

void WxDesktopWindows::showStatusWindow()
{
    // Does nothing while no status window exists.
    if (statusWindow_)
        statusWindow_->Show(true);
}

void WxDesktopWindows::openCloudBrowserChecked()
{
    hooks_.openCloudBrowserChecked();
}

void WxDesktopWindows::openCloudBrowser()
{
    hooks_.openCloudBrowser();
}

void WxDesktopWindows::showActivity(int mode)
{
    hooks_.showActivity(mode);
}

void WxDesktopWindows::showAdvancedSettings()
{
    hooks_.showAdvancedSettings();
}

void WxDesktopWindows::showSessionExpired()
{
    hooks_.showSessionExpired();
}

void WxDesktopWindows::whileBusy(const std::string& text, const std::function<void()>& work)
{
    // The busy notice lives for this scope. It shows while work() runs and goes when busy is
    // destroyed, even if work() throws.
    wxBusyInfo busy(wxString::FromUTF8(text.data(), text.size()));
    work();
}
