// The file commands of the browser against a recording store: what the server is asked, in which
// order, what the user is told and when the shown folder is reloaded.

#include <BrowserFileOperations.h>
#include <BrowserOpsView.h>
#include <BrowserRemoteOps.h>

#include <RecordingPrompts.h>

#include <gtest/gtest.h>

#include <set>

using Ombrix::RecordingPrompts;
using Ombrix::Sync::BrowserFileOperations;

namespace {

// A store that records each call as one line and fails the calls whose path or name is listed.
class RecordingStore : public Ombrix::Sync::BrowserRemoteOps {
public:
    bool createFolder(const std::string& parent, const std::string& name) override
    {
        // Each override records its arguments as one line and hands call a key that decides
        // failure: the name for create, copy and delete, the source path for move, and the path
        // for lock, unlock and quick edit.
        return call("create " + parent + " " + name, name);
    }
    bool renameOrMoveRemoteFile(const std::string& from, const std::string& to) override
    {
        return call("move " + from + " " + to, from);
    }
    bool copyRemoteFile(const std::string& folder, const std::string& name, const std::string& dest) override
    {
        return call("copy " + folder + " " + name + " " + dest, name);
    }
    bool deleteItem(const std::string& folder, const std::string& name) override
    {
        return call("delete " + folder + " " + name, name);
    }
    bool lockFile(const std::string& path) override { return call("lock " + path, path); }
    bool unlockFile(const std::string& path) override { return call("unlock " + path, path); }
    bool quickEdit(const std::string& root, const std::string& path) override
    {
        return call("quickedit " + root + " " + path, path);
    }
    // Returns the last refusal once and then clears it, so a second read gives an empty string.
    std::string getLastError() override
    {
        std::string text = lastError;
        lastError.clear();
        return text;
    }

    std::vector<std::string> calls;
    std::set<std::string> failing;

private:
    // The call is recorded before the failure check, so a refused call still appears in calls;
    // only a refusal sets lastError, to "refused " followed by the key.
    bool call(const std::string& line, const std::string& key)
    {
        calls.push_back(line);
        if (failing.count(key) == 0)
            return true;
        lastError = "refused " + key;
        return false;
    }
    std::string lastError;
};

// Stands in for the browser window: the shown folder, the selection, and counters for log lines,
// busy nesting and the two kinds of reload.
class FakeView : public Ombrix::Sync::BrowserOpsView {
public:
    std::string currentPath() const override { return shown; }
    RecordList selectedRecords() const override { return selection; }
    void log(const std::string& line) override { lines.push_back(line); }
    // busyDepth counts nesting, so a test can check that every beginBusy was matched by endBusy;
    // busyText keeps the last text shown.
    void beginBusy(const std::string& text) override
    {
        busyText = text;
        ++busyDepth;
    }
    void endBusy() override { --busyDepth; }
    // Direct and posted reloads are counted separately, because paste and rename post a reload
    // while delete and folder creation reload directly.
    void reloadNow() override { ++directReloads; }
    void postReload() override { ++postedReloads; }
    wxWindow* dialogParent() const override { return nullptr; }

    // Replaces the selection with file records that carry only a name, so every path comes from
    // the shown folder plus that name.
    void select(std::initializer_list<const char*> names)
    {
        selection.clear();
        for (const char* name : names) {
            auto record = makeRecordMap();
            (*record)["name"] = name;
            (*record)["type"] = "file";
            selection.push_back(record);
        }
    }

    // The shown folder starts at /alice/docs, which the expected call lines below assume.
    std::string shown = "/alice/docs";
    RecordList selection;
    std::vector<std::string> lines;
    std::string busyText;
    int busyDepth = 0;
    int directReloads = 0;
    int postedReloads = 0;
};

class BrowserFileOperationsTest : public ::testing::Test {
protected:
    RecordingStore store;
    FakeView view;
    RecordingPrompts prompts;
    CBClipboard clipboard;
    // ops is declared last because members are constructed in declaration order, so the store,
    // view, prompts and clipboard it takes already exist.
    BrowserFileOperations ops{store, view, prompts, clipboard};
};

} // namespace

TEST_F(BrowserFileOperationsTest, CopyAndCutFillTheClipboardAndEmptySelectionEmptiesIt)
{
    view.select({"a", "b", "c"});
    // copy stores full paths built from the shown folder and each name, and makes no store call.
    ops.copy();
    EXPECT_EQ(clipboard.items, (std::vector<std::string>{"/alice/docs/a", "/alice/docs/b", "/alice/docs/c"}));
    EXPECT_EQ(clipboard.operation, "copy");
    // The first log line names a; the text ends in a trailing space.
    EXPECT_EQ(view.lines.front(), "Copied Item: /alice/docs/a ");

    view.select({"b"});
    ops.cut();
    EXPECT_EQ(clipboard.items, (std::vector<std::string>{"/alice/docs/b"}));
    EXPECT_EQ(clipboard.operation, "cut");
    EXPECT_EQ(view.lines.back(), "Cut Item: /alice/docs/b ");

    // An empty selection clears both the items and the operation instead of keeping the old ones.
    view.select({});
    ops.copy();
    EXPECT_TRUE(clipboard.items.empty());
    EXPECT_EQ(clipboard.operation, "");
    EXPECT_TRUE(store.calls.empty()) << "copy and cut ask the server nothing";
}

