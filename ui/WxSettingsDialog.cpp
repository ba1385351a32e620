#include "WxSettingsDialog.h"

#include "WxSyncApp.h"

#include "Custom.h"
#include "DesktopNotifier.h"
#include "FSAppRunner.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

using Ombrix::Sync::Custom::gProductName;

wxBEGIN_EVENT_TABLE(WxSettingsDialog, wxDialog)
    EVT_CLOSE(WxSettingsDialog::OnCloseWindow)
wxEND_EVENT_TABLE()

WxSettingsDialog::WxSettingsDialog(const wxString& title)
{
    Create(title);
}

WxSettingsDialog::~WxSettingsDialog()
{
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

void WxSettingsDialog::showLogin()
{
    SetFocus();
    Raise();
    Show(true);
}

void WxSettingsDialog::showNotification(const std::string& message, const std::string&)
{
    const Ombrix::Sync::FSAppRunner* runner = wxGetApp().runner();
    if (runner && !runner->showNotifications())
        return;
    Ombrix::DesktopNotifier::current().notify(gProductName, message, gProductName);
}

void WxSettingsDialog::OnCloseWindow(wxCloseEvent& event)
{
    if (wxGetApp().m_exiting) {
        Destroy();
        return;
    }
    if (event.CanVeto())
        event.Veto();
    Hide();
}
