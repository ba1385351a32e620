/*
 * Builds the login form and wires the application's desktop shell around it. Create lays out the
 * URL, account and password fields and refills them from the stored login through LoginController.
 * OnOK hands the fields to a LoginController that reports back through a WxLoginView of this
 * dialog. createShell then builds the runner view, the WxDesktopWindows with hooks into the dialog
 * and application, and the WxDesktopShell that later calls forward to. Closing only hides the
 * dialog unless the application is exiting; then it detaches the shell, ends any device-code
 * dialog and destroys itself.
 */
#include "WxSettingsDialog.h"

#include "ActivityViewer.h"
#include "CloudBrowser.h"
#include "DevAuthDialog.h"
#include "DevSessionTimeoutDialog.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxBestSize.h"
#include "WxLoginView.h"
#include "WxSyncApp.h"

#include "ConnectorLoginConnection.h"
#include "Custom.h"
#include "DesktopPrompts.h"
#include "DesktopRunnerView.h"
#include "FSAppRunner.h"
#include "LoginController.h"
#include "RunnerLoginHost.h"
#include "Util.h"
#include "WxDesktopShell.h"
#include "WxAppIcons.h"
#include "WxDesktopWindows.h"
#include "WxDialogText.h"
#include "WxEscapeCloses.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <Poco/Logger.h>

using Ombrix::DesktopPrompts;
using Ombrix::Sync::Custom::gProductName;

namespace {

// Example values shown only in the field tooltips.
const std::string kExampleUrl = "https://cloud.example.com";
const std::string kExampleAccount = "jsmith";

// The host gets a lookup rather than a runner, so each use of it reads the application's runner at
// that moment.
RunnerLoginHost runnerHost()
{
    return RunnerLoginHost([] { return wxGetApp().runner(); });
}

} // namespace

wxBEGIN_EVENT_TABLE(WxSettingsDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxSettingsDialog::OnOK)
    EVT_TEXT_ENTER(WxSettingsDialog::kPasswordFieldId, WxSettingsDialog::OnOK)
    EVT_CLOSE(WxSettingsDialog::OnCloseWindow)
wxEND_EVENT_TABLE()

WxSettingsDialog::WxSettingsDialog(const wxString& title)
{
    // Create must come first: the hooks made by createShell reach UpdateControls, which uses the
    // controls built there.
    Create(title);
    createShell();
}

WxSettingsDialog::~WxSettingsDialog()
{
    // No worker's event may reach the dialog from here on.
    if (m_shell)
        m_shell->detach();
    // Clears the application's pointer only while it still names this dialog, so the application
    // is left no pointer to the destroyed dialog.
    if (wxGetApp().m_settingsDialog == this)
        wxGetApp().m_settingsDialog = nullptr;
}

bool WxSettingsDialog::Create(const wxString& title)
{
    // With no parent the dialog is a top-level window of its own; wxSTAY_ON_TOP keeps it above
    // other windows.
    if (!wxDialog::Create(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                          wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP))
        return false;
    CreateControls();
    GetSizer()->Fit(this);
    Centre();
    WxEscapeCloses::install(this);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    // Fills the fields after layout; setMode may then hide the password row, whose space stays
    // reserved.
    UpdateControls();
    return true;
}

void WxSettingsDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* header = WxDialogText::inFont(this, wxString::FromUTF8(gProductName + " Sync Settings"),
                                        wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD),
                                        wxDefaultSize, 0, wxID_STATIC);
    top->Add(header, 0, wxALL, 10);

    // Three rows of label and field; column 1, the fields, grows with the dialog.
    auto* grid = new wxFlexGridSizer(3, 2, 0, 0);
    grid->AddGrowableCol(1);
    const int labelFlags = wxALL | wxALIGN_CENTER_VERTICAL;
    const int fieldFlags = wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND;

    grid->Add(new wxStaticText(this, wxID_STATIC, wxString::FromUTF8(gProductName + " Server URL:")), 0, labelFlags, 5);
    auto* url = new wxTextCtrl(this, kUrlFieldId, wxEmptyString);
    WxBestSize::atLeast(url, wxSize(200, 25));
    url->SetToolTip(_("Enter the Name of the Account URL (e.g. ") + wxString::FromUTF8(kExampleUrl) + ")");
    grid->Add(url, 0, fieldFlags, 5);

    grid->Add(new wxStaticText(this, wxID_STATIC, _("Account:")), 0, labelFlags, 5);
    auto* account = new wxTextCtrl(this, kAccountFieldId, wxEmptyString);
    account->SetToolTip(wxString::FromUTF8("Enter the name of the " + gProductName + " Account (e.g. " + kExampleAccount +
                                           "):"));
    grid->Add(account, 0, fieldFlags, 5);

    // In device-code mode this row is hidden and keeps its space, so the dialog keeps its size.
    m_passwordLabel = new wxStaticText(this, wxID_STATIC, _("Password:"));
    grid->Add(m_passwordLabel, 0, labelFlags | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);
    m_passwordField = new wxTextCtrl(this, kPasswordFieldId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    m_passwordField->SetToolTip(_("Enter the Password for the Account"));
    grid->Add(m_passwordField, 0, fieldFlags | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);
    top->Add(grid, 0, wxALL | wxEXPAND, 10);

    // A 400 by 30 stretch spacer sets a minimum width and takes up extra height.
    top->Add(400, 30, 1, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Stays "Connect" until setMode runs, which happens only when a stored form is found.
    m_connectButton = new wxButton(this, wxID_OK, "Connect");
    WxBestSize::atLeast(m_connectButton, wxSize(140, 30));
    buttons->Add(m_connectButton, 0, wxALL, 10);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
}

void WxSettingsDialog::setMode(bool useCode)
{
    m_useCode = useCode;
    m_passwordLabel->Show(!useCode);
    m_passwordField->Show(!useCode);
    m_connectButton->SetLabel(useCode ? "Request Access" : "Login");
    // Re-runs the sizers so the shown or hidden row and the new button label take effect.
    Layout();
}

std::string WxSettingsDialog::fieldText(int id) const
{
    // A missing id or a window that is not a text control yields an empty string.
    auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(id));
    return field ? field->GetValue().utf8_string() : std::string();
}

void WxSettingsDialog::UpdateControls()
{
    RunnerLoginHost host = runnerHost();
    // Without a stored form the fields keep their text and the mode stays as it was.
    const std::optional<LoginForm> form = LoginController::formFromSettings(host);
    if (!form)
        return;
    // ChangeValue, unlike SetValue, sends no text event, so refilling the field does not look like
    // user typing.
    if (auto* url = dynamic_cast<wxTextCtrl*>(FindWindow(kUrlFieldId)))
        url->ChangeValue(wxString::FromUTF8(form->url));
    if (auto* account = dynamic_cast<wxTextCtrl*>(FindWindow(kAccountFieldId)))
        account->ChangeValue(wxString::FromUTF8(form->account));
    setMode(form->useCode);
    // The stored secret never comes back into the window; an empty field keeps it.
    m_passwordField->ChangeValue(wxEmptyString);
}

void WxSettingsDialog::OnOK(wxCommandEvent&)
{
    LoginForm form;
    form.url = fieldText(kUrlFieldId);
    form.account = fieldText(kAccountFieldId);
    // The mode comes from the last setMode call, not from the fields.
    form.useCode = m_useCode;
    // In device-code mode the password field is not read at all.
    if (!m_useCode)
        form.password = fieldText(kPasswordFieldId);

    // The view holds this dialog weakly: after the login returns, `this` may be gone (the exit
    // destroys windows while a nested loop runs), so nothing below touches a member unless the
    // view still sees the dialog.
    RunnerLoginHost host = runnerHost();
    WxLoginView view(this);
    wxWeakRef<WxSettingsDialog> self(this);
    LoginController controller(host, view, DesktopPrompts::current(), ConnectorLoginConnection::factory());
    const LoginController::Result result = controller.login(form);
    // The password is cleared only when the controller reports Stored and the dialog still exists;
    // on any other result the typed password stays.
    if (self && result == LoginController::Result::Stored)
        self->m_passwordField->ChangeValue(wxEmptyString);
}

