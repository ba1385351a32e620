/*
 * Builds a two-page settings notebook and forwards its events to two helpers that own no windows:
 * the folder-jobs page object, which calls back through the FolderJobsView overrides at the end of
 * the file to fill the list and the job controls, and AdvancedSettingsPage, which loads and saves
 * the proxy and notification form through the runner. The constructor lays out both pages, fits
 * the dialog, loads the jobs, then starts a one-shot timer. Each tick re-arms the timer while the
 * app is not exiting, and ticks the jobs page only while it is the selected page. showOnce keeps
 * at most one instance open through a weak reference that shown() also reads. A page change
 * reloads the page coming into view, but only once construction has finished.
 */
#include "WxAdvancedSettingsDialog.h"

#include "WxDialogText.h"
#include "WxEscapeCloses.h"
#include "WxNewOfflineJobDialog.h"
#include "WxSyncApp.h"
#include "WxUtf8.h"

#include "AdvancedSettingsPage.h"
#include "DesktopPrompts.h"
#include "FSAppRunner.h"
#include "DesktopRunnerView.h"
#include "FolderJobsPage.h"
#include "JobScheduleTable.h"

#include <Poco/Logger.h>

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

using Ombrix::Sync::AdvancedForm;
using Ombrix::Sync::AdvancedSettingsPage;
using Ombrix::Sync::FOOfflineJobDataPtr;

namespace {

// The dialog showOnce has on screen.
wxWeakRef<WxAdvancedSettingsDialog> gShown;

// Period of the one-shot timer in milliseconds. runTimer re-arms it only after a tick has
// finished, so ticks come about a second apart and never overlap.
constexpr int kTickMs = 1000;
// Every control or nested sizer: no stretch, 5 pixels all round.
constexpr int kBorder = 5;

// Bold heading label with the static id; each page starts with one.
wxStaticText* heading(wxWindow* parent, const wxString& text, const wxFont& font)
{
    return WxDialogText::inFont(parent, text, font, wxDefaultSize, 0, wxID_STATIC);
}

} // namespace

// The timer entry takes any id, so it catches the events of m_timer, whose owner is this dialog.
wxBEGIN_EVENT_TABLE(WxAdvancedSettingsDialog, wxDialog)
    EVT_TIMER(wxID_ANY, WxAdvancedSettingsDialog::OnTimer)
    EVT_NOTEBOOK_PAGE_CHANGED(WxAdvancedSettingsDialog::ID_NOTEBOOK, WxAdvancedSettingsDialog::OnNotebookPageChanged)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_ADD_FOLDER, WxAdvancedSettingsDialog::OnAddNetworkFolder)
    EVT_LISTBOX(WxAdvancedSettingsDialog::ID_JOB_LIST, WxAdvancedSettingsDialog::OnNetworkFolderListSelected)
    EVT_CHOICE(WxAdvancedSettingsDialog::ID_SCHEDULE, WxAdvancedSettingsDialog::OnNetworkFolderScheduleChanged)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_RUN_NOW, WxAdvancedSettingsDialog::OnNetworkFolderRunNow)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_REMOVE, WxAdvancedSettingsDialog::OnNetworkFolderRemove)
    EVT_HYPERLINK(WxAdvancedSettingsDialog::ID_OPEN_LOCATION, WxAdvancedSettingsDialog::OnNetworkFolderOpenLocation)
    EVT_CHECKBOX(WxAdvancedSettingsDialog::ID_REMOTE_DELETE, WxAdvancedSettingsDialog::OnNetworkRemoteDelete)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_SAVE, WxAdvancedSettingsDialog::OnAdvancedSettingsSaved)
wxEND_EVENT_TABLE()

