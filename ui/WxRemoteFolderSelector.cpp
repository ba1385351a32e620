/*
 * Builds the folder tree dialog and fills it lazily from the server. Create logs in the dialog's
 * own RemoteFolderLister and lists the top-level folders under the hidden root. OnTreeExpanding
 * lists a folder's children the first time it opens. OnTreeSelChanged stores the selected item's
 * server path for OnSelectButton. Each item carries a MyTreeItemData with its path and flags.
 */
#include "WxRemoteFolderSelector.h"

#include "WxEscapeCloses.h"

#include "MyTreeItemData.h"
#include "RemoteFolderLister.h"
#include "WxSyncApp.h"

#include "DesktopPrompts.h"
#include "FSAppRunner.h"

#include <wx/artprov.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

#include <vector>

namespace {
// Side of the square folder icon; the stock folder bitmap is rescaled to it when its width
// differs.
constexpr int kIconSize = 16;
} // namespace

wxBEGIN_EVENT_TABLE(WxRemoteFolderSelector, wxDialog)
    EVT_BUTTON(WxRemoteFolderSelector::kSelectButtonId, WxRemoteFolderSelector::OnSelectButton)
    EVT_TREE_ITEM_EXPANDING(WxRemoteFolderSelector::kTreeId, WxRemoteFolderSelector::OnTreeExpanding)
    EVT_TREE_SEL_CHANGED(WxRemoteFolderSelector::kTreeId, WxRemoteFolderSelector::OnTreeSelChanged)
wxEND_EVENT_TABLE()

WxRemoteFolderSelector::WxRemoteFolderSelector(wxWindow* parent, wxWindowID id, const wxString& caption,
                                               const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

WxRemoteFolderSelector::~WxRemoteFolderSelector() = default;

bool WxRemoteFolderSelector::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                    const wxSize& size, long style)
{
    wxDialog::Create(parent, id, caption, pos, size, style, wxDialogNameStr);
    CreateControls();
    Centre(wxBOTH);
    WxEscapeCloses::install(this);

    Ombrix::Sync::FSAppRunner* runner = wxGetApp().runner();
    // Without a runner the lister is built from an empty RecordList instead of the runner's
    // settings.
    m_connector = std::make_unique<Ombrix::Sync::RemoteFolderLister>(runner ? runner->getSettings() : RecordList());
    // Only a successful login fills the tree; otherwise the dialog opens empty and Create still
    // returns true.
    if (m_connector->login(Ombrix::DesktopPrompts::current()) == Ombrix::Sync::RemoteFolderLister::Login::Ok)
        UpdateMyControls(m_tree->GetRootItem(), "");
    return true;
}

void WxRemoteFolderSelector::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    m_tree = new wxTreeCtrl(this, kTreeId, wxDefaultPosition, wxSize(200, 200),
                            wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT);
    top->Add(m_tree, 1, wxEXPAND | wxALL, 10);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_selectButton = new wxButton(this, kSelectButtonId, _("Select"));
    row->Add(m_selectButton, 0, wxALL, 10);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);

    auto* images = new wxImageList(kIconSize, kIconSize, true);
    wxBitmap folder = wxArtProvider::GetBitmap(wxART_FOLDER, wxART_LIST);
    if (folder.IsOk() && folder.GetWidth() != kIconSize)
        folder = wxBitmap(folder.ConvertToImage().Rescale(kIconSize, kIconSize));
    if (folder.IsOk())
        images->Add(folder);
    m_tree->AssignImageList(images);

    // The root carries an empty path, the same path Create passes to list the top-level folders.
    m_tree->AddRoot("Root", 0, 0, new MyTreeItemData(std::string(), false));

    SetSizer(top);
    top->Fit(this);
    m_selectButton->Enable(true);
}

void WxRemoteFolderSelector::UpdateMyControls(const wxTreeItemId& item, const std::string& path)
{
    std::vector<Ombrix::Sync::RemoteFolderLister::Folder> folders;
    {
        // wxBusyInfo shows its message only while this inner block runs, so it is gone before the
        // items are added.
        wxBusyInfo busy(_("Please wait..."));
        if (!m_connector || !m_connector->listFolders(path, folders))
            return;
    }
    for (const auto& folder : folders) {
        const wxTreeItemId child = m_tree->AppendItem(item, wxString::FromUTF8(folder.name), 0, 0,
                                                      new MyTreeItemData(folder.path, true));
        // Every folder gets an expand button before its children are known; OnTreeExpanding
        // removes it when the listing brings none.
        m_tree->SetItemHasChildren(child, true);
    }
}

void WxRemoteFolderSelector::OnTreeExpanding(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    auto* data = item.IsOk() ? dynamic_cast<MyTreeItemData*>(m_tree->GetItemData(item)) : nullptr;
    // A loaded item returns at once, so a folder is listed on the server only on its first
    // expansion.
    if (!data || data->m_loaded)
        return;
    const std::string path = data->m_path;
    UpdateMyControls(item, path);
    // Set even after a failed listing, so the folder is not listed again on later expansions.
    data->m_loaded = true;
    // A folder without sub-folders loses its expand button instead of opening onto nothing.
    if (m_tree->GetChildrenCount(item, false) == 0)
        m_tree->SetItemHasChildren(item, false);
}

void WxRemoteFolderSelector::OnTreeSelChanged(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    auto* data = item.IsOk() ? dynamic_cast<MyTreeItemData*>(m_tree->GetItemData(item)) : nullptr;
    // Selecting an item that is not selectable disables Select but leaves the earlier path in
    // m_selectedPath.
    if (data && data->m_selectable) {
        m_selectedPath = data->m_path;
        m_selectButton->Enable(true);
    } else {
        m_selectButton->Enable(false);
    }
}

void WxRemoteFolderSelector::OnSelectButton(wxCommandEvent&)
{
    // With an empty stored path the result is 0 instead of wxID_OK; outside a modal loop only the
    // return code is set and the dialog stays shown.
    const int result = m_selectedPath.empty() ? 0 : wxID_OK;
    if (IsModal())
        EndModal(result);
    else
        SetReturnCode(result);
}
