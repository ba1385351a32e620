/*
 * Implements the dialog shown when the device session has expired. applicationServices wires in
 * the application's runner, connector and exit flag. showExpired keeps a single instance in the
 * application object and, before each show, refreshes its server address and account from the
 * first stored settings record; the destructor clears that slot. OK runs a DeviceSessionRenewal on
 * a copy of the services and hides the dialog unless the session is still expired. The close box
 * hides the dialog, or destroys it once the application is exiting.
 */
#include "DevSessionTimeoutDialog.h"

#include "WxEscapeCloses.h"

#include "WxDialogText.h"
#include "WxSyncApp.h"

#include "ConnectorLoginConnection.h"
#include "Custom.h"
#include "DesktopOpener.h"
#include "DeviceSessionRenewal.h"
#include "OmbrixConstants.h"
#include "RunnerLoginHost.h"
#include "ServerAddress.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

namespace {
// Id that ties the link to OnOpenWebsite in the event table.
constexpr int kWebsiteLinkId = 21001;
// Width in pixels at which the message wraps, both at first and in setContext.
constexpr int kWrapWidth = 300;
} // namespace

wxBEGIN_EVENT_TABLE(DevSessionTimeoutDialog, wxDialog)
    EVT_BUTTON(wxID_OK, DevSessionTimeoutDialog::onOK)
    EVT_HYPERLINK(kWebsiteLinkId, DevSessionTimeoutDialog::OnOpenWebsite)
    EVT_CLOSE(DevSessionTimeoutDialog::onCloseWindow)
wxEND_EVENT_TABLE()

DevSessionTimeoutDialog::Services DevSessionTimeoutDialog::applicationServices()
{
    Services services;
    // The runner is fetched from the application on each call rather than captured once, so the
    // host always reaches the runner the application holds at that moment.
    services.host = std::make_shared<RunnerLoginHost>([] { return wxGetApp().runner(); });
    services.connections = ConnectorLoginConnection::factory();
    // The exit flag is read with load on each call, so the answer follows the application's
    // current state.
    services.exiting = [] { return wxGetApp().m_exiting.load(); };
    return services;
}

DevSessionTimeoutDialog::DevSessionTimeoutDialog(const wxString& title)
    : DevSessionTimeoutDialog(title, applicationServices())
{
}

DevSessionTimeoutDialog* DevSessionTimeoutDialog::showExpired()
{
    auto& app = wxGetApp();
    // A null slot, or one holding another dialog type, leads to a new dialog that then takes the
    // slot.
    auto* dialog = dynamic_cast<DevSessionTimeoutDialog*>(app.m_sessionTimeoutDialog);
    if (!dialog) {
        dialog = new DevSessionTimeoutDialog(
            wxString::FromUTF8(Ombrix::Sync::Custom::gProductName + " Sync: Device Session Expired"));
        app.m_sessionTimeoutDialog = dialog;
    }
    // Only the first stored settings record is used; with no record, both values are read from an
    // empty map.
    const RecordList settings = dialog->m_services.host->getSettings();
    const RecordMap map = settings.empty() ? RecordMap() : settings.front();
    dialog->setContext(recordValue(map, Ombrix::URL_KEY), recordValue(map, Ombrix::PROFILE_KEY));
    // The dialog is shown without a modal loop; a later expiry shows the same dialog again with
    // fresh values.
    dialog->Show(true);
    return dialog;
}

DevSessionTimeoutDialog::DevSessionTimeoutDialog(const wxString& title, Services services)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_services(std::move(services))
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* headerGrid = new wxFlexGridSizer(3, 1, 0, 0);
    wxStaticText* header = WxDialogText::header(this, _("Login into Website to continue using this device"));
    headerGrid->Add(header, 0, wxBOTTOM, 5);
    top->Add(headerGrid, 0, wxALL, 10);

    auto* row = new wxFlexGridSizer(2, 3, 0, 0);
    m_messageLabel =
        WxDialogText::note(this, _("Please log in to your cloud account using your web browser and then click OK to continue!"),
                           WxDialogText::noteFont(header), kWrapWidth);
    row->Add(m_messageLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // The link's own target stays empty: OnOpenWebsite opens the stored server address.
    auto* link = new wxHyperlinkCtrl(this, kWebsiteLinkId, "Open website", wxEmptyString);
    row->Add(link, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    top->Add(row, 0, wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, "&OK"), 0, wxALL, 10);
    top->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);

    SetSizerAndFit(top);
    Centre(wxBOTH);
    WxEscapeCloses::install(this);
}

DevSessionTimeoutDialog::~DevSessionTimeoutDialog()
{
    // The slot is cleared only if it still points here, so the next showExpired makes a new dialog
    // instead of reusing a destroyed one.
    if (wxGetApp().m_sessionTimeoutDialog == this)
        wxGetApp().m_sessionTimeoutDialog = nullptr;
}

void DevSessionTimeoutDialog::setContext(const std::string& url, const std::string& account)
{
    m_url = url;
    m_account = account;
    // Only the account changes the text; the URL is kept for the link alone.
    m_messageLabel->SetLabel(wxString::FromUTF8(DeviceSessionRenewal::messageFor(account)));
    // The new label carries no wrapping, so the line breaks are added again at the same width.
    m_messageLabel->Wrap(kWrapWidth);
    // The new text can change the label's height, so the dialog's layout is redone.
    Layout();
}

wxString DevSessionTimeoutDialog::message() const
{
    wxString text = m_messageLabel->GetLabel();
    text.Replace("\n", " "); // the line breaks of the wrapping
    return text;
}

void DevSessionTimeoutDialog::onOK(wxCommandEvent&)
{
    // The exit may destroy this dialog while the message of a refused login is open: the login
    // works on its own copy of the services and touches the dialog only while it still exists.
    const Services services = m_services;
    // Becomes null if the dialog is destroyed while the renewal runs.
    wxWeakRef<DevSessionTimeoutDialog> self(this);
    // With no prompts in the services, the desktop's own prompts are used.
    Ombrix::DesktopPrompts& prompts = services.prompts ? *services.prompts : Ombrix::DesktopPrompts::current();
    DeviceSessionRenewal renewal(*services.host, prompts, services.connections);
    const DeviceSessionRenewal::Result result = renewal.renew();
    if (!self || self->IsBeingDeleted() || (services.exiting && services.exiting()))
        return;
    // StillExpired leaves the dialog up, so the user can log in on the web site again and press
    // OK; any other result hides it.
    if (result != DeviceSessionRenewal::Result::StillExpired)
        self->Show(false);
}

void DevSessionTimeoutDialog::OnOpenWebsite(wxHyperlinkEvent&)
{
    // An empty URL is skipped before the check, so nothing is opened before setContext has run.
    if (!m_url.empty() && ServerAddress::isWebPage(m_url))
        Ombrix::DesktopOpener::current().open(m_url);
}

void DevSessionTimeoutDialog::onCloseWindow(wxCloseEvent&)
{
    // During the exit the dialog is destroyed; at any other time it is only hidden, so showExpired
    // can reuse it.
    if (m_services.exiting && m_services.exiting())
        Destroy();
    else
        Show(false);
}
