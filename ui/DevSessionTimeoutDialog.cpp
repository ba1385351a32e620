#include "DevSessionTimeoutDialog.h"

#include "DesktopOpener.h"
#include "DeviceSessionRenewal.h"
#include "ServerAddress.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
constexpr int kWebsiteLinkId = 21001;
constexpr int kWrapWidth = 300;
} // namespace

wxBEGIN_EVENT_TABLE(DevSessionTimeoutDialog, wxDialog)
    EVT_BUTTON(wxID_OK, DevSessionTimeoutDialog::onOK)
    EVT_HYPERLINK(kWebsiteLinkId, DevSessionTimeoutDialog::OnOpenWebsite)
    EVT_CLOSE(DevSessionTimeoutDialog::onCloseWindow)
wxEND_EVENT_TABLE()

DevSessionTimeoutDialog::DevSessionTimeoutDialog(const wxString& title, Services services)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_services(std::move(services))
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* headerGrid = new wxFlexGridSizer(3, 1, 0, 0);
    auto* header = new wxStaticText(this, wxID_ANY, _("Login into Website to continue using this device"));
    wxFont headerFont = header->GetFont();
    headerFont.SetPointSize(10);
    headerFont.SetWeight(wxFONTWEIGHT_BOLD);
    header->SetFont(headerFont);
    headerGrid->Add(header, 0, wxBOTTOM, 5);
    top->Add(headerGrid, 0, wxALL, 10);

    auto* row = new wxFlexGridSizer(2, 3, 0, 0);
    m_messageLabel =
        new wxStaticText(this, wxID_ANY,
                         _("Please log in to your cloud account using your web browser and then click OK to continue!"),
                         wxDefaultPosition, wxSize(kWrapWidth, -1), wxST_NO_AUTORESIZE);
    wxFont small = headerFont;
    small.SetPointSize(8);
    small.SetWeight(wxFONTWEIGHT_NORMAL);
    m_messageLabel->SetFont(small);
    m_messageLabel->Wrap(kWrapWidth);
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
}

DevSessionTimeoutDialog::~DevSessionTimeoutDialog() = default;

void DevSessionTimeoutDialog::setContext(const std::string& url, const std::string& account)
{
    m_url = url;
    m_account = account;
    m_messageLabel->SetLabel(wxString::FromUTF8(DeviceSessionRenewal::messageFor(account)));
    m_messageLabel->Wrap(kWrapWidth);
    Layout();
}

wxString DevSessionTimeoutDialog::message() const { return m_messageLabel->GetLabel(); }

void DevSessionTimeoutDialog::onOK(wxCommandEvent&)
{
    DeviceSessionRenewal renewal(m_services.host, m_services.prompts, m_services.connections);
    m_loginRunning = true;
    const DeviceSessionRenewal::Result result = renewal.renew();
    m_loginRunning = false;
    if (m_destroyWhenDone) {
        Destroy(); // the exit closed the dialog while its message was open
        return;
    }
    if (isExiting())
        return;
    if (result != DeviceSessionRenewal::Result::StillExpired)
        Show(false);
}

void DevSessionTimeoutDialog::OnOpenWebsite(wxHyperlinkEvent&)
{
    if (!m_url.empty() && ServerAddress::isWebPage(m_url))
        Ombrix::DesktopOpener::current().open(m_url);
}

void DevSessionTimeoutDialog::onCloseWindow(wxCloseEvent&)
{
    if (!isExiting()) {
        Show(false);
        return;
    }
    // A login's message may still be open with this dialog's handler under it: it goes when that
    // handler has returned.
    if (m_loginRunning) {
        Show(false);
        m_destroyWhenDone = true;
        return;
    }
    Destroy();
}

bool DevSessionTimeoutDialog::isExiting() const { return m_services.exiting && m_services.exiting(); }
