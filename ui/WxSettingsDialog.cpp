#include "WxSettingsDialog.h"

#include "WxSyncApp.h"

#include "Custom.h"
#include "DesktopRunnerView.h"
#include "FSAppRunner.h"
#include "Util.h"
#include "WxDesktopShell.h"
#include "WxDesktopWindows.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

using Ombrix::Sync::Custom::gProductName;

wxBEGIN_EVENT_TABLE(WxSettingsDialog, wxDialog)
    EVT_CLOSE(WxSettingsDialog::OnCloseWindow)
wxEND_EVENT_TABLE()

WxSettingsDialog::WxSettingsDialog(const wxString& title)
{
    Create(title);
    createShell();
}

WxSettingsDialog::~WxSettingsDialog()
{
    // No worker's event may reach the dialog from here on.
    if (m_shell)
        m_shell->detach();
    if (wxGetApp().m_settingsDialog == this)
        wxGetApp().m_settingsDialog = nullptr;
}

bool WxSettingsDialog::Create(const wxString& title)
{
    if (!wxDialog::Create(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                          wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP))
        return false;
    CreateControls();
    GetSizer()->Fit(this);
    Centre();
    return true;
}

void WxSettingsDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* header = new wxStaticText(this, wxID_STATIC, wxString::FromUTF8(gProductName + " Sync Settings"));
    header->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    top->Add(header, 0, wxALL, 10);
    top->Add(400, 30, 1, wxEXPAND);
}

void WxSettingsDialog::createShell()
{
    m_runnerView = std::make_unique<Ombrix::Sync::DesktopRunnerView>();
    WxDesktopWindows::Hooks hooks;
    hooks.exiting = [] { return wxGetApp().m_exiting.load(); };
    hooks.quit = [] { wxGetApp().ProcessExit(); };
    m_windows = std::make_unique<WxDesktopWindows>(*this, std::move(hooks));

    WxDesktopShell::Setup setup;
    setup.runner = [this] { return desktopRunner(); };
    setup.windows = m_windows.get();
    setup.syncFolderName = [] { return Ombrix::Sync::Custom::gUserData; };
    setup.iconFolder = Ombrix::Util::getCurrentExePath();
    m_shell = std::make_unique<WxDesktopShell>(*this, std::move(setup));
}

Ombrix::Sync::DesktopRunner* WxSettingsDialog::desktopRunner()
{
    return m_runnerView->of(wxGetApp().runner());
}

void WxSettingsDialog::setStatusWindow(WxActivityStatus* window)
{
    m_windows->setStatusWindow(window);
}

void WxSettingsDialog::showLogin()
{
    SetFocus();
    Raise();
    Show(true);
}

void WxSettingsDialog::showNotification(const std::string& message, const std::string& title)
{
    m_shell->showNotification(message, title);
}

void WxSettingsDialog::OnCloseWindow(wxCloseEvent& event)
{
    if (wxGetApp().m_exiting) {
        m_shell->detach();
        Destroy();
        return;
    }
    if (event.CanVeto())
        event.Veto();
    Hide();
}