TEST_F(BrowserFileOperationsTest, PasteCopiesInOrderAndReloadsOnce)
{
    view.select({"a", "b", "c"});
    ops.copy();
    // The clipboard holds source paths, so changing the shown folder makes it the paste target;
    // each copy call names the source folder, the item name and the target.
    view.shown = "/alice/other";
    ops.paste();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"copy /alice/docs a /alice/other",
                                                     "copy /alice/docs b /alice/other",
                                                     "copy /alice/docs c /alice/other"}));
    // One posted reload follows all the copies, not one per item, and there is no direct reload.
    EXPECT_EQ(view.postedReloads, 1);
    EXPECT_EQ(view.directReloads, 0);
    EXPECT_EQ(view.busyText, "Please wait...");
    // A busyDepth back at 0 shows the busy display was ended after the loop.
    EXPECT_EQ(view.busyDepth, 0);
    EXPECT_EQ(view.lines.back(), "Copy Item: /alice/docs/c to /alice/other OK");
    EXPECT_EQ(clipboard.items.size(), 3u) << "a paste keeps the clipboard";
}

TEST_F(BrowserFileOperationsTest, PasteOfACutMovesAndCanBeRepeated)
{
    view.select({"a"});
    ops.cut();
    // The target ends in a slash; the move destination gets no doubled slash, while the log line
    // keeps the folder as shown.
    view.shown = "/alice/other/";
    ops.paste();
    // Pasting does not clear a cut, so the second paste repeats the same move.
    ops.paste();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"move /alice/docs/a /alice/other/a",
                                                     "move /alice/docs/a /alice/other/a"}));
    EXPECT_EQ(view.lines.back(), "Moved Item: /alice/docs/a to /alice/other/ OK");
}

TEST_F(BrowserFileOperationsTest, PasteStopsAtTheFirstFailureWithoutReload)
{
    view.select({"a", "b", "c"});
    ops.copy();
    // Copy is keyed by the name, so b fails; c is never tried, nothing is reloaded, and one error
    // box shows the store's text after "Failed Copy: ".
    store.failing = {"b"};
    ops.paste();
    EXPECT_EQ(store.calls.size(), 2u) << "c is not tried";
    EXPECT_EQ(view.postedReloads, 0);
    EXPECT_EQ(view.busyDepth, 0);
    ASSERT_EQ(prompts.count(), 1u);
    EXPECT_EQ(prompts.prompts()[0].text, "Failed Copy: refused b");
    EXPECT_EQ(prompts.prompts()[0].title, "Error");
    EXPECT_EQ(prompts.prompts()[0].icon, Ombrix::DesktopPrompts::Icon::Error);

    view.select({"a"});
    ops.cut();
    // Move is keyed by the source path, hence the full path here.
    store.failing = {"/alice/docs/a"};
    prompts.clear();
    ops.paste();
    EXPECT_EQ(prompts.prompts().at(0).text, "Failed Move: refused /alice/docs/a");
}

TEST_F(BrowserFileOperationsTest, PasteWithEmptyClipboardAsksNothing)
{
    // With nothing copied yet, only a prompt is shown.
    ops.paste();
    EXPECT_TRUE(store.calls.empty());
    ASSERT_EQ(prompts.count(), 1u);
    EXPECT_EQ(prompts.prompts()[0].text, "No items to Paste");
}

TEST_F(BrowserFileOperationsTest, RenameNeedsOneRowAndOneComponent)
{
    view.select({"a", "b"});
    // With two rows selected, only the error prompt appears: there is no question for a new name
    // and no store call.
    ops.rename();
    EXPECT_EQ(prompts.prompts().at(0).text, "You need to select one item to rename");
    EXPECT_TRUE(store.calls.empty());

    view.select({"a"});
    prompts.clear();
    // The next text prompt is answered with cancel; that prompt offers the current name as its
    // initial text.
    prompts.answerCancel();
    ops.rename();
    EXPECT_TRUE(store.calls.empty()) << "cancel changes nothing";
    EXPECT_EQ(prompts.prompts().at(0).initial, "a");
    EXPECT_EQ(prompts.prompts().at(0).title, "Rename");
    EXPECT_EQ(prompts.prompts().at(0).text, "New Name");

    // Each bad answer produces two prompts, the name question and then the error at index 1; an
    // empty name, "..", a slash or a parent path are all refused before any store call.
    for (const char* bad : {"", "..", "x/y", "../../etc"}) {
        prompts.clear();
        prompts.answerText(bad);
        ops.rename();
        EXPECT_TRUE(store.calls.empty()) << "a name like \"" << bad << "\" never reaches the server";
        EXPECT_EQ(prompts.prompts().at(1).text, "Rename Failed: Invalid name");
    }

    prompts.clear();
    prompts.answerText("b.txt");
    ops.rename();
    // The new name is joined to the shown folder, and the rename is sent through the store's move.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"move /alice/docs/a /alice/docs/b.txt"}));
    EXPECT_EQ(view.lines.back(), "Item Renamed /alice/docs/a to /alice/docs/b.txt OK");
    EXPECT_EQ(view.postedReloads, 1);
}

