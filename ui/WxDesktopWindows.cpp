#include "WxDesktopWindows.h"

#include "WxActivityStatus.h"

#include <Poco/Logger.h>

#include <wx/busyinfo.h>
#include <wx/dialog.h>
#include <wx/utils.h>

namespace {

// A window that comes with later work: the request is noted, nothing opens yet.
void notAvailable(const char* what)
{
    Poco::Logger::get("Sync").information(std::string(what) + " is not available in this build");
}

} // namespace

WxDesktopWindows::WxDesktopWindows(wxDialog& loginDialog, Hooks hooks) : login_(loginDialog), hooks_(std::move(hooks))
{
}

bool WxDesktopWindows::exiting() const
{
    return hooks_.exiting && hooks_.exiting();
}

void WxDesktopWindows::quit()
{
    if (hooks_.quit)
        hooks_.quit();
    else
        notAvailable("Exit");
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
    if (hooks_.updateLoginControls)
        hooks_.updateLoginControls();
}

void WxDesktopWindows::showAbout()
{
    if (hooks_.showAbout)
        hooks_.showAbout();
    else
        notAvailable("The about box");
}

Ombrix::Sync::StatusView* WxDesktopWindows::statusView()
{
    return statusWindow_.get();
}

void WxDesktopWindows::showStatusWindow()
{
    if (statusWindow_)
        statusWindow_->Show(true);
}

void WxDesktopWindows::openCloudBrowserChecked()
{
    if (hooks_.openCloudBrowserChecked)
        hooks_.openCloudBrowserChecked();
    else
        notAvailable("The file browser");
}

void WxDesktopWindows::openCloudBrowser()
{
    if (hooks_.openCloudBrowser)
        hooks_.openCloudBrowser();
    else
        notAvailable("The file browser");
}

void WxDesktopWindows::showActivity(int mode)
{
    if (hooks_.showActivity)
        hooks_.showActivity(mode);
    else
        notAvailable("The activity list");
}

void WxDesktopWindows::showAdvancedSettings()
{
    if (hooks_.showAdvancedSettings)
        hooks_.showAdvancedSettings();
    else
        notAvailable("The advanced settings dialog");
}

void WxDesktopWindows::showSessionExpired()
{
    if (hooks_.showSessionExpired)
        hooks_.showSessionExpired();
    else
        notAvailable("The session-expired dialog");
}

void WxDesktopWindows::whileBusy(const std::string& text, const std::function<void()>& work)
{
    wxBusyInfo busy(wxString::FromUTF8(text.data(), text.size()));
    work();
}
