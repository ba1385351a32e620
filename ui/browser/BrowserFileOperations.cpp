/*
 * Carries out the browser's immediate file commands. Each one reads the shown folder and the
 * selection from the view, calls the remote store, logs per item, and reloads after a change. Copy
 * and cut only fill the shared clipboard with full server paths and an operation word; paste later
 * replays that list into the shown folder. Copy, move and rename calls run inside a Busy guard, so
 * the busy notice ends on every way out.
 */
#include "BrowserFileOperations.h"

#include "BrowserOpsView.h"
#include "BrowserPaths.h"
#include "BrowserRemoteOps.h"

#include <DesktopPrompts.h>

namespace Ombrix::Sync {

namespace {

using Icon = Ombrix::DesktopPrompts::Icon;

const std::string kError = "Error";
const std::string kInvalidName = "Invalid name";

// Ends the busy notice on every way out of a server call.
class Busy {
public:
    // The notice starts on construction and ends in the destructor. Copying is deleted so that
    // each notice is ended exactly once.
    explicit Busy(BrowserOpsView& viewArg) : view(viewArg) { view.beginBusy("Please wait..."); }
    ~Busy() { view.endBusy(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    BrowserOpsView& view;
};

} // namespace

BrowserFileOperations::BrowserFileOperations(BrowserRemoteOps& storeArg, BrowserOpsView& viewArg,
                                             Ombrix::DesktopPrompts& promptsArg, CBClipboard& clipboardArg)
    : store(storeArg), view(viewArg), prompts(promptsArg), clipboard(clipboardArg)
{
}

// The record's full server path, resolved by BrowserPaths::itemPath from the shown folder and the
// record's "path" and "name".
std::string BrowserFileOperations::pathOf(const RecordMap& record) const
{
    return BrowserPaths::itemPath(view.currentPath(), recordValue(record, "path"), recordValue(record, "name"));
}

void BrowserFileOperations::quickEdit(const std::string& quickEditFolder)
{
    // Each selected item is tried on its own; a failure is only logged, and the loop goes on.
    for (const auto& record : view.selectedRecords()) {
        const std::string name = recordValue(record, "name");
        view.log("Quick Edit " + name);
        const bool ok = store.quickEdit(quickEditFolder, pathOf(record));
        view.log("Quick Edit Item " + name + (ok ? " OK" : " Failed"));
    }
}

// One loop serves both commands; `lock` picks the log verb and the store call.
void BrowserFileOperations::lockEach(bool lock)
{
    const std::string verb = lock ? "Lock" : "UnLock";
    for (const auto& record : view.selectedRecords()) {
        const std::string name = recordValue(record, "name");
        view.log(verb + " " + name);
        const std::string path = pathOf(record);
        const bool ok = lock ? store.lockFile(path) : store.unlockFile(path);
        view.log(verb + " Item " + name + (ok ? " OK" : " Failed"));
    }
}

void BrowserFileOperations::lock() { lockEach(true); }

void BrowserFileOperations::unlock() { lockEach(false); }

void BrowserFileOperations::holdSelection(const std::string& operation, const std::string& logText)
{
    // The old clipboard is dropped first. An empty selection therefore leaves both the items and
    // the operation empty, and a later paste reports "No items to Paste".
    clipboard.items.clear();
    clipboard.operation.clear();
    for (const auto& record : view.selectedRecords()) {
        const std::string path = pathOf(record);
        clipboard.items.push_back(path);
        view.log(logText + path + " ");
    }
    // The operation word is set only when something was held.
    if (!clipboard.items.empty())
        clipboard.operation = operation;
}

void BrowserFileOperations::copy() { holdSelection("copy", "Copied Item: "); }

void BrowserFileOperations::cut() { holdSelection("cut", "Cut Item: "); }

void BrowserFileOperations::paste()
{
    if (clipboard.items.empty()) {
        prompts.message(kError, "No items to Paste", Icon::Error);
        return;
    }
    const std::string destination = view.currentPath();
    const bool copying = clipboard.operation == "copy";
    // Any operation word other than "copy" or "cut" makes paste do nothing, silently.
    if (!copying && clipboard.operation != "cut")
        return;
    // A copy of the list: nothing below changes the clipboard, but a handler must not iterate
    // over state a nested event could touch.
    const std::vector<std::string> items = clipboard.items;
    for (const auto& item : items) {
        std::string folder;
        std::string name;
        // A copy needs the source folder and name separately; a move renames the full path to the
        // same name inside the destination.
        BrowserPaths::split(item, folder, name);
        bool ok = false;
        {
            Busy busy(view);
            ok = copying ? store.copyRemoteFile(folder, name, destination)
                         : store.renameOrMoveRemoteFile(item, BrowserPaths::join(destination, name));
        }
        // The first failure stops the paste. Items already pasted stay where they are, and no
        // reload is posted.
        if (!ok) {
            prompts.message(kError, (copying ? "Failed Copy: " : "Failed Move: ") + store.getLastError(), Icon::Error);
            return;
        }
        view.log((copying ? "Copy Item: " : "Moved Item: ") + item + " to " + destination + " OK");
    }
    view.postReload();
}

void BrowserFileOperations::rename()
{
    const RecordList selected = view.selectedRecords();
    // Exactly one row is required; zero rows or several rows both give the same error.
    if (selected.size() != 1) {
        prompts.message(kError, "You need to select one item to rename", Icon::Error);
        return;
    }
    const std::string oldName = recordValue(selected.front(), "name");
    const std::string oldPath = pathOf(selected.front());
    const auto entered = prompts.askText("Rename", "New Name", oldName, false, view.dialogParent());
    // A cancelled dialog returns without logging anything.
    if (!entered)
        return;
    // Built before validation so that the failure log line can show it too.
    const std::string newPath = BrowserPaths::join(view.currentPath(), *entered);
    if (!BrowserPaths::isValidName(*entered)) {
        // One component only: "a/b" or ".." would move the item elsewhere on the server.
        view.log("Item Renamed " + oldPath + " to " + newPath + " Failed");
        prompts.message(kError, "Rename Failed: " + kInvalidName, Icon::Error);
        return;
    }
    bool ok = false;
    {
        Busy busy(view);
        ok = store.renameOrMoveRemoteFile(oldPath, newPath);
    }
    if (!ok) {
        view.log("Item Renamed " + oldPath + " to " + newPath + " Failed");
        prompts.message(kError, "Rename Failed: " + store.getLastError(), Icon::Error);
        return;
    }
    view.log("Item Renamed " + oldPath + " to " + newPath + " OK");
    view.postReload();
}

void BrowserFileOperations::deleteItems()
{
    const RecordList selected = view.selectedRecords();
    // With no selection there is no confirmation prompt.
    if (selected.empty())
        return;
    if (!prompts.askYesNo("Confirm?", "Are you sure you want to delete the selected item(s)"))
        return;
    // Deletion goes by the shown folder and each record's name, not by the record's own path.
    const std::string folder = view.currentPath();
    for (const auto& record : selected) {
        const std::string name = recordValue(record, "name");
        view.log("Delete " + name);
        const bool ok = store.deleteItem(folder, name);
        // Failures are only logged. The list is reloaded even when every delete failed.
        view.log("Delete Item " + name + (ok ? " OK" : " Failed"));
    }
    view.reloadNow();
}

void BrowserFileOperations::createFolder()
{
    const auto entered = prompts.askText("Create Folder", "Folder Name", std::string(), false, view.dialogParent());
    if (!entered)
        return;
    view.log("Creating Folder " + *entered);
    const bool valid = BrowserPaths::isValidName(*entered);
    // An invalid name stops the check before the store is called, and the message then names it
    // instead of the store's last error.
    if (!valid || !store.createFolder(view.currentPath(), *entered)) {
        view.log("Creating Folder " + *entered + " Failed");
        prompts.message(kError, "Error Creating Folder: " + (valid ? store.getLastError() : kInvalidName),
                        Icon::Information);
        return;
    }
    view.log("Creating Folder " + *entered + " Success");
    view.reloadNow();
}

} // namespace Ombrix::Sync
