#pragma once

#include "FolderJobsView.h"

#include <FOOfflineJobData.h>

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>
#include <vector>

class wxBookCtrlEvent;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;
class wxListBox;
class wxNotebook;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

namespace Ombrix::Sync {
class DesktopRunner;
class DesktopRunnerView;
class FolderJobsPage;
} // namespace Ombrix::Sync

// The settings notebook: page 0 "Select Folders" lists the folder jobs and changes them at once;
// page 1 "Advanced" holds the proxy and the notification option, saved to the settings file.
// Modal, made for one showing. What the pages decide lives in FolderJobsPage and
// AdvancedSettingsPage (no windows); this class lays the controls out and forwards to them.
class WxAdvancedSettingsDialog : public wxDialog, private Ombrix::Sync::FolderJobsView {
public:
    // Control ids the event table and the tests rest on.
    enum {
        ID_NOTEBOOK = 19001,
        ID_ADD_FOLDER = 19008,
        ID_JOB_LIST = 19009,
        ID_SCHEDULE = 19010,
        ID_RUN_NOW = 19011,
        ID_REMOVE = 19012,
        ID_OPEN_LOCATION = 19013,
        ID_REMOTE_DELETE = 19018,
        ID_SAVE = 19019,
    };
    static constexpr int kNewJobDialogId = 29500;

    WxAdvancedSettingsDialog(wxWindow* parent, int id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                             const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
    ~WxAdvancedSettingsDialog() override;

    // The tray's "Other Settings" and the login's request: shows the dialog modally and destroys
    // it afterwards. While one is open a second request brings it forward instead.
    static void showOnce(wxWindow* parent);
    // The dialog being shown by showOnce, or null.
    static WxAdvancedSettingsDialog* shown();

    void OnInit();
    // Fills the "Advanced" page from the settings file, discarding edits not saved.
    void updateAdvancedData();
    // Reads every job again, refills the list and shows the first job (or none).
    void updateNetworkFolderData();
    // Shows the job in the job controls; null empties and disables them.
    void UpdateNetworkFolderControls(Ombrix::Sync::FOOfflineJobDataPtr job);
    // Refreshes the last-run and statistics texts of the job from the job database.
    void UpdateNetworkData(Ombrix::Sync::FOOfflineJobDataPtr job);

    virtual void OnNotebookPageChanged(wxBookCtrlEvent& event);
    virtual void OnAddNetworkFolder(wxCommandEvent& event);
    virtual void OnNetworkFolderScheduleChanged(wxCommandEvent& event);
    virtual void OnNetworkFolderRunNow(wxCommandEvent& event);
    virtual void OnNetworkFolderRemove(wxCommandEvent& event);
    virtual void OnNetworkFolderListSelected(wxCommandEvent& event);
    virtual void OnAdvancedSettingsSaved(wxCommandEvent& event);
    virtual void OnNetworkFolderOpenLocation(wxHyperlinkEvent& event);
    virtual void OnNetworkRemoteDelete(wxCommandEvent& event);
    virtual void OnTimer(wxTimerEvent& event);
    // One tick of the one-second timer (OnTimer; tests).
    void runTimer();

    // What the pages hold, for the windowed tests.
    wxNotebook* notebook() const { return m_notebook; }
    wxTextCtrl* proxyHostText() const { return m_proxyHostText; }
    wxTextCtrl* proxyPortText() const { return m_proxyPortText; }
    wxTextCtrl* proxyUserText() const { return m_proxyUserText; }
    wxTextCtrl* proxyPasswordText() const { return m_proxyPasswordText; }
    wxCheckBox* disableNotificationsCheck() const { return m_disableNotificationsCheck; }
    wxCheckBox* allSubFoldersCheck() const { return m_allSubFoldersCheck; }
    wxStaticText* lastRunText() const { return m_lastRunText; }
    wxStaticText* statsText() const { return m_statsText; }
    const std::vector<Ombrix::Sync::FOOfflineJobDataPtr>& jobs() const;
    Ombrix::Sync::FOOfflineJobDataPtr currentJob() const;
    bool timerRunning() const { return m_timer.IsRunning(); }
    void stopTimerForTest() { m_timer.Stop(); }

protected:
    // Opens the new job dialog modally; true when it stored a job.
    virtual bool runNewJobDialog();

private:
    void buildJobsPage(wxFont const& heading);
    void buildAdvancedPage(wxFont const& heading);
    Ombrix::Sync::DesktopRunner* dialogRunner();

    // FolderJobsView
    void showRows(const std::vector<std::string>& rows) override;
    void selectRow(int index) override;
    void showJobState(const Ombrix::Sync::JobViewState& state) override;
    void showTexts(const std::string& lastRun, const std::string& stats) override;
    void setRemoteDeleteTicked(bool ticked) override;
    void whileBusy(const std::string& text, const std::function<void()>& work) override;

    wxNotebook* m_notebook = nullptr;
    wxPanel* m_jobsPage = nullptr;
    wxPanel* m_advancedPage = nullptr;

    wxStaticText* m_descriptionText = nullptr;
    wxButton* m_addFolderButton = nullptr;
    wxPanel* m_jobsPanel = nullptr;
    wxListBox* m_jobList = nullptr;
    wxChoice* m_scheduleChoice = nullptr;
    wxCheckBox* m_allSubFoldersCheck = nullptr;
    wxCheckBox* m_remoteDeleteCheck = nullptr;
    wxStaticText* m_lastRunText = nullptr;
    wxStaticText* m_statsText = nullptr;
    wxButton* m_runNowButton = nullptr;
    wxButton* m_removeButton = nullptr;
    wxHyperlinkCtrl* m_openLocationLink = nullptr;

    wxTextCtrl* m_proxyHostText = nullptr;
    wxTextCtrl* m_proxyPortText = nullptr;
    wxTextCtrl* m_proxyUserText = nullptr;
    wxTextCtrl* m_proxyPasswordText = nullptr;
    wxCheckBox* m_disableNotificationsCheck = nullptr;
    wxButton* m_saveButton = nullptr;

    wxTimer m_timer;
    bool m_constructed = false;

    std::unique_ptr<Ombrix::Sync::DesktopRunnerView> m_runnerView;
    std::unique_ptr<Ombrix::Sync::FolderJobsPage> m_page;

    wxDECLARE_EVENT_TABLE();
};
