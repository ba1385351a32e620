/*
 * Builds the conflict dialog and passes each user action to a ConflictResolution made for the file
 * path. The radio buttons enable Resolve, and OK runs the chosen resolution. The links and the
 * Open Location button call the matching open method. The dialog ends with wxID_OK only when the
 * chosen resolution reports success.
 */
#include "WxResolveConflictDialog.h"

#include "WxEscapeCloses.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// Registration lets the toolkit create the dialog through its default constructor, which gives the
// resolution an empty file path.
wxIMPLEMENT_DYNAMIC_CLASS(WxResolveConflictDialog, wxDialog);

wxBEGIN_EVENT_TABLE(WxResolveConflictDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxResolveConflictDialog::OnOK)
    EVT_RADIOBUTTON(WxResolveConflictDialog::ID_LOCAL, WxResolveConflictDialog::OnChoice)
    EVT_RADIOBUTTON(WxResolveConflictDialog::ID_SERVER, WxResolveConflictDialog::OnChoice)
    EVT_HYPERLINK(WxResolveConflictDialog::ID_OPEN_LOCAL, WxResolveConflictDialog::OnOpenLocal)
    EVT_HYPERLINK(WxResolveConflictDialog::ID_OPEN_REMOTE, WxResolveConflictDialog::OnOpenServer)
    EVT_BUTTON(WxResolveConflictDialog::ID_OPEN_LOCATION, WxResolveConflictDialog::OnOpenLocation)
wxEND_EVENT_TABLE()

WxResolveConflictDialog::WxResolveConflictDialog()
    : resolution(std::make_unique<Ombrix::Sync::ConflictResolution>(std::string(), this))
{
}

// Create runs here, so the window exists once the constructor returns; the default constructor
// leaves that to a later Create call.
WxResolveConflictDialog::WxResolveConflictDialog(wxWindow* parent, Ombrix::Sync::FSActivityPtr activity,
                                                 const std::string& filePath, wxWindowID id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style)
    : conflictActivity(std::move(activity)),
      resolution(std::make_unique<Ombrix::Sync::ConflictResolution>(filePath, this))
{
    Create(parent, id, caption, pos, size, style);
}

bool WxResolveConflictDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style)
{
    // wxWS_EX_BLOCK_EVENTS keeps the dialog's command events from propagating to the parent;
    // recursive validation reaches the children's validators.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    // SetSizeHints fits the dialog to its controls and makes that size its minimum.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    WxEscapeCloses::install(this);
    return true;
}

void WxResolveConflictDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    top->Add(new wxStaticText(this, wxID_STATIC,
                              _("Resolve the file synchronization conflict detected using one of the options below:")),
             0, wxEXPAND | wxALL, 5);

    // With wxRB_GROUP it opens the group that localRadio and serverRadio join.
    noChoiceRadio = new wxRadioButton(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    noChoiceRadio->Hide();
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    localRadio = new wxRadioButton(this, ID_LOCAL, _("Resolve Conflict using Local Modified Copy"));
    grid->Add(localRadio, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxHyperlinkCtrl(this, ID_OPEN_LOCAL, _("Open Local"), wxEmptyString), 0,
              wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    serverRadio = new wxRadioButton(this, ID_SERVER, _("Resolve Conflict using Remote Server Copy"));
    grid->Add(serverRadio, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxHyperlinkCtrl(this, ID_OPEN_REMOTE, _("Open Remote"), wxEmptyString), 1,
              wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Set once all three buttons exist, so selecting the hidden one clears any selection among the
    // visible two.
    noChoiceRadio->SetValue(true);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    resolveButton = new wxButton(this, wxID_OK, _("Resolve"));
    // Stays disabled until OnChoice sees one of the two choices checked.
    resolveButton->Disable();
    buttons->Add(resolveButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_OPEN_LOCATION, _("Open Location")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, _("Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

bool WxResolveConflictDialog::OnResolveLocal() { return resolution->resolveLocal(); }

bool WxResolveConflictDialog::OnResolveServer() { return resolution->resolveServer(); }

void WxResolveConflictDialog::OnChoice(wxCommandEvent&)
{
    // Both visible choices route here; Resolve is enabled when either is checked.
    resolveButton->Enable(localRadio->GetValue() || serverRadio->GetValue());
}

void WxResolveConflictDialog::OnOK(wxCommandEvent&)
{
    bool resolved = false;
    // The local choice is tested first; with neither checked the click is ignored and the dialog
    // stays open.
    if (localRadio->GetValue())
        resolved = OnResolveLocal();
    else if (serverRadio->GetValue())
        resolved = OnResolveServer();
    else
        return;
    // A resolution that reports failure keeps the dialog open, so the user can choose again or
    // cancel.
    if (!resolved)
        return;
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        // Shown without a modal loop, the dialog only records wxID_OK and hides; it is not
        // destroyed here.
        SetReturnCode(wxID_OK);
        Hide();
    }
}

void WxResolveConflictDialog::OnOpenLocal(wxHyperlinkEvent&) { resolution->openLocal(); }

void WxResolveConflictDialog::OnOpenServer(wxHyperlinkEvent&) { resolution->openRemote(); }

void WxResolveConflictDialog::OnOpenLocation(wxCommandEvent&) { resolution->openLocation(); }
