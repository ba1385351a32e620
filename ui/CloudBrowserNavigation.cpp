// The browser's walk through the server's folders: set-up and login, the folder tree filled one
// level at a time, the listing of the shown folder, Navigate, the history and the favourites.

#include "CloudBrowser.h"

#include "BrowserEntry.h"
#include "BrowserFavorites.h"
#include "BrowserPathMatch.h"
#include "BrowserTypeImage.h"
#include "DesktopPrompts.h"
#include "MyBrowserTreeItemData.h"
#include "WxSyncApp.h"

#include <FSAppRunner.h>

#include <Poco/Logger.h>

#include <wx/busyinfo.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log() { return Poco::Logger::get("BROWSER"); }

wxString utf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// Null for an invalid item or for one whose data is not MyBrowserTreeItemData.
MyBrowserTreeItemData* payload(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    return item.IsOk() ? dynamic_cast<MyBrowserTreeItemData*>(tree->GetItemData(item)) : nullptr;
}

// An item without a payload also gives the empty string, which is the same path the hidden root
// holds.
std::string pathOf(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    const auto* data = payload(tree, item);
    return data ? data->path : std::string();
}

// Runs `work` while the leave-the-browser-alone notice is up; a Navigate through several levels
// shows one notice per level, as each level is a server request.
template <typename Work>
void whileBusy(Work work)
{
    // The notice lives exactly as long as this scope, so it comes down when work returns or
    // throws.
    wxBusyInfo busy("Please wait...");
    work();
}

} // namespace

wxTreeItemId CloudBrowser::rootItem() const
{
    return treeCtrl->GetRootItem();
}

// Resets every view and the shared browsing state before a login. The root is added with an empty
// path, which stands for the account's top folder.
void CloudBrowser::Init()
{
    fileList->DeleteAllItems();
    treeCtrl->DeleteAllItems();
    treeCtrl->AddRoot("Root", 0, 0, new MyBrowserTreeItemData(std::string()));
    queueList->DeleteAllItems();
    logText->SetValue(wxEmptyString);
    entries.clear();
    meta.clear();
    currentPath.clear();
    clipboard.clear();
    history.clear();
    suppressHistory = false;

    const RecordList settings = runnerSettings();
    // A fresh pool for this login; one of an earlier login has no job left (open checks it).
    simulWorker.reset();
    // Three transfer threads share the link's cancel flag, so the exit's stop request reaches each
    // running job.
    simulWorker = std::make_unique<FSSimulWorker>(this, 3, settings);
    simulWorker->setCancelFlag(&link->cancelFlag);
    simulWorker->init();

    // The tree was just cleared, so the top level is appended without deleting children first.
    if (dataStore->init(settings)) {
        UpdateMyControls(rootItem(), std::string(), false);
    } else {
        log().error("BROWSER: Authentication Failed or Bad 2FA code");
        Ombrix::DesktopPrompts::current().message("Error", "Failed to Login with credentials, please relogin",
                                                  Ombrix::DesktopPrompts::Icon::Error);
    }
    // The 500 ms single-shot timer starts even after a failed login. OnTimer restarts it, so it
    // keeps handing pending jobs to the pool.
    timer.StartOnce(500);
}

void CloudBrowser::clearFavorites()
{
    // Each favourite id is unbound before the map is cleared, so a reload does not bind
    // OnFavoriteClicked twice for the same id.
    for (const auto& [id, path] : favorites)
        Unbind(wxEVT_MENU, &CloudBrowser::OnFavoriteClicked, this, id);
    favorites.clear();
    // Destroys whatever sits at position 0 until the menu is empty, submenus included.
    while (favoritesMenu->GetMenuItemCount() > 0)
        favoritesMenu->Destroy(favoritesMenu->FindItemByPosition(0));
}

// Starts by clearing, so calling it again replaces the menu. favorites maps each bound item id to
// the path OnFavoriteClicked navigates to.
void CloudBrowser::InitFavorites()
{
    clearFavorites();
    const BrowserFavorites menu = BrowserFavorites::load(*dataStore);
    for (const auto& list : menu.submenus) {
        auto* submenu = new wxMenu;
        for (const auto& item : list.items) {
            submenu->Append(item.id, utf8(item.label), utf8(item.help));
            Bind(wxEVT_MENU, &CloudBrowser::OnFavoriteClicked, this, item.id);
        }
        favoritesMenu->AppendSubMenu(submenu, utf8(list.label), wxEmptyString);
    }
    favorites = menu.targets;
}

