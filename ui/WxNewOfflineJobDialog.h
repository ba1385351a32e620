#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

class wxButton;
class wxChoice;
class wxTextCtrl;

namespace Ombrix::Sync {
class DesktopRunner;
class FSAppRunnerDesktop;
class NewFolderJobController;
} // namespace Ombrix::Sync

// The modal dialog that creates one folder job: a server folder (chosen in the remote folder
// selector), a local folder (chosen in the folder chooser, or proposed under the sync folder from
// the server folder), a schedule and a mode. "Add Folder" stores the job, refreshes the runner's
// real-time folders and restarts its workers so that the scheduler takes the job up; ShowModal
// then returns wxID_OK. "Cancel" and the close box return wxID_CANCEL. The opener destroys it.
//
// What is chosen, when "Add Folder" is available (both folders chosen) and what it does are
// decided by NewFolderJobController; this class only shows it.
class WxNewOfflineJobDialog : public wxDialog {
public:
    static constexpr int kLocalPathId = 29501;
    static constexpr int kRemotePathId = 29502;
    static constexpr int kLocalSelectId = 29503;
    static constexpr int kRemoteSelectId = 29504;
    static constexpr int kModeId = 29506;
    static constexpr int kScheduleId = 29507;

    // The caption is not used: the title is always "Add new Offline Folder". The runner is the
    // application's.
    WxNewOfflineJobDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style);
    // The same over a given runner (null: none).
    WxNewOfflineJobDialog(Ombrix::Sync::DesktopRunner* runner, wxWindow* parent, wxWindowID id,
                          const wxString& caption, const wxPoint& pos, const wxSize& size, long style);
    ~WxNewOfflineJobDialog() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);

    void OnOK(wxCommandEvent& event);
    void OnLocalSelect(wxCommandEvent& event);
    void OnRemoteSelect(wxCommandEvent& event);
    // Stores the job and restarts the runner's workers; false (the user told why) when it was not
    // stored.
    bool UpdateJobData();

    std::string remotePath() const;
    std::string localPath() const;

private:
    void CreateControls();
    // Shows the controller's folders and whether "Add Folder" is available.
    void showChoices();

    std::unique_ptr<Ombrix::Sync::FSAppRunnerDesktop> m_appRunner;
    std::unique_ptr<Ombrix::Sync::NewFolderJobController> m_controller;

    wxTextCtrl* m_remotePathText = nullptr;
    wxTextCtrl* m_localPathText = nullptr;
    wxButton* m_remoteSelectButton = nullptr;
    wxButton* m_localSelectButton = nullptr;
    wxChoice* m_scheduleChoice = nullptr;
    wxChoice* m_modeChoice = nullptr;
    wxButton* m_addButton = nullptr;
    wxButton* m_cancelButton = nullptr;

    wxDECLARE_EVENT_TABLE();
};
