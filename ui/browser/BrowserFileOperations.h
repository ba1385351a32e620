#pragma once

#include "CBClipboard.h"

#include <RecordMap.h>

#include <string>

namespace Ombrix {
class DesktopPrompts;
}

namespace Ombrix::Sync {

class BrowserOpsView;
class BrowserRemoteOps;

// The browser's file commands that need no transfer: quick edit, lock and unlock, copy, cut and
// paste, rename, delete and folder creation. Each runs at once on the main thread through the
// data store, reports in the Log pane and, for the failures the user must see, in a message box,
// and then reloads the shown folder where it changed it.
class BrowserFileOperations {
public:
    BrowserFileOperations(BrowserRemoteOps& store, BrowserOpsView& view, Ombrix::DesktopPrompts& prompts,
                          CBClipboard& clipboard);

    // `quickEditFolder`: the data folder's "webedit".
    void quickEdit(const std::string& quickEditFolder);
    void lock();
    void unlock();
    void copy();
    void cut();
    void paste();
    void rename();
    void deleteItems();
    void createFolder();

private:
    std::string pathOf(const RecordMap& record) const;
    void holdSelection(const std::string& operation, const std::string& logText);
    void lockEach(bool lock);

    BrowserRemoteOps& store;
    BrowserOpsView& view;
    Ombrix::DesktopPrompts& prompts;
    CBClipboard& clipboard;
};

} // namespace Ombrix::Sync