// Lists path without forcing a refresh and passes the folders to ReloadTree. A failure leaves the
// tree as it was and only logs "File Listing Failed".
void CloudBrowser::UpdateMyControls(const wxTreeItemId& item, const std::string& path, bool refreshTree)
{
    whileBusy([&] {
        if (!path.empty())
            wxLogMessage("Getting listing for %s", utf8(path));
        RecordList folderEntries;
        RecordList folderMeta;
        std::string error;
        if (dataStore->getFileList(path, folderEntries, folderMeta, error, false))
            ReloadTree(item, folderEntries, folderMeta, refreshTree);
        else
            wxLogMessage("File Listing Failed");
    });
}

void CloudBrowser::ReloadTree(const wxTreeItemId& item, const RecordList& folderEntries, const RecordList&,
                              bool deleteChildrenFirst)
{
    // Set only when a refreshed listing replaces a level that was already loaded.
    if (deleteChildrenFirst)
        treeCtrl->DeleteChildren(item);
    for (const auto& entry : folderEntries) {
        if (!BrowserEntry::isFolder(entry))
            continue;
        const wxTreeItemId child = treeCtrl->AppendItem(item, utf8(recordValue(entry, "name")), 0, 0,
                                                        new MyBrowserTreeItemData(recordValue(entry, "path")));
        // Marked as having children before they are known, so the expander shows. OnTreeExpanding
        // fills the level on first expansion.
        treeCtrl->SetItemHasChildren(child, true);
    }
}

void CloudBrowser::OnTreeExpanding(wxTreeEvent& event)
{
    auto* data = payload(treeCtrl, event.GetItem());
    // Each tree item is asked for at most once.
    if (!data || data->childrenLoaded)
        return;
    UpdateMyControls(event.GetItem(), data->path, false);
    // Also after a failure: a folder that cannot be listed is not asked again on every expansion.
    data->childrenLoaded = true;
}

void CloudBrowser::OnTreeSelChanged(wxTreeEvent& event)
{
    // Selecting the root lists the top folder, because its path is empty.
    if (payload(treeCtrl, event.GetItem()))
        OnLoadList(pathOf(treeCtrl, event.GetItem()), false);
}

void CloudBrowser::OnLoadList(const std::string& path, bool refresh)
{
    wxLogMessage("Getting listing for %s", utf8(path));
    // Fetched aside: a failure keeps the rows and their records together as they were.
    RecordList newEntries;
    RecordList newMeta;
    std::string error;
    if (!dataStore->getFileList(path, newEntries, newMeta, error, refresh)) {
        log().error("BROWSER: listing of " + path + " failed: " + error);
        return;
    }
    entries.swap(newEntries);
    meta.swap(newMeta);
    fileList->DeleteAllItems();

    const wxTreeItemId selected = treeCtrl->GetSelection();
    auto* selectedData = payload(treeCtrl, selected);
    // A refresh of the folder that the selected, already expanded tree item shows also rebuilds
    // that item's children, so added or removed folders appear in the tree too.
    if (refresh && selectedData && selectedData->childrenLoaded && BrowserPathMatch::samePath(selectedData->path, path))
        ReloadTree(selected, entries, meta, true);

    wxLogMessage("Completed listing with %d items", static_cast<int>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RecordMap& entry = entries[i];
        const long row = fileList->InsertItem(static_cast<long>(i), utf8(recordValue(entry, "name")),
                                              BrowserTypeImage::forEntry(entry));
        fileList->SetItem(row, 1, wxEmptyString, BrowserTypeImage::forShare(entry));
        fileList->SetItem(row, 2, utf8(recordValue(entry, "modified")));
        fileList->SetItem(row, 3, utf8(recordValue(entry, "size")));
        // Item data i keeps the row tied to entries[i] even if the list is later sorted.
        fileList->SetItemData(row, static_cast<long>(i));
    }
    // currentPath changes only on success, so Refresh and the commands keep acting on the last
    // folder that loaded.
    currentPath = path;
    // Back, Forward, a typed path and a favourite set suppressHistory while Navigate runs, so the
    // selection they cause adds no entry here.
    if (!suppressHistory)
        addHistory(currentPath);
    statusBar->SetStatusText(utf8(currentPath), 0);
    statusBar->SetStatusText(wxString::Format("%d items", static_cast<int>(entries.size())), 1);
}