WxAdvancedSettingsDialog::WxAdvancedSettingsDialog(wxWindow* parent, int id, const wxString& title,
                                                   const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style), m_timer(this),
      m_runnerView(std::make_unique<Ombrix::Sync::DesktopRunnerView>())
{
    // The page gets callbacks rather than values. The runner is looked up again on each call
    // through dialogRunner, so it may be null at some times and not others. The cast hands over
    // the private FolderJobsView base, so the page drives the controls through the overrides
    // below. m_page must exist before OnInit further down, which reloads through it.
    m_page = std::make_unique<Ombrix::Sync::FolderJobsPage>([this] { return dialogRunner(); }, static_cast<Ombrix::Sync::FolderJobsView&>(*this),
                                                            Ombrix::DesktopPrompts::current(),
                                                            [this] { return runNewJobDialog(); });

    auto* mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    // Pages are added in order, jobs first (index 0) and advanced second (index 1);
    // OnNotebookPageChanged and runTimer test the selection by these numbers.
    m_notebook = new wxNotebook(mainPanel, ID_NOTEBOOK);
    mainSizer->Add(m_notebook, 0, wxALL | wxEXPAND, kBorder);

    const wxFont headingFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
    buildJobsPage(headingFont);
    buildAdvancedPage(headingFont);

    // The toolkit hands a page's widgets the sizes they last had before it sizes the page itself:
    // laid out at their smallest instead of a new panel's tiny default, the job list never reaches
    // the display smaller than its own scroll bars.
    for (wxWindow* page : {m_jobsPage, m_advancedPage})
        page->GetSizer()->Fit(page);
    mainPanel->SetSizer(mainSizer);
    mainPanel->Layout();
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    dialogSizer->Add(mainPanel, 0, wxALL | wxEXPAND, kBorder);
    // The dialog is sized to the fitted pages. That is why the widest schedule entries and the
    // wide initial texts decide its width.
    SetSizerAndFit(dialogSizer);
    Centre(wxBOTH);

    WxEscapeCloses::install(this);
    // Set only after every control exists, so OnNotebookPageChanged ignores any page-change event
    // raised while the pages were being added.
    m_constructed = true;
    // The jobs are loaded before the first tick, which only comes a second later.
    OnInit();
    // A one-shot timer that runTimer re-arms, rather than a periodic one, so the next tick is
    // scheduled only once the current one has returned.
    m_timer.StartOnce(kTickMs);
}

WxAdvancedSettingsDialog::~WxAdvancedSettingsDialog()
{
    // Stopped here so that no further tick is delivered to a dialog that is being torn down.
    m_timer.Stop();
}