TEST_F(BrowserFileOperationsTest, RenameRefusedShowsServerText)
{
    view.select({"a"});
    // The store's refusal text follows "Rename Failed: ", the log line ends in Failed, and no
    // reload is posted.
    store.failing = {"/alice/docs/a"};
    prompts.answerText("b");
    ops.rename();
    EXPECT_EQ(prompts.prompts().at(1).text, "Rename Failed: refused /alice/docs/a");
    EXPECT_EQ(view.lines.back(), "Item Renamed /alice/docs/a to /alice/docs/b Failed");
    EXPECT_EQ(view.postedReloads, 0);
}

TEST_F(BrowserFileOperationsTest, DeleteAsksFirstGoesOnAfterFailuresAndReloadsOnce)
{
    view.select({"a", "b", "c"});
    // Answering No to the confirmation stops before any delete.
    prompts.answerNo();
    ops.deleteItems();
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(prompts.prompts().at(0).text, "Are you sure you want to delete the selected item(s)");
    EXPECT_EQ(prompts.prompts().at(0).title, "Confirm?");

    prompts.answerYes();
    // Delete does not stop at b: all three are tried, the failure is only logged, and a single
    // direct reload follows.
    store.failing = {"b"};
    ops.deleteItems();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"delete /alice/docs a", "delete /alice/docs b",
                                                     "delete /alice/docs c"}));
    EXPECT_NE(std::find(view.lines.begin(), view.lines.end(), "Delete Item b Failed"), view.lines.end());
    EXPECT_EQ(view.directReloads, 1);
    EXPECT_EQ(prompts.count(), 2u) << "a failing delete shows no box";

    view.select({});
    ops.deleteItems();
    EXPECT_EQ(prompts.count(), 2u) << "nothing selected: not even the question";
}

TEST_F(BrowserFileOperationsTest, CreateFolderValidatesAndReloadsOnSuccessOnly)
{
    // createFolder asks for the name first; cancel ends the command, and a name with a slash is
    // refused before reaching the store.
    prompts.answerCancel();
    ops.createFolder();
    EXPECT_TRUE(store.calls.empty());

    prompts.answerText("a/b");
    ops.createFolder();
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(prompts.prompts().back().text, "Error Creating Folder: Invalid name");

    // The store refuses "taken", so its text is shown, the log says Failed, and nothing is
    // reloaded.
    store.failing = {"taken"};
    prompts.answerText("taken");
    ops.createFolder();
    EXPECT_EQ(prompts.prompts().back().text, "Error Creating Folder: refused taken");
    EXPECT_EQ(view.directReloads, 0);
    EXPECT_EQ(view.lines.back(), "Creating Folder taken Failed");

    // Only a success triggers the single direct reload, and the folder is created under the shown
    // path.
    prompts.answerText("new");
    ops.createFolder();
    EXPECT_EQ(store.calls.back(), "create /alice/docs new");
    EXPECT_EQ(view.lines.back(), "Creating Folder new Success");
    EXPECT_EQ(view.directReloads, 1);
}

TEST_F(BrowserFileOperationsTest, QuickEditLockAndUnlockActOnEverySelectedRow)
{
    view.select({"a", "b"});
    // These three commands are keyed by the full path, so only b fails each time.
    store.failing = {"/alice/docs/b"};
    ops.quickEdit("/data/webedit");
    ops.lock();
    ops.unlock();
    EXPECT_EQ(store.calls, (std::vector<std::string>{
                               "quickedit /data/webedit /alice/docs/a", "quickedit /data/webedit /alice/docs/b",
                               "lock /alice/docs/a", "lock /alice/docs/b", "unlock /alice/docs/a",
                               "unlock /alice/docs/b"}));
    // Each row gets a start line and a result line; failures are only logged, with no prompts and
    // no reload of either kind.
    const std::vector<std::string> expected{
        "Quick Edit a", "Quick Edit Item a OK", "Quick Edit b", "Quick Edit Item b Failed",
        "Lock a",       "Lock Item a OK",       "Lock b",       "Lock Item b Failed",
        "UnLock a",     "UnLock Item a OK",     "UnLock b",     "UnLock Item b Failed"};
    EXPECT_EQ(view.lines, expected);
    EXPECT_EQ(prompts.count(), 0u);
    EXPECT_EQ(view.directReloads + view.postedReloads, 0);
}