std::string WxSettingsDialog::get2FACode()
{
    const std::optional<std::string> code =
        DesktopPrompts::current().askText("Enter Security Code",
                                          "For additional security, you need to enter the security code sent to you",
                                          "", false, this);
    return code.value_or(std::string());
}

void WxSettingsDialog::ShowAbout()
{
    DesktopPrompts::current().message(gProductName + " Sync App", "v2.0.0.100\n\n", DesktopPrompts::Icon::Information,
                                      this);
}

void WxSettingsDialog::OnCloudBrowser()
{
    Ombrix::Sync::FSAppRunner* runner = wxGetApp().runner();
    // With no runner the check is skipped and the browser opens; only a runner with an empty
    // server URL stops it with an error.
    if (runner && runner->getServerURL().empty()) {
        DesktopPrompts::current().message("ERROR", "Account not configured", DesktopPrompts::Icon::Error);
        return;
    }
    Ombrix::Sync::CloudBrowser::open(true);
}

void WxSettingsDialog::createShell()
{
    // Made first because desktopRunner, which the hooks and the shell setup call, dereferences it.
    m_runnerView = std::make_unique<Ombrix::Sync::DesktopRunnerView>();
    WxDesktopWindows::Hooks hooks;
    // Hooks that capture this stay valid while the dialog lives, and m_windows, which holds them,
    // is a member that goes with it.
    hooks.exiting = [] { return wxGetApp().m_exiting.load(); };
    hooks.quit = [] { wxGetApp().ProcessExit(); };
    hooks.updateLoginControls = [this] { UpdateControls(); };
    hooks.showActivity = [this](int mode) { ActivityViewer::showModal(mode, this, [this] { return desktopRunner(); }); };
    hooks.showAbout = [this] { ShowAbout(); };
    hooks.openCloudBrowserChecked = [this] { OnCloudBrowser(); };
    hooks.openCloudBrowser = [] { Ombrix::Sync::CloudBrowser::open(false); };
    hooks.showSessionExpired = [] { DevSessionTimeoutDialog::showExpired(); };
    hooks.showAdvancedSettings = [this] { WxAdvancedSettingsDialog::showOnce(this); };
    // Built before the shell because setup.windows takes its raw pointer.
    m_windows = std::make_unique<WxDesktopWindows>(*this, std::move(hooks));

    WxDesktopShell::Setup setup;
    setup.runner = [this] { return desktopRunner(); };
    setup.windows = m_windows.get();
    setup.syncFolderName = [] { return Ombrix::Sync::Custom::gUserData; };
    setup.iconFolder = WxAppIcons::folder();
    m_shell = std::make_unique<WxDesktopShell>(*this, std::move(setup));
}

Ombrix::Sync::DesktopRunner* WxSettingsDialog::desktopRunner()
{
    // The runner is looked up on each call, so a replaced runner is seen at once.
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
    // On exit the close is not vetoed: the shell is detached, any device-code dialog is ended and
    // destroyed, and then this dialog.
    if (wxGetApp().m_exiting) {
        m_shell->detach();
        if (m_devAuthDialog) {
            // A device-code dialog still in its modal loop is ended with wxID_CANCEL first, so its
            // ShowModal caller sees a cancel.
            if (m_devAuthDialog->IsModal())
                m_devAuthDialog->EndModal(wxID_CANCEL);
            m_devAuthDialog->Destroy();
            m_devAuthDialog = nullptr;
        }
        Destroy();
        return;
    }
    // Outside an exit the dialog only hides; a close that cannot be vetoed is not vetoed but still
    // only hides it.
    if (event.CanVeto())
        event.Veto();
    Hide();
}
