// The browser's remote file operations: the context menu of the file list and the commands that
// run at once through the data store (quick edit, lock, copy, cut, paste, rename, delete, folder
// creation). Their rules live in BrowserFileOperations; this side only shows menus and dialogs.

#include "CloudBrowser.h"
#include "CloudBrowserOpsView.h"

#include <BrowserContextMenu.h>
#include <BrowserFileOperations.h>
#include <BrowserImageFolder.h>
#include <DesktopPrompts.h>
#include <FSAppRunner.h>
#include <WxSyncApp.h>

#include <Poco/Logger.h>

#include <wx/listctrl.h>
#include <wx/menu.h>

namespace Ombrix::Sync {

namespace {

// One command with the window's view, the data store and the desktop's prompts.
template <typename Command>
void runOperation(CloudBrowser& browser, Command command)
{
    CloudBrowserOpsView view(browser);
    BrowserFileOperations operations(*browser.dataStore, view, Ombrix::DesktopPrompts::current(), browser.clipboard);
    command(operations);
}

} // namespace

void CloudBrowser::OnRightClick(wxListEvent& event)
{
    const long row = event.GetIndex();
    if (row < 0)
        return;
    const auto index = static_cast<std::size_t>(fileList->GetItemData(row));
    const RecordMap record = index < entries.size() ? entries[index] : RecordMap();
    const auto items = BrowserContextMenu::itemsFor(record, meta);
    if (items.empty())
        return;
    wxMenu menu;
    for (const auto& item : items) {
        auto* entry = new wxMenuItem(&menu, item.id, wxString::FromUTF8(item.label), wxEmptyString);
        wxBitmap icon;
        const std::string path = BrowserImageFolder::find(item.icon);
        if (!path.empty() && icon.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG))
            entry->SetBitmap(icon);
        menu.Append(entry);
    }
    // The event's point is in the list's coordinates; the menu belongs to the window, whose
    // handlers take its items.
    PopupMenu(&menu, ScreenToClient(fileList->ClientToScreen(event.GetPoint())));
}

void CloudBrowser::OnQuickEdit(wxCommandEvent&)
{
    FSAppRunner* runner = wxGetApp().runner();
    if (!runner) {
        Poco::Logger::get("BROWSER").error("BROWSER: Quick Edit needs the application's data folder");
        return;
    }
    const std::string root = runner->getDataDirectory() + "/webedit";
    runOperation(*this, [&](BrowserFileOperations& ops) { ops.quickEdit(root); });
}

void CloudBrowser::OnLock(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.lock(); });
}

void CloudBrowser::OnUnlock(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.unlock(); });
}

void CloudBrowser::OnDeleteItem(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.deleteItems(); });
}

void CloudBrowser::OnCut(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.cut(); });
}

void CloudBrowser::OnCopy(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.copy(); });
}

void CloudBrowser::OnPaste(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.paste(); });
}

void CloudBrowser::OnRenameItem(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.rename(); });
}

void CloudBrowser::OnCreateFolder(wxCommandEvent&)
{
    runOperation(*this, [](BrowserFileOperations& ops) { ops.createFolder(); });
}

} // namespace Ombrix::Sync
