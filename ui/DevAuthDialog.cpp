/*
 * Builds the device authorisation code dialog and handles its buttons. The constructor lays out
 * the texts, the code field, the link to the devices page and the two buttons, then puts the focus
 * in the field. OK goes through takeCode, which finds the field by its id and ends the modal loop
 * only for a code that is not empty. Cancel and the close box end the loop with 0, and the close
 * box hides the dialog when no modal loop runs. The link opens its stored target only when that
 * target is a web page.
 */
#include "DevAuthDialog.h"

#include "WxEscapeCloses.h"

#include "DesktopOpener.h"
#include "DeviceSessionRenewal.h"
#include "ServerAddress.h"
#include "WxDialogText.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {
// Window id of the code field; takeCode finds the field by it, so no pointer to the field is kept.
constexpr int kCodeFieldId = 20012;
// Width in pixels at which the two note texts wrap.
constexpr int kWrapWidth = 400;
} // namespace

wxBEGIN_EVENT_TABLE(DevAuthDialog, wxDialog)
    EVT_BUTTON(wxID_OK, DevAuthDialog::onOK)
    EVT_BUTTON(wxID_EXIT, DevAuthDialog::onExit)
    EVT_CLOSE(DevAuthDialog::onCloseWindow)
wxEND_EVENT_TABLE()

DevAuthDialog::DevAuthDialog(const std::string& title, const std::string& message, const std::string& url,
                             Ombrix::DesktopPrompts& prompts)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_websiteTarget(DeviceSessionRenewal::devicesPage(url)), m_prompts(prompts)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    // Three rows in one column: the header, the server's message and the instructions.
    auto* texts = new wxFlexGridSizer(3, 1, 0, 0);
    wxStaticText* header = WxDialogText::header(this, _("Authorization Code"));
    texts->Add(header, 0, wxBOTTOM, 5);
    const wxFont small = WxDialogText::noteFont(header);
    texts->Add(WxDialogText::note(this, wxString::FromUTF8(message), small, kWrapWidth), 0, wxBOTTOM, 5);
    texts->Add(WxDialogText::note(this,
                                  "To get the authorization code, login into the website and open the Devices view "
                                  "and then approve device to get the code",
                                  small, kWrapWidth),
               0, wxBOTTOM, 5);
    top->Add(texts, 0, wxALL, 10);

    auto* codeRow = new wxFlexGridSizer(1, 3, 0, 0);
    codeRow->Add(new wxStaticText(this, wxID_ANY, _("Device Authorization Code:")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    auto* code = new wxTextCtrl(this, kCodeFieldId, wxEmptyString);
    code->SetToolTip(_("Enter the device authorization code to proceed"));
    codeRow->Add(code, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    // Binding the event with a handler that does not skip it keeps the control from launching the
    // address itself, so every click goes through onOpenWebsite and its check.
    auto* link = new wxHyperlinkCtrl(this, wxID_ANY, "Open website", wxString::FromUTF8(m_websiteTarget));
    link->Bind(wxEVT_HYPERLINK, &DevAuthDialog::onOpenWebsite, this);
    codeRow->Add(link, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    // Column 1, the code field, takes any extra width when the row is wider than its content.
    codeRow->AddGrowableCol(1);
    top->Add(codeRow, 0, wxALL | wxEXPAND, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, "Login"), 0, wxALL, 10);
    buttons->Add(new wxButton(this, wxID_EXIT, "Cancel"), 0, wxALL, 10);
    top->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);

    // The dialog is sized to its content only after every row is in.
    SetSizerAndFit(top);
    Centre(wxBOTH);
    WxEscapeCloses::install(this);
    // The focus is set last, once the layout is done, so typing starts in the code field.
    code->SetFocus();
}

DevAuthDialog::~DevAuthDialog() = default;

bool DevAuthDialog::takeCode()
{
    // A field that is missing or of another type leaves m_code empty, which counts as no code.
    auto* code = dynamic_cast<wxTextCtrl*>(FindWindow(kCodeFieldId));
    m_code = code ? code->GetValue().utf8_string() : std::string();
    if (!m_code.empty())
        return true;
    // Only an empty text fails: the value is not trimmed, so a single space counts as a code. On
    // failure the dialog stays open for another try.
    m_prompts.message("Failed To Login", "Invalid Device Auth Code specified", Ombrix::DesktopPrompts::Icon::Error);
    return false;
}

void DevAuthDialog::onOK(wxCommandEvent&)
{
    // Outside ShowModal, a good code is kept but nothing is ended.
    if (takeCode() && IsModal())
        EndModal(wxID_OK);
}

void DevAuthDialog::onExit(wxCommandEvent&)
{
    if (IsModal())
        EndModal(0);
}

// The close box does not destroy the dialog: it ends the modal loop with 0, or only hides it.
void DevAuthDialog::onCloseWindow(wxCloseEvent&)
{
    if (IsModal())
        EndModal(0);
    else
        Hide();
}

void DevAuthDialog::onOpenWebsite(wxHyperlinkEvent&)
{
    // Only a web address reaches the browser, through the desktop opener (no shell).
    if (ServerAddress::isWebPage(m_websiteTarget))
        Ombrix::DesktopOpener::current().open(m_websiteTarget);
}
