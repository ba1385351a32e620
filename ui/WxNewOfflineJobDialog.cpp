/*
 * Lays out the new folder job dialog and turns its buttons into calls on a NewFolderJobController,
 * which holds the chosen folders and decides whether Add is allowed. Each select handler runs a
 * nested modal chooser, hands the choice to the controller, then calls showChoices to copy the
 * controller's paths into the read-only fields and set Add's state. OK asks the controller to add
 * the job and closes the dialog only when that succeeds. Both constructors make the controller
 * before Create, because CreateControls and showChoices read it.
 */
#include "WxNewOfflineJobDialog.h"

#include "WxEscapeCloses.h"

#include "WxBestSize.h"
#include "WxDialogText.h"
#include "WxRemoteFolderSelector.h"
#include "WxSyncApp.h"

#include "DesktopPrompts.h"
#include "FSAppRunnerDesktop.h"
#include "NewFolderJobController.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

constexpr int kRemoteSelectorId = 21402;
// Lets the remote selector be moved, resized and closed from its title bar.
constexpr long kSelectorStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

} // namespace

wxBEGIN_EVENT_TABLE(WxNewOfflineJobDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxNewOfflineJobDialog::OnOK)
    EVT_BUTTON(WxNewOfflineJobDialog::kLocalSelectId, WxNewOfflineJobDialog::OnLocalSelect)
    EVT_BUTTON(WxNewOfflineJobDialog::kRemoteSelectId, WxNewOfflineJobDialog::OnRemoteSelect)
wxEND_EVENT_TABLE()

WxNewOfflineJobDialog::WxNewOfflineJobDialog(wxWindow* parent, wxWindowID id, const wxString& caption,
                                             const wxPoint& pos, const wxSize& size, long style)
{
    // Without an application runner, m_appRunner stays null and the controller is given a null
    // pointer.
    if (Ombrix::Sync::FSAppRunner* runner = wxGetApp().runner())
        m_appRunner = std::make_unique<Ombrix::Sync::FSAppRunnerDesktop>(*runner);
    // The controller gets a pointer into m_appRunner; the member order destroys the controller
    // before m_appRunner.
    m_controller = std::make_unique<Ombrix::Sync::NewFolderJobController>(m_appRunner.get(),
                                                                          Ombrix::DesktopPrompts::current());
    Create(parent, id, caption, pos, size, style);
}

WxNewOfflineJobDialog::WxNewOfflineJobDialog(Ombrix::Sync::DesktopRunner* runner, wxWindow* parent, wxWindowID id,
                                             const wxString& caption, const wxPoint& pos, const wxSize& size,
                                             long style)
    : m_controller(std::make_unique<Ombrix::Sync::NewFolderJobController>(runner, Ombrix::DesktopPrompts::current()))
{
    // Here the controller uses the given runner directly, and m_appRunner stays null.
    Create(parent, id, caption, pos, size, style);
}

WxNewOfflineJobDialog::~WxNewOfflineJobDialog() = default;

bool WxNewOfflineJobDialog::Create(wxWindow* parent, wxWindowID id, const wxString&, const wxPoint& pos,
                                   const wxSize& size, long style)
{
    wxDialog::Create(parent, id, _("Add new Offline Folder"), pos, size, style, wxDialogNameStr);
    // The controls must exist before showChoices writes into them.
    CreateControls();
    showChoices();
    Centre(wxBOTH);
    WxEscapeCloses::install(this);
    return true;
}

void WxNewOfflineJobDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* heading = WxDialogText::header(this, _("New Offline Folder"));
    top->Add(heading, 0, wxALL, 10);

    const wxFont labelFont = WxDialogText::noteFont(heading);
    // Five columns with no gaps; the spacing comes from the 5 pixel border of each cell.
    auto* grid = new wxFlexGridSizer(5, 0, 0);
    const int cell = wxALL | wxALIGN_CENTER_VERTICAL;
    auto label = [&](const wxString& text) {
        // Labels use the note font and wxID_STATIC; the empty ones act as spacers that keep the
        // columns apart.
        grid->Add(WxDialogText::inFont(this, text, labelFont, wxDefaultSize, 0, wxID_STATIC), 0, cell, 5);
    };
    auto sized = [&](wxWindow* control, int width) {
        // The width is at least the asked pixels. The height is the control's best height, since
        // the -1 asked is below any best size: asking (250, -1) against a best of (80, 34) gives
        // (250, 34).
        WxBestSize::atLeast(control, wxSize(width, -1));
        grid->Add(control, 0, cell, 5);
    };

    // Each row: label, empty label, control, empty label, and a button or another empty label.
    auto row = [&](const wxString& text, wxWindow* control, int width, wxButton* button) {
        // Fills exactly five cells, so each row lines up with the grid's columns. For example, the
        // remote row gives a label, a spacer, the 250 pixel field, a spacer and the 150 pixel
        // Select button.
        label(text);
        label(wxEmptyString);
        sized(control, width);
        label(wxEmptyString);
        if (button)
            sized(button, 150);
        else
            label(wxEmptyString);
    };

    m_remotePathText = new wxTextCtrl(this, kRemotePathId, wxEmptyString);
    m_remoteSelectButton = new wxButton(this, kRemoteSelectId, _("Select"));
    row(_("Remote Folder:"), m_remotePathText, 250, m_remoteSelectButton);

    m_localPathText = new wxTextCtrl(this, kLocalPathId, wxEmptyString);
    m_localSelectButton = new wxButton(this, kLocalSelectId, _("Select"));
    row(_("Local Folder:"), m_localPathText, 250, m_localSelectButton);

    m_scheduleChoice = new wxChoice(this, kScheduleId);
    // Entries are appended in the controller's list order, so a selected index maps to the same
    // position in that list when it is passed to add().
    for (const auto& schedule : Ombrix::Sync::NewFolderJobController::schedules())
        m_scheduleChoice->Append(wxString::FromUTF8(schedule.entry));
    // Preselects the first entry; that index goes to add() unless the user changes it.
    m_scheduleChoice->SetSelection(0);
    row(_("Schedule:"), m_scheduleChoice, 150, nullptr);

    m_modeChoice = new wxChoice(this, kModeId);
    for (const auto& mode : Ombrix::Sync::NewFolderJobController::modes())
        m_modeChoice->Append(wxString::FromUTF8(mode));
    m_modeChoice->SetSelection(0);
    row(_("Mode:"), m_modeChoice, 150, nullptr);

    // The path fields are shown but not editable; the paths change only through the Select buttons
    // and the controller.
    m_remotePathText->Enable(false);
    m_localPathText->Enable(false);
    top->Add(grid, 0, 0, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_addButton = new wxButton(this, wxID_OK, _("Add Folder"));
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    WxBestSize::atLeast(m_addButton, wxSize(150, -1));
    WxBestSize::atLeast(m_cancelButton, wxSize(150, -1));
    buttons->Add(m_addButton, 0, wxALL, 3);
    buttons->Add(m_cancelButton, 0, wxALL, 3);
    top->Add(buttons, 0, wxALL, 10);

    SetSizer(top);
    // Fits the dialog to the sizer and makes that fitted size its minimum.
    top->SetSizeHints(this);
}

void WxNewOfflineJobDialog::showChoices()
{
    // ChangeValue, unlike SetValue, sends no text-changed event.
    m_remotePathText->ChangeValue(wxString::FromUTF8(m_controller->remotePath()));
    m_localPathText->ChangeValue(wxString::FromUTF8(m_controller->localPath()));
    // Recomputed after every choice, so Add's state follows the controller's.
    m_addButton->Enable(m_controller->canAdd());
}

std::string WxNewOfflineJobDialog::remotePath() const { return m_controller->remotePath(); }

std::string WxNewOfflineJobDialog::localPath() const { return m_controller->localPath(); }

void WxNewOfflineJobDialog::OnRemoteSelect(wxCommandEvent&)
{
    auto* selector = new WxRemoteFolderSelector(this, kRemoteSelectorId, _("Select Remote Folder"), wxDefaultPosition,
                                                wxSize(600, 400), kSelectorStyle);
    // Nested modal loop; the selector is destroyed right after its path is read.
    const int answer = selector->ShowModal();
    // The path is read before Destroy, even on cancel, but it is used only when the answer is
    // wxID_OK.
    const std::string chosen = selector->getSelectedPath();
    selector->Destroy();
    // The exit may have begun during the nested loop: no more boxes, nothing more taken.
    if (wxGetApp().m_exiting)
        return;
    if (answer == wxID_OK)
        m_controller->remoteChosen(chosen);
    showChoices();
}

void WxNewOfflineJobDialog::OnLocalSelect(wxCommandEvent&)
{
    // When the chooser gives no folder, the controller is left unchanged.
    const auto chosen = Ombrix::DesktopPrompts::current().chooseFolder("Choose Folder Location", "", nullptr);
    // The same exit check as in OnRemoteSelect, made after the nested chooser returns.
    if (wxGetApp().m_exiting)
        return;
    if (chosen)
        m_controller->localChosen(*chosen);
    showChoices();
}

bool WxNewOfflineJobDialog::UpdateJobData()
{
    // Passes the indices of the two choices, in the controller's list order.
    return m_controller->add(m_scheduleChoice->GetSelection(), m_modeChoice->GetSelection());
}

void WxNewOfflineJobDialog::OnOK(wxCommandEvent&)
{
    // On failure the dialog stays open, so the user can change the choices and try again.
    if (!UpdateJobData())
        return;
    // Outside a modal loop, only the return code is set and the dialog stays shown.
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}
