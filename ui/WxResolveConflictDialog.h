#pragma once

#include "ConflictResolution.h"

#include <FSActivity.h>

#include <wx/dialog.h>

#include <memory>
#include <string>

class wxButton;
class wxHyperlinkEvent;
class wxRadioButton;

// Settles one conflict row of the activity viewer: keep the local file and remove its conflict
// copies, or put the newest copy in its place and remove the others; it also opens the file,
// the newest copy or their folder. No choice is made for the user: "Resolve" stays disabled
// until one of the two is chosen. Local files only; made for one use and shown modally.
class WxResolveConflictDialog : public wxDialog {
public:
    static constexpr int ID_LOCAL = 30001;
    static constexpr int ID_SERVER = 30002;
    static constexpr int ID_OPEN_LOCAL = 30003;
    static constexpr int ID_OPEN_REMOTE = 30004;
    static constexpr int ID_OPEN_LOCATION = 30005;

    WxResolveConflictDialog();
    // filePath: the file's place in the sync folder ("" when the row names none there).
    WxResolveConflictDialog(wxWindow* parent, Ombrix::Sync::FSActivityPtr activity, const std::string& filePath,
                            wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

    bool OnResolveLocal();
    bool OnResolveServer();

    void OnOK(wxCommandEvent& event);
    void OnChoice(wxCommandEvent& event);
    void OnOpenLocal(wxHyperlinkEvent& event);
    void OnOpenServer(wxHyperlinkEvent& event);
    void OnOpenLocation(wxCommandEvent& event);

    const Ombrix::Sync::FSActivityPtr& activity() const { return conflictActivity; }
    const std::string& filePath() const { return resolution->filePath(); }

private:
    Ombrix::Sync::FSActivityPtr conflictActivity;
    std::unique_ptr<Ombrix::Sync::ConflictResolution> resolution;
    // Selected at first and never shown: GTK always shows one button of a group selected.
    wxRadioButton* noChoiceRadio = nullptr;
    wxRadioButton* localRadio = nullptr;
    wxRadioButton* serverRadio = nullptr;
    wxButton* resolveButton = nullptr;

    wxDECLARE_DYNAMIC_CLASS(WxResolveConflictDialog);
    wxDECLARE_EVENT_TABLE();
};
