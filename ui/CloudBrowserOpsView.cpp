/*
 * Lets one file command see the browser window as a BrowserOpsView. It reads the shown path and
 * the selection straight from the browser and writes Log lines through the toolkit's log. It holds
 * at most one "Please wait..." notice at a time and reloads the listing either at once or later
 * through the event queue.
 */
#include "CloudBrowserOpsView.h"

#include "CloudBrowser.h"

#include <wx/busyinfo.h>
#include <wx/log.h>

namespace Ombrix::Sync {

CloudBrowserOpsView::CloudBrowserOpsView(CloudBrowser& browserArg) : browser(browserArg) {}

CloudBrowserOpsView::~CloudBrowserOpsView() = default;

std::string CloudBrowserOpsView::currentPath() const { return browser.currentPath; }

// The browser marks such rows with a null record, and the commands get only real records, so an
// empty result means nothing usable is selected.
RecordList CloudBrowserOpsView::selectedRecords() const
{
    // A row left without a record (after a failed listing) is nobody's item.
    RecordList records;
    for (const auto& record : browser.selectedRecords())
        if (record)
            records.push_back(record);
    return records;
}

void CloudBrowserOpsView::log(const std::string& line)
{
    wxLogMessage("%s", wxString::FromUTF8(line.data(), line.size()));
}

void CloudBrowserOpsView::beginBusy(const std::string& text)
{
    // Replacing the pointer takes down any notice already up, and endBusy or the view's
    // destruction takes down the last one.
    busy = std::make_unique<wxBusyInfo>(wxString::FromUTF8(text.data(), text.size()));
}

void CloudBrowserOpsView::endBusy() { busy.reset(); }

void CloudBrowserOpsView::reloadNow() { browser.OnLoadList(browser.currentPath, true); }

// Posted rather than called, so the reload runs on the main thread once the current handler has
// returned.
void CloudBrowserOpsView::postReload() { browser.postThreadEvent(BrowserTransferLink::RELOAD, std::string()); }

wxWindow* CloudBrowserOpsView::dialogParent() const { return &browser; }

} // namespace Ombrix::Sync
