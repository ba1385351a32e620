// The browser's remote file operations (context menu, quick edit, lock, copy, cut, paste, rename,
// delete, folder creation). Their own work fills these handlers; until then a command is noted
// and does nothing.

#include "CloudBrowser.h"

#include <Poco/Logger.h>

#include <wx/listctrl.h>

namespace Ombrix::Sync {

namespace {
void notYet(const char* what)
{
    Poco::Logger::get("BROWSER").information(std::string("BROWSER: ") + what + " is not available in this build");
}
} // namespace

void CloudBrowser::OnRightClick(wxListEvent&) { notYet("The context menu"); }
void CloudBrowser::OnDeleteItem(wxCommandEvent&) { notYet("Delete"); }
void CloudBrowser::OnQuickEdit(wxCommandEvent&) { notYet("Quick Edit"); }
void CloudBrowser::OnLock(wxCommandEvent&) { notYet("Lock"); }
void CloudBrowser::OnUnlock(wxCommandEvent&) { notYet("Unlock"); }
void CloudBrowser::OnCut(wxCommandEvent&) { notYet("Cut"); }
void CloudBrowser::OnCopy(wxCommandEvent&) { notYet("Copy"); }
void CloudBrowser::OnPaste(wxCommandEvent&) { notYet("Paste"); }
void CloudBrowser::OnRenameItem(wxCommandEvent&) { notYet("Rename"); }
void CloudBrowser::OnCreateFolder(wxCommandEvent&) { notYet("Create Folder"); }

} // namespace Ombrix::Sync