void WxAdvancedSettingsDialog::buildJobsPage(const wxFont& headingFont)
{
    m_jobsPage = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_notebook->AddPage(m_jobsPage, _("Select Folders"), false);
    auto* page = new wxBoxSizer(wxVERTICAL);
    m_jobsPage->SetSizer(page);
    page->Add(heading(m_jobsPage, _("Select Folders"), headingFont), 0, wxALL, kBorder);

    m_descriptionText = new wxStaticText(m_jobsPage, wxID_STATIC, _("Select Folders to Sync or Backup"));
    page->Add(m_descriptionText, 0, wxALL, kBorder);
    m_addFolderButton = new wxButton(m_jobsPage, ID_ADD_FOLDER, _("Add Folder"));
    page->Add(m_addFolderButton, 0, wxALL, kBorder);

    m_jobsPanel = new wxPanel(m_jobsPage, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    m_jobsPanel->SetSizer(panelSizer);
    // Single selection with a horizontal scroll bar for long rows; 250×220 is the list's initial
    // size.
    m_jobList = new wxListBox(m_jobsPanel, ID_JOB_LIST, wxDefaultPosition, wxSize(250, 220), 0, nullptr,
                              wxLB_SINGLE | wxLB_HSCROLL);
    panelSizer->Add(m_jobList, 0, wxALL | wxEXPAND, kBorder);

    auto* controls = new wxBoxSizer(wxVERTICAL);
    // Two columns filled row by row: label adds the left cell and the control that follows fills
    // the right one.
    auto* grid = new wxGridSizer(2, 0, 0);
    auto label = [&](const wxString& text) {
        grid->Add(new wxStaticText(m_jobsPanel, wxID_STATIC, text), 0, wxALL, kBorder);
    };
    label(_("Schedule"));
    m_scheduleChoice = new wxChoice(m_jobsPanel, ID_SCHEDULE);
    // Wide enough for every entry a job may show (the real-time one only for a real-time job):
    // the page swaps the entries after the dialog has its size.
    for (const std::string& entry : Ombrix::Sync::JobScheduleTable::pageLabels(Ombrix::Sync::JobScheduleTable::kRealtime))
        m_scheduleChoice->Append(WxUtf8::from(entry));
    // The best size is measured while the longest set of entries (the real-time one) is loaded and
    // kept as the minimum. The entries are then cleared, so the choice never narrows when a job's
    // list is shorter.
    m_scheduleChoice->SetMinSize(m_scheduleChoice->GetBestSize());
    m_scheduleChoice->Clear();
    for (const std::string& entry : Ombrix::Sync::JobScheduleTable::pageLabels(""))
        m_scheduleChoice->Append(WxUtf8::from(entry));
    // Shows the first ordinary entry instead of a blank until the page shows a job.
    m_scheduleChoice->SetSelection(0);
    grid->Add(m_scheduleChoice, 0, wxALL, kBorder);
    label(_("All SubFolders"));
    m_allSubFoldersCheck = new wxCheckBox(m_jobsPanel, wxID_ANY, wxEmptyString);
    grid->Add(m_allSubFoldersCheck, 0, wxALL, kBorder);
    label(_("Remote Delete"));
    m_remoteDeleteCheck = new wxCheckBox(m_jobsPanel, ID_REMOTE_DELETE, wxEmptyString);
    grid->Add(m_remoteDeleteCheck, 0, wxALL, kBorder);
    label(_("Last Run"));
    // The initial texts only set the widths the dialog is fitted to; the page replaces them.
    m_lastRunText = new wxStaticText(m_jobsPanel, wxID_STATIC, _("April 5, 2013 8:09:02 AM"));
    grid->Add(m_lastRunText, 0, wxALL, kBorder);
    label(_("Stats"));
    // wxST_NO_AUTORESIZE keeps the label at its fitted width when showTexts puts in another text,
    // so the grid does not shift on every tick.
    m_statsText = new wxStaticText(m_jobsPanel, wxID_STATIC, _("50000 Folders, 280000 Files, 3000.08 GB"),
                                   wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    grid->Add(m_statsText, 0, wxALL, kBorder);
    controls->Add(grid, 0, wxALL, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_runNowButton = new wxButton(m_jobsPanel, ID_RUN_NOW, _("Run Now"));
    buttons->Add(m_runNowButton, 0, wxALL, kBorder);
    m_removeButton = new wxButton(m_jobsPanel, ID_REMOVE, _("Remove Offline Folder"));
    buttons->Add(m_removeButton, 0, wxALL, kBorder);
    controls->Add(buttons, 0, wxALL, kBorder);

    // The URL is empty; the handler for this id asks the jobs page what to open.
    m_openLocationLink = new wxHyperlinkCtrl(m_jobsPanel, ID_OPEN_LOCATION, _("Open Location"), wxEmptyString);
    m_openLocationLink->SetNormalColour(wxColour("#0000FF"));
    m_openLocationLink->SetHoverColour(wxColour("#0000FF"));
    m_openLocationLink->SetVisitedColour(wxColour("#FF0000"));
    controls->Add(m_openLocationLink, 0, wxALL, kBorder);

    panelSizer->Add(controls, 0, wxALL, kBorder);
    page->Add(m_jobsPanel, 0, wxALL, kBorder);
}

void WxAdvancedSettingsDialog::buildAdvancedPage(const wxFont& headingFont)
{
    m_advancedPage = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_notebook->AddPage(m_advancedPage, _("Advanced"), false);
    auto* page = new wxBoxSizer(wxVERTICAL);
    m_advancedPage->SetSizer(page);
    page->Add(heading(m_advancedPage, _("HTTP Proxy Settings"), headingFont), 0, wxALL, kBorder);

    // Four columns, so each row holds two label and field pairs: host with port, then username
    // with password.
    auto* proxy = new wxGridSizer(4, 0, 0);
    // Adds a label and an empty text field with the given style, and returns the field so it can
    // be stored.
    auto field = [&](const wxString& text, long style) {
        proxy->Add(new wxStaticText(m_advancedPage, wxID_STATIC, text), 0, wxALL, kBorder);
        auto* ctrl = new wxTextCtrl(m_advancedPage, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
        proxy->Add(ctrl, 0, wxALL, kBorder);
        return ctrl;
    };
    m_proxyHostText = field(_("Proxy Host"), 0);
    m_proxyPortText = field(_("Proxy Port"), 0);
    m_proxyUserText = field(_("Username"), 0);
    m_proxyPasswordText = field(_("Password"), wxTE_PASSWORD);
    page->Add(proxy, 1, wxALL, kBorder);

    page->Add(heading(m_advancedPage, _("Other Settings"), headingFont), 0, wxALL, kBorder);
    auto* other = new wxGridSizer(2, 0, 0);
    other->Add(new wxStaticText(m_advancedPage, wxID_STATIC, _("Disable Notifications")), 0, wxALL, kBorder);
    m_disableNotificationsCheck = new wxCheckBox(m_advancedPage, wxID_ANY, wxEmptyString);
    other->Add(m_disableNotificationsCheck, 0, wxALL, kBorder);
    page->Add(other, 0, wxALL, kBorder);

    auto* saveRow = new wxBoxSizer(wxHORIZONTAL);
    m_saveButton = new wxButton(m_advancedPage, ID_SAVE, _("Save"));
    saveRow->Add(m_saveButton, 0, wxALL, kBorder);
    page->Add(saveRow, 1, wxALL | wxEXPAND, kBorder);
}

// Unlike the constructor, this owns the dialog's whole life: create, run modally, destroy.
void WxAdvancedSettingsDialog::showOnce(wxWindow* parent)
{
    // gShown is only set while a dialog made here lives and its modal loop runs. A request that
    // arrives during the loop raises that dialog and returns at once.
    if (gShown) {
        gShown->Raise();
        return;
    }
    // A weak reference, so that if the dialog is destroyed while its modal loop runs, it reads as
    // null afterwards and is not destroyed twice.
    wxWeakRef<WxAdvancedSettingsDialog> dialog(new WxAdvancedSettingsDialog(parent, wxID_ANY, _("Settings")));
    gShown = dialog;
    dialog->ShowModal();
    // Cleared when the loop ends, so shown() reports null from here on, even before Destroy.
    gShown = nullptr;
    // The exit may have destroyed it while the modal loop ran.
    if (dialog)
        dialog->Destroy();
}

WxAdvancedSettingsDialog* WxAdvancedSettingsDialog::shown()
{
    return gShown.get();
}

// Asks the runner view for the desktop runner that belongs to the app's current runner. The
// callers in this file treat a null result as no runner available.
Ombrix::Sync::DesktopRunner* WxAdvancedSettingsDialog::dialogRunner()
{
    return m_runnerView->of(wxGetApp().runner());
}

const std::vector<FOOfflineJobDataPtr>& WxAdvancedSettingsDialog::jobs() const
{
    return m_page->jobs();
}

FOOfflineJobDataPtr WxAdvancedSettingsDialog::currentJob() const
{
    return m_page->currentJob();
}

void WxAdvancedSettingsDialog::OnInit()
{
    updateNetworkFolderData();
}

// ---------------------------------------------------------------------------------------------
// The "Advanced" page

void WxAdvancedSettingsDialog::updateAdvancedData()
{
    Ombrix::Sync::DesktopRunner* runner = dialogRunner();
    // With no runner the fields show a default-constructed form.
    const AdvancedForm form = runner ? AdvancedSettingsPage::load(*runner) : AdvancedForm();
    // ChangeValue rather than SetValue, so filling the fields emits no text-change events.
    m_proxyHostText->ChangeValue(WxUtf8::from(form.host));
    m_proxyPortText->ChangeValue(WxUtf8::from(form.port));
    m_proxyUserText->ChangeValue(WxUtf8::from(form.user));
    m_proxyPasswordText->ChangeValue(WxUtf8::from(form.password));
    m_disableNotificationsCheck->SetValue(form.disableNotifications);
}

void WxAdvancedSettingsDialog::OnAdvancedSettingsSaved(wxCommandEvent&)
{
    Ombrix::Sync::DesktopRunner* runner = dialogRunner();
    // Without a runner the edits are logged as not saved and stay in the fields.
    if (!runner) {
        Poco::Logger::get("Sync").warning("The advanced settings cannot be saved without the runner");
        return;
    }
    AdvancedForm form;
    form.host = WxUtf8::to(m_proxyHostText->GetValue());
    form.port = WxUtf8::to(m_proxyPortText->GetValue());
    form.user = WxUtf8::to(m_proxyUserText->GetValue());
    form.password = WxUtf8::to(m_proxyPasswordText->GetValue());
    form.disableNotifications = m_disableNotificationsCheck->GetValue();
    AdvancedSettingsPage::save(*runner, Ombrix::DesktopPrompts::current(), form);
}

void WxAdvancedSettingsDialog::OnNotebookPageChanged(wxBookCtrlEvent&)
{
    if (!m_constructed)
        return;
    // 0 and 1 are the pages in the order the constructor adds them; any other value, such as no
    // selection, does nothing.
    switch (m_notebook->GetSelection()) {
    case 0:
        updateNetworkFolderData();
        break;
    case 1:
        updateAdvancedData();
        break;
    default:
        break;
    }
}

void WxAdvancedSettingsDialog::OnTimer(wxTimerEvent&)
{
    runTimer();
}

void WxAdvancedSettingsDialog::runTimer()
{
    // Returns without re-arming, so once the app is exiting the timer stays stopped for good.
    if (wxGetApp().m_exiting)
        return;
    // Ticks the jobs page only while it is the page in view; the timer keeps running on the
    // advanced page.
    if (m_notebook->GetSelection() == 0)
        m_page->tick();
    m_timer.StartOnce(kTickMs);
}

// ---------------------------------------------------------------------------------------------
// The jobs page

void WxAdvancedSettingsDialog::updateNetworkFolderData()
{
    m_page->reload();
}

void WxAdvancedSettingsDialog::UpdateNetworkFolderControls(FOOfflineJobDataPtr job)
{
    m_page->show(job);
}

void WxAdvancedSettingsDialog::UpdateNetworkData(FOOfflineJobDataPtr job)
{
    m_page->refreshTexts(job);
}

void WxAdvancedSettingsDialog::OnNetworkFolderListSelected(wxCommandEvent& event)
{
    // The event carries the index of the clicked row, in the order showRows appended them.
    m_page->selectRow(event.GetSelection());
}

void WxAdvancedSettingsDialog::OnNetworkFolderScheduleChanged(wxCommandEvent&)
{
    // The index counts the entries shown now, and showJobState may have replaced them for the
    // current job.
    m_page->pickSchedule(m_scheduleChoice->GetSelection());
}

void WxAdvancedSettingsDialog::OnNetworkRemoteDelete(wxCommandEvent&)
{
    // Read after the toggle, so this is the checkbox's new state.
    m_page->setRemoteDelete(m_remoteDeleteCheck->GetValue());
}

void WxAdvancedSettingsDialog::OnNetworkFolderRunNow(wxCommandEvent&)
{
    m_page->runNow();
}

void WxAdvancedSettingsDialog::OnNetworkFolderRemove(wxCommandEvent&)
{
    m_page->remove();
}

void WxAdvancedSettingsDialog::OnNetworkFolderOpenLocation(wxHyperlinkEvent&)
{
    m_page->openLocation();
}

void WxAdvancedSettingsDialog::OnAddNetworkFolder(wxCommandEvent&)
{
    m_page->addFolder();
}

bool WxAdvancedSettingsDialog::runNewJobDialog()
{
    // Weak reference for the same reason as in showOnce; the new-job dialog opens resizable at
    // 600×400 over this dialog.
    wxWeakRef<WxNewOfflineJobDialog> dialog(new WxNewOfflineJobDialog(this, kNewJobDialogId, _("New Offline Folder"),
                                                                      wxDefaultPosition, wxSize(600, 400),
                                                                      wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER));
    const int result = dialog->ShowModal();
    if (dialog)
        dialog->Destroy();
    // On OK the dialog has stored the job and restarted the workers already.
    return result == wxID_OK;
}

// ---------------------------------------------------------------------------------------------
// FolderJobsView

void WxAdvancedSettingsDialog::showRows(const std::vector<std::string>& rows)
{
    // Clearing the list drops its selection; the page restores it through selectRow.
    m_jobList->Clear();
    for (const std::string& row : rows)
        m_jobList->Append(WxUtf8::from(row));
}

void WxAdvancedSettingsDialog::selectRow(int index)
{
    m_jobList->SetSelection(index);
}

void WxAdvancedSettingsDialog::showJobState(const Ombrix::Sync::JobViewState& state)
{
    // An empty label list keeps the entries already shown; only the selected index and the enabled
    // state change.
    if (!state.scheduleLabels.empty()) {
        m_scheduleChoice->Clear();
        for (const std::string& entry : state.scheduleLabels)
            m_scheduleChoice->Append(WxUtf8::from(entry));
    }
    m_scheduleChoice->SetSelection(state.scheduleIndex);
    m_scheduleChoice->Enable(state.scheduleEnabled);
    m_allSubFoldersCheck->SetValue(state.subFoldersTicked);
    // Disabled whatever the state says: the box only displays the job's setting.
    m_allSubFoldersCheck->Enable(false);
    m_remoteDeleteCheck->SetValue(state.remoteDeleteTicked);
    m_remoteDeleteCheck->Enable(state.remoteDeleteEnabled);
    m_runNowButton->Enable(state.runNowEnabled);
    m_removeButton->Enable(state.removeEnabled);
}

void WxAdvancedSettingsDialog::showTexts(const std::string& lastRun, const std::string& stats)
{
    // SetLabelText shows the text as it is, so an ampersand in a path or date is not taken as a
    // mnemonic.
    m_lastRunText->SetLabelText(WxUtf8::from(lastRun));
    m_statsText->SetLabelText(WxUtf8::from(stats));
    // Refresh followed by Update repaints at once instead of waiting for idle time, so the new
    // texts appear even while a tick or busy work keeps the loop occupied.
    m_lastRunText->Refresh();
    m_statsText->Refresh();
    m_lastRunText->Update();
    m_statsText->Update();
}

void WxAdvancedSettingsDialog::setRemoteDeleteTicked(bool ticked)
{
    m_remoteDeleteCheck->SetValue(ticked);
}

void WxAdvancedSettingsDialog::whileBusy(const std::string& text, const std::function<void()>& work)
{
    // The busy notice lives for the scope of work and disappears when work returns or throws.
    wxBusyInfo busy(WxUtf8::from(text));
    work();
}
