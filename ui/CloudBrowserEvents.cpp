// The browser thread events: reloads, Log lines and Queue rows that the transfers (and the
// browser's own deferred reloads) post to the window.

#include "CloudBrowser.h"

#include "BrowserQueueRows.h"

#include <wx/listctrl.h>
#include <wx/log.h>

namespace Ombrix::Sync {

namespace {

// The Queue pane's list as rows of text.
class ListQueueRows : public BrowserQueueRows {
public:
    explicit ListQueueRows(wxListCtrl& list) : list(list) {}

protected:
    int rowCount() const override { return list.GetItemCount(); }
    std::string rowPath(int row) const override { return list.GetItemText(row, 2).utf8_string(); }
    void appendRow(const std::string& status, const std::string& name, const std::string& path) override
    {
        const long row = list.InsertItem(list.GetItemCount(), wxString::FromUTF8(status));
        list.SetItem(row, 1, wxString::FromUTF8(name));
        list.SetItem(row, 2, wxString::FromUTF8(path));
    }
    void removeRow(int row) override { list.DeleteItem(row); }
    void setRowStatus(int row, const std::string& status) override { list.SetItem(row, 0, wxString::FromUTF8(status)); }

private:
    wxListCtrl& list;
};

} // namespace

void CloudBrowser::OnWorkerEvent(wxThreadEvent& event)
{
    switch (event.GetInt()) {
    case BrowserTransferLink::RELOAD:
        OnLoadList(currentPath, true);
        break;
    case BrowserTransferLink::LOG_LINE:
        // The text as it came: a "%" in a file name is no format.
        wxLogMessage("%s", event.GetString());
        break;
    case BrowserTransferLink::QUEUE:
        processQueueEvent(event.GetPayload<CBQueueData>());
        break;
    default:
        break;
    }
}

void CloudBrowser::processQueueEvent(CBQueueData record)
{
    ListQueueRows rows(*queueList);
    rows.apply(record);
}

} // namespace Ombrix::Sync
