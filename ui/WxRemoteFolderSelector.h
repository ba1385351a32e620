#pragma once

#include <wx/dialog.h>
#include <wx/treebase.h>

#include <memory>
#include <string>

class wxButton;
class wxTreeCtrl;
class wxTreeEvent;

namespace Ombrix::Sync {
class RemoteFolderLister;
}

// The modal dialog in which the user picks a folder on the server. It logs in with the stored
// account through a connector of its own when it is built, shows the account's top-level folders
// and lists a folder's sub-folders the first time it is expanded (folders only, never files).
//
// ShowModal returns wxID_OK when "Select" was pressed with a folder selected, 0 when "Select" was
// pressed before any, and wxID_CANCEL when the window was closed; getSelectedPath() then names
// the folder by the server's own path of it (never its display name).
class WxRemoteFolderSelector : public wxDialog {
public:
    static constexpr int kTreeId = 21404;
    static constexpr int kSelectButtonId = 21000;

    WxRemoteFolderSelector(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style);
    ~WxRemoteFolderSelector() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);

    std::string getSelectedPath() const { return m_selectedPath; }

    // Lists one server folder and adds its sub-folders under the item.
    void UpdateMyControls(const wxTreeItemId& item, const std::string& path);

    void OnSelectButton(wxCommandEvent& event);
    void OnTreeExpanding(wxTreeEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);

    wxTreeCtrl* tree() const { return m_tree; }

private:
    void CreateControls();

    std::unique_ptr<Ombrix::Sync::RemoteFolderLister> m_connector;
    std::string m_selectedPath;
    wxButton* m_selectButton = nullptr;
    wxTreeCtrl* m_tree = nullptr;

    wxDECLARE_EVENT_TABLE();
};