// Walks down from item one level per request until a child matches target, and selecting that
// child lists it through OnTreeSelChanged. For example, with target "/a/b", the root's child "/a"
// leads to it, so the walk recurses into "/a", then selects "/a/b". If no child matches, nothing
// is selected or listed.
void CloudBrowser::Navigate(const std::string& target, const wxTreeItemId& item)
{
    auto* data = payload(treeCtrl, item);
    if (!data || BrowserPathMatch::samePath(data->path, target))
        return;
    if (!data->childrenLoaded) {
        // The root's children come from Init, so only a real folder is listed here.
        if (!data->path.empty())
            UpdateMyControls(item, data->path, false);
        data->childrenLoaded = true;
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = treeCtrl->GetFirstChild(item, cookie); child.IsOk();
         child = treeCtrl->GetNextChild(item, cookie)) {
        const std::string childPath = pathOf(treeCtrl, child);
        if (BrowserPathMatch::samePath(childPath, target)) {
            treeCtrl->SelectItem(child);
            treeCtrl->EnsureVisible(child);
            return;
        }
        if (BrowserPathMatch::leadsTo(childPath, target)) {
            Navigate(target, child);
            return;
        }
    }
}

void CloudBrowser::addHistory(const std::string& path)
{
    // ChangeValue sends no text event, so updating the field does not act as typing.
    pathText->ChangeValue(utf8(path));
    history.add(path);
}

void CloudBrowser::showHistoryEntry(const std::optional<std::string>& path)
{
    // An empty optional means there is no earlier or later entry.
    if (!path)
        return;
    pathText->ChangeValue(utf8(*path));
    // The folder is not recorded again, so Back and Forward only move the history's position.
    suppressHistory = true;
    Navigate(*path, rootItem());
    suppressHistory = false;
}

void CloudBrowser::OnBackHistory(wxCommandEvent&)
{
    showHistoryEntry(history.back());
}

void CloudBrowser::OnForwardHistory(wxCommandEvent&)
{
    showHistoryEntry(history.forward());
}

void CloudBrowser::OnPathEnter(wxCommandEvent&)
{
    const std::string typed = pathText->GetValue().utf8_string();
    suppressHistory = true;
    Navigate(typed, rootItem());
    suppressHistory = false;
    // Recorded once, as typed, after Navigate, even when no tree item matched.
    addHistory(typed);
}

void CloudBrowser::OnFavoriteClicked(wxCommandEvent& event)
{
    const auto found = favorites.find(event.GetId());
    // An id no longer in favorites does nothing.
    if (found == favorites.end())
        return;
    const std::string path = found->second;
    suppressHistory = true;
    Navigate(path, rootItem());
    suppressHistory = false;
    addHistory(path);
}

void CloudBrowser::OnListActivated(wxListEvent& event)
{
    // An activated row with no matching record gets an empty record.
    const auto index = static_cast<std::size_t>(event.GetIndex());
    // A row left from a listing that has no record for it does nothing.
    const RecordMap entry = index < entries.size() ? entries[index] : RecordMap();
    const BrowserEntry::Action action = BrowserEntry::activation(currentPath, entry);
    // A folder is opened by a walk down the tree from the root, the same way as a typed path.
    if (action.kind == BrowserEntry::Activation::Navigate) {
        Navigate(action.path, rootItem());
        return;
    }
    if (action.kind != BrowserEntry::Activation::QuickEdit)
        return;
    FSAppRunner* runner = wxGetApp().runner();
    const std::string name = recordValue(entry, "name");
    // Without a runner there is no data folder, and the attempt is logged as failed.
    const bool ok = runner && dataStore->quickEdit(runner->getDataDirectory() + "/webedit", action.path);
    wxLogMessage(ok ? "Quick Edit Item %s OK" : "Quick Edit Item %s Failed", utf8(name));
}

void CloudBrowser::OnRefresh(wxCommandEvent&)
{
    // Passes refresh true, so the store lists the folder again rather than serving an earlier
    // result.
    OnLoadList(currentPath, true);
}

} // namespace Ombrix::Sync
