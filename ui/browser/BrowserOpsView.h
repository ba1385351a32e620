#pragma once

#include <RecordMap.h>

#include <string>

class wxWindow;

namespace Ombrix::Sync {

// What the browser's file commands need of the window: the shown folder, the records of the
// selected rows, the Log pane, the busy notice and the two kinds of reload.
class BrowserOpsView {
public:
    virtual ~BrowserOpsView() = default;

    virtual std::string currentPath() const = 0;
    // The records of the selected rows in list order; rows without a record are left out.
    virtual RecordList selectedRecords() const = 0;
    // One message-level line of the Log pane, shown literally.
    virtual void log(const std::string& line) = 0;
    // "Please wait..." until endBusy.
    virtual void beginBusy(const std::string& text) = 0;
    virtual void endBusy() = 0;
    // Loads the shown folder again now, bypassing the cache.
    virtual void reloadNow() = 0;
    // The same, after the running handler has returned (a browser thread event of code 0).
    virtual void postReload() = 0;
    // The parent of the dialogs that have one.
    virtual wxWindow* dialogParent() const = 0;
};

} // namespace Ombrix::Sync
