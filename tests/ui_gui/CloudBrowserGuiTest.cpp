// The cloud browser on a real display, with a real runner whose stored login points at the fake
// server over loopback.

#include "LoginGuiSupport.h"
#include "AppTestSupport.h"

#include "CloudBrowser.h"
#include "FSAppRunner.h"
#include "FakeCloudServer.h"
#include "MyBrowserTreeItemData.h"
#include "RecordingUiEventSink.h"
#include "TempDir.h"
#include "UiEventSink.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"
#include "RecordingPrompts.h"
#include "WxPrompts.h"
#include "wxAuiNotebookEx.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace LoginGui;
using Ombrix::Sync::ActiveThreadContext;
using Ombrix::Sync::CloudBrowser;
using Ombrix::Sync::MyBrowserTreeItemData;

namespace {

// Account and password seeded on the fake server in SetUp. storeLogin writes them into the
// runner's settings unless a test passes others.
const std::string kAccount = "alice";
const std::string kPassword = "pw-Alice-1";

// Reads the text of column `col` for every row, from top to bottom. A list with no rows gives an
// empty vector.
std::vector<std::string> column(wxListCtrl* list, int col)
{
    std::vector<std::string> out;
    for (int row = 0; row < list->GetItemCount(); ++row)
        out.push_back(list->GetItemText(row, col).utf8_string());
    return out;
}

} // namespace

// Each test gets a fresh temp directory, a fake server seeded with alice's tree, and a runner
// adopted by the app. That runner's first settings record points at the server with a stored
// password login.
class CloudBrowserGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the runner is built, so the recording sink is already in place for
        // everything the setup and the test raise.
        Ombrix::Sync::UiEventSink::install(events);
        // Docs holds a file, a PDF with an upper-case extension and a subfolder. Docs2 has
        // /alice/Docs as a text prefix, which the path-matching test depends on.
        auto& s = server.state();
        s.addAccount(kAccount, kPassword);
        s.putFile(kAccount, "/alice/Docs/a.txt", "aaa");
        s.putFile(kAccount, "/alice/Docs/report.PDF", "pdf");
        s.putFile(kAccount, "/alice/Docs/Sub/deep.txt", "deep");
        s.putFile(kAccount, "/alice/Docs2/x.txt", "x");
        s.putFile(kAccount, "/alice/Photos/p.png", "png");
        Ombrix::Sync::FSAppRunner::Options options;
        options.configFilePath = dir.path() + "/syncclientconfig.xml";
        auto runner = std::make_unique<Ombrix::Sync::FSAppRunner>("/usr/bin", dir.path() + "/data", dir.path() + "/Sync",
                                                                  "information", options);
        runner->getSyncDB()->setConfigValue("config", "disablemyfiles", "1");
        // The app takes ownership, so `runner` is empty after this line. storeLogin must come
        // after it because it reaches the runner through wxGetApp().
        wxGetApp().adoptRunner(std::move(runner));
        storeLogin(kPassword);
    }
    void TearDown() override
    {
        // Closes any browser the app still keeps before releasing the app, so the next test starts
        // with no browser window.
        AppTest::closeKept(wxGetApp().m_cloudBrowser);
        AppTest::releaseApp();
    }

    // Rewrites only the first settings record and assumes getSettings returns at least one.
    // setSettings then stores the changed list back in the runner.
    void storeLogin(const std::string& password, const std::string& account = kAccount)
    {
        auto* runner = wxGetApp().runner();
        RecordList settings = runner->getSettings();
        (*settings.front())["url"] = server.baseUrl();
        (*settings.front())["profile"] = account;
        (*settings.front())["loginmode"] = "0";
        (*settings.front())["password"] = password;
        runner->setSettings(settings);
    }

    // Pumps after opening so the queued work of opening, such as the first listing, has run before
    // a test asserts. It also records the window in `browser` for the other helpers.
    CloudBrowser* open()
    {
        browser = CloudBrowser::open(true);
        GuiTest::pump();
        return browser;
    }
    // Linear scan of the direct children only, matching the exact item text. It returns an invalid
    // id when nothing matches, so callers check IsOk.
    wxTreeItemId child(const wxTreeItemId& parent, const std::string& text)
    {
        wxTreeItemIdValue cookie;
        for (auto item = browser->treeCtrl->GetFirstChild(parent, cookie); item.IsOk();
             item = browser->treeCtrl->GetNextChild(parent, cookie)) {
            if (browser->treeCtrl->GetItemText(item).utf8_string() == text)
                return item;
        }
        return wxTreeItemId();
    }
    // Collects the texts of the direct children of `parent` in tree order. Grandchildren are not
    // visited.
    std::vector<std::string> treeLevel(const wxTreeItemId& parent)
    {
        std::vector<std::string> out;
        wxTreeItemIdValue cookie;
        for (auto item = browser->treeCtrl->GetFirstChild(parent, cookie); item.IsOk();
             item = browser->treeCtrl->GetNextChild(parent, cookie))
            out.push_back(browser->treeCtrl->GetItemText(item).utf8_string());
        return out;
    }
    std::vector<std::string> rows() { return column(browser->fileList, 0); }
    // Sends a menu event straight to the browser's handler, as a menu or toolbar choice would.
    // ProcessEvent runs the handler before returning.
    void command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(browser);
        browser->GetEventHandler()->ProcessEvent(event);
    }
    // Finds the row by its exact name and sends the activation event with ID_LIST, the id the
    // browser's list handler is bound to. On a missing name the gtest ASSERT returns from this
    // helper, not from the test.
    void doubleClick(const std::string& name)
    {
        const long row = browser->fileList->FindItem(-1, wxString::FromUTF8(name));
        ASSERT_NE(row, -1) << name;
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, CloudBrowser::ID_LIST);
        event.SetEventObject(browser->fileList);
        event.SetIndex(row);
        browser->fileList->GetEventHandler()->ProcessEvent(event);
    }
    // ChangeValue sets the text without emitting a text-changed event. Only the Enter event that
    // follows makes the browser navigate.
    void typePath(const std::string& path)
    {
        browser->pathText->ChangeValue(wxString::FromUTF8(path));
        wxCommandEvent event(wxEVT_TEXT_ENTER, CloudBrowser::ID_PATH);
        event.SetEventObject(browser->pathText);
        browser->pathText->GetEventHandler()->ProcessEvent(event);
    }
    // Counts listing requests seen by the fake server. Tests compare this count before and after a
    // step to tell a cache hit from a fresh request.
    std::size_t listings() { return server.requests().countTo("/core/getfilelist"); }
    std::vector<std::string> historyPaths() { return browser->history.entries(); }

    TestSupport::TempDir dir;
    FakeCloudServer server;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
    // Set by open() or directly by a test; stays null until then.
    CloudBrowser* browser = nullptr;
};

TEST_F(CloudBrowserGui, OpensOnTheAccountsTreeAndWalksByTreeAndDoubleClick)
{
    // Opening lists the account's top level once (listings() == 1 below), fills the tree's first
    // level, and leaves the file list empty.
    open();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(wxGetApp().m_cloudBrowser, browser);
    EXPECT_EQ(browser->GetTitle(), "File Browser");
    EXPECT_EQ(browser->GetIcons().GetIconCount(), 7u) << "the window icon in every size";
    const auto root = browser->rootItem();
    ASSERT_FALSE(treeLevel(root).empty());
    EXPECT_EQ(treeLevel(root).front(), "My Files");
    EXPECT_TRUE(rows().empty()) << "nothing is listed until a folder is chosen";
    EXPECT_EQ(browser->currentPath, "");
    EXPECT_EQ(listings(), 1u);
    GuiTest::screenshot(browser, "cloud-browser-open");

    // Selecting "My Files" shows /alice. The current path, both status fields and the path field
    // all follow the selection.
    const wxTreeItemId myFiles = child(root, "My Files");
    browser->treeCtrl->SelectItem(myFiles);
    GuiTest::pump();
    EXPECT_EQ(browser->currentPath, "/alice");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Docs", "Docs2", "Photos"}));
    EXPECT_EQ(browser->statusBar->GetStatusText(0), "/alice");
    // Counts the three folders Docs, Docs2 and Photos.
    EXPECT_EQ(browser->statusBar->GetStatusText(1), "3 items");
    EXPECT_EQ(browser->pathText->GetValue(), "/alice");

    // The double-click should cost exactly one request, for /alice/Docs. /alice's own level was
    // already fetched when the tree node was selected.
    const std::size_t before = listings();
    doubleClick("Docs");
    EXPECT_EQ(browser->currentPath, "/alice/Docs");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Sub", "a.txt", "report.PDF"}));
    EXPECT_EQ(listings(), before + 1) << "the tree's level of /alice came from the cache";
    // Only the image is read back (wxLIST_MASK_IMAGE), from row 2, which holds report.PDF in the
    // row order checked above.
    wxListItem item;
    item.SetId(2);
    item.SetMask(wxLIST_MASK_IMAGE);
    ASSERT_TRUE(browser->fileList->GetItem(item));
    EXPECT_EQ(item.GetImage(), 4) << "the PDF image, whatever the case of the name";
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/alice", "/alice/Docs"}));
    GuiTest::screenshot(browser, "cloud-browser-docs");

    // Expanding another folder lists it for the tree only: the shown folder stays.
    const wxTreeItemId photos = child(myFiles, "Photos");
    ASSERT_TRUE(photos.IsOk());
    // Expanding lists Photos for the tree only. currentPath stays /alice/Docs.
    browser->treeCtrl->Expand(photos);
    GuiTest::pump();
    EXPECT_EQ(browser->currentPath, "/alice/Docs");
    // Taken after the first expansion, so the collapse and re-expansion below must add no request.
    const std::size_t afterExpand = listings();
    browser->treeCtrl->Collapse(photos);
    browser->treeCtrl->Expand(photos);
    GuiTest::pump();
    EXPECT_EQ(listings(), afterExpand) << "a folder is listed for the tree once";
    // Selecting the expanded node fills the list from the tree's listing, so the request count
    // stays at afterExpand.
    browser->treeCtrl->SelectItem(photos);
    GuiTest::pump();
    EXPECT_EQ(rows(), (std::vector<std::string>{"p.png"}));
    EXPECT_EQ(listings(), afterExpand) << "shown from the tree's listing";
}

namespace {

// Depth-first search that checks the window itself, then each child subtree in order. It returns
// the first wxToolBar found, or nullptr when there is none.
wxToolBar* findToolBar(wxWindow* window)
{
    if (auto* bar = dynamic_cast<wxToolBar*>(window))
        return bar;
    for (wxWindow* child : window->GetChildren())
        if (wxToolBar* bar = findToolBar(child))
            return bar;
    return nullptr;
}

} // namespace

// At the window's own size every command shows on the toolbar; a narrower window moves some
// into the overflow menu, where each reads by its name.
TEST_F(CloudBrowserGui, EveryToolbarCommandShowsAndIsNamed)
{
    open();
    ASSERT_NE(browser, nullptr);
    wxToolBar* toolbar = findToolBar(browser);
    ASSERT_NE(toolbar, nullptr);
    // Each command must exist on the toolbar, with its name as both the label and the short help
    // (tooltip).
    const std::vector<std::pair<int, std::string>> commands = {
        {CloudBrowser::ID_BACK, "Back"},
        {CloudBrowser::ID_FORWARD, "Forward"},
        {CloudBrowser::ID_REFRESH, "Refresh"},
        {CloudBrowser::ID_CREATE_FOLDER, "Create New Folder"},
        {CloudBrowser::ID_UPLOAD_FILE, "Upload File"},
        {CloudBrowser::ID_UPLOAD_FOLDER, "Upload Folder"},
    };
    for (const auto& [id, name] : commands) {
        const wxToolBarToolBase* tool = toolbar->FindById(id);
        ASSERT_NE(tool, nullptr) << name;
        EXPECT_EQ(tool->GetLabel().utf8_string(), name);
        EXPECT_EQ(tool->GetShortHelp().utf8_string(), name);
    }
    // Position 2 means two tools come first, Back and Forward.
    EXPECT_EQ(toolbar->GetToolPos(CloudBrowser::ID_PATH), 2) << "the path field sits between Forward and Refresh";

    // The native handle may be a container wrapping the GtkToolbar. The loop descends through
    // single-child GtkBin widgets until it reaches the toolbar, and gives null at any other
    // widget.
    GtkWidget* widget = toolbar->GetHandle();
    while (widget && !GTK_IS_TOOLBAR(widget))
        widget = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
    ASSERT_NE(widget, nullptr);
    GtkToolbar* bar = GTK_TOOLBAR(widget);
    // GTK keeps an item that does not fit in the toolbar but makes its child invisible, offering
    // it in the overflow menu instead. This collects those items.
    auto overflowed = [&] {
        std::vector<GtkToolItem*> out;
        for (int i = 0; i < gtk_toolbar_get_n_items(bar); ++i) {
            GtkToolItem* item = gtk_toolbar_get_nth_item(bar, i);
            if (!gtk_widget_get_child_visible(GTK_WIDGET(item)))
                out.push_back(item);
        }
        return out;
    };
    GuiTest::screenshot(browser, "cloud-browser-toolbar");
    EXPECT_EQ(browser->GetSize(), wxSize(800, 600));
    // Seven items: the six commands plus the path field.
    EXPECT_EQ(gtk_toolbar_get_n_items(bar), 7);
    EXPECT_TRUE(overflowed().empty()) << overflowed().size() << " tools in the overflow menu at 800 x 600";

    // The narrower size takes effect only after GTK reallocates the toolbar, so the test drives
    // the event loop until something overflows.
    browser->SetSize(wxSize(400, 600));
    ASSERT_TRUE(GuiTest::runUntil([&] { return !overflowed().empty(); }));
    for (GtkToolItem* item : overflowed()) {
        // Items that are not tool buttons are skipped; only buttons are checked for a named
        // overflow entry.
        if (!GTK_IS_TOOL_BUTTON(item))
            continue;
        // The proxy is the menu item GTK shows for this tool in the overflow menu. Its label is
        // what the user reads there.
        GtkWidget* entry = gtk_tool_item_retrieve_proxy_menu_item(item);
        ASSERT_NE(entry, nullptr);
        const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(entry));
        EXPECT_TRUE(label && *label) << "an overflow row without a name";
    }
}

TEST_F(CloudBrowserGui, PathsMatchByWholeComponentsAndBackAndForwardMoveWithoutRecording)
{
    open();
    // Matching by whole components means the typed /alice/Docs2 cannot be taken for /alice/Docs.
    typePath("/alice/Docs2");
    EXPECT_EQ(browser->currentPath, "/alice/Docs2") << "not /alice/Docs, whose path is a prefix of the text";
    EXPECT_EQ(rows(), (std::vector<std::string>{"x.txt"}));
    // The trailing slash still reaches the folder. History records the text as typed, slash
    // included, as the next line checks.
    typePath("/alice/Docs/Sub/");
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub");
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/alice/Docs2", "/alice/Docs/Sub/"}));

    const std::size_t before = listings();
    // Refresh lists the shown folder again even though a cached listing exists.
    command(CloudBrowser::ID_REFRESH);
    EXPECT_EQ(listings(), before + 1) << "Refresh always asks the server";
    EXPECT_EQ(historyPaths().size(), 2u) << "showing the current folder again records nothing";

    // A path that does not exist leaves the shown folder unchanged but is still recorded in
    // history.
    typePath("/alice/Nowhere");
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub") << "the list stays";
    EXPECT_EQ(historyPaths().back(), "/alice/Nowhere") << "the typed text is still recorded";

    // History is [/alice/Docs2, /alice/Docs/Sub/, /alice/Nowhere] with the position at the end.
    // Back goes to the stored text of the entry before it, slash included.
    command(CloudBrowser::ID_BACK);
    EXPECT_EQ(browser->pathText->GetValue(), "/alice/Docs/Sub/");
    command(CloudBrowser::ID_BACK);
    EXPECT_EQ(browser->currentPath, "/alice/Docs2");
    command(CloudBrowser::ID_BACK);
    EXPECT_EQ(browser->currentPath, "/alice/Docs2") << "Back at the start does nothing";
    // Back and Forward only move the position, so the three entries remain.
    EXPECT_EQ(historyPaths().size(), 3u);
    command(CloudBrowser::ID_FORWARD);
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub");

    // A new visit drops everything after the current position. From /alice/Docs/Sub/ the stale
    // /alice/Nowhere is discarded and /alice/Photos appended.
    typePath("/alice/Photos");
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/alice/Docs2", "/alice/Docs/Sub/", "/alice/Photos"}));
    command(CloudBrowser::ID_FORWARD);
    EXPECT_EQ(browser->currentPath, "/alice/Photos") << "Forward has nothing after a new visit";
}

TEST_F(CloudBrowserGui, FavouritesOpenTheirFolderAndAFileOpensTheFolderHoldingIt)
{
    // One favourites list named "Work" holding a file path and a folder path.
    server.state().addFavoriteList(kAccount, "Work", {"/alice/Docs/Sub/deep.txt", "/alice/Photos"});
    open();
    ASSERT_EQ(browser->favoritesMenu->GetMenuItemCount(), 1u);
    wxMenuItem* work = browser->favoritesMenu->FindItemByPosition(0);
    EXPECT_EQ(work->GetItemLabelText(), "Work");
    ASSERT_NE(work->GetSubMenu(), nullptr);
    ASSERT_EQ(work->GetSubMenu()->GetMenuItemCount(), 2u);
    // The first favourite carries command id 27000, and the next 27001 (used below). Each item's
    // help text is the stored path.
    EXPECT_EQ(work->GetSubMenu()->FindItem(27000)->GetHelp(), "/alice/Docs/Sub/deep.txt");

    command(27000);
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub");
    EXPECT_EQ(rows(), (std::vector<std::string>{"deep.txt"}));
    EXPECT_EQ(browser->pathText->GetValue(), "/alice/Docs/Sub");
    command(27001);
    EXPECT_EQ(browser->currentPath, "/alice/Photos");
    // Favourite visits are recorded in history like typed paths. Nothing was visited before them,
    // so they are the only entries.
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/alice/Docs/Sub", "/alice/Photos"}));
    command(27999); // no such favourite
    EXPECT_EQ(browser->currentPath, "/alice/Photos");
}

TEST_F(CloudBrowserGui, LogAndQueuePanesTakeEventsFromWorkerThreads)
{
    open();
    typePath("/alice/Docs");
    // Emptied so the later Contains checks see only this test's lines.
    browser->logText->SetValue(wxEmptyString);
    // A UTF-8 name that also holds "%s". Any printf-style formatting of the log text would change
    // it, which the check after the worker detects.
    const std::string name = "\xC3\xA9t\xC3\xA9 100%s.txt";
    // Twenty ADD rows alternate between two paths, ending in 0 and 1, ten each. SET_STATUS on the
    // path ending in 1 and REMOVE on the path ending in 0 must together leave ten rows, all
    // "Failed Upload", as asserted below.
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            CBQueueData row;
            row.op = CBQueueData::ADD;
            row.name = name;
            row.path = "/alice/Docs/" + name + std::to_string(i % 2);
            row.status = "Starting Upload";
            browser->postQueueThreadEvent(row);
        }
        CBQueueData failed;
        failed.op = CBQueueData::SET_STATUS;
        failed.path = "/alice/Docs/" + name + "1";
        failed.status = "Failed Upload";
        browser->postQueueThreadEvent(failed);
        CBQueueData done;
        done.op = CBQueueData::REMOVE;
        done.path = "/alice/Docs/" + name + "0";
        browser->postQueueThreadEvent(done);
        browser->postThreadEvent(1, "Upload: " + name + " OK");
        browser->postThreadEvent(5, "ignored");
    });
    // All events are posted before the main thread looks. runUntil then drives the event loop
    // until the log line ending in OK is shown.
    worker.join();
    ASSERT_TRUE(GuiTest::runUntil([&] { return browser->logText->GetValue().Contains("OK"); }));
    EXPECT_EQ(column(browser->queueList, 0), std::vector<std::string>(10, "Failed Upload"));
    EXPECT_EQ(column(browser->queueList, 1).front(), name);
    EXPECT_TRUE(browser->logText->GetValue().utf8_string().find("Upload: " + name + " OK") != std::string::npos)
        << "the text is shown as sent, never read as a format";

    // Anything the application logs lands in the pane while the browser exists.
    wxLogMessage("a line from elsewhere");
    // The line appears without pumping, as the check right after the call shows.
    EXPECT_TRUE(browser->logText->GetValue().Contains("a line from elsewhere"));

    // A reload reloads the folder shown when it is handled.
    typePath("/alice/Photos");
    const std::size_t before = listings();
    server.state().putFile(kAccount, "/alice/Photos/q.jpg", "jpg");
    // Code 0 with empty text asks for a reload. q.jpg was added first, so the reloaded listing
    // includes it.
    std::thread([&] { browser->postThreadEvent(0, ""); }).join();
    // Waits for exactly one more listing, the reload of /alice/Photos.
    ASSERT_TRUE(GuiTest::runUntil([&] { return listings() == before + 1; }));
    GuiTest::pump();
    EXPECT_EQ(rows(), (std::vector<std::string>{"p.png", "q.jpg"}));
    GuiTest::screenshot(browser, "cloud-browser-log-and-queue");

    command(CloudBrowser::ID_CLEAR_QUEUE);
    EXPECT_EQ(browser->queueList->GetItemCount(), 0);
    // Processed directly on the main thread after the clear. A status update for a path whose row
    // is gone must not add a row back.
    CBQueueData late;
    late.op = CBQueueData::SET_STATUS;
    late.path = "/alice/Docs/" + name + "1";
    late.status = "Failed Upload";
    browser->processQueueEvent(late);
    EXPECT_EQ(browser->queueList->GetItemCount(), 0) << "a cleared row is not re-created";
    command(CloudBrowser::ID_CLEAR_LOG);
    EXPECT_TRUE(browser->logText->GetValue().empty());
    // Clearing the pane's text leaves it still receiving log messages.
    wxLogMessage("after the clear");
    EXPECT_TRUE(browser->logText->GetValue().Contains("after the clear"));

    // Unticking "Logs and Queues" removes the lower pane; ticking it again restores it at 500.
    command(CloudBrowser::ID_LOGS_AND_QUEUES);
    EXPECT_FALSE(browser->mainSplitter->IsSplit());
    command(CloudBrowser::ID_LOGS_AND_QUEUES);
    EXPECT_TRUE(browser->mainSplitter->IsSplit());
}

TEST_F(CloudBrowserGui, TheEditMenuFollowsTheFolderAndTheSelection)
{
    open();
    // Sends a menu-open event for the menu at index 1, which holds these commands, so the browser
    // updates their states. It returns Cut, Copy, Paste, Delete and Rename as five 0/1 digits.
    auto editState = [&] {
        wxMenu* edit = browser->GetMenuBar()->GetMenu(1);
        wxMenuEvent event(wxEVT_MENU_OPEN, 0, edit);
        browser->GetEventHandler()->ProcessEvent(event);
        std::string s;
        for (int id : {CloudBrowser::ID_CUT, CloudBrowser::ID_COPY, CloudBrowser::ID_PASTE, CloudBrowser::ID_DELETE,
                       CloudBrowser::ID_RENAME})
            s += edit->IsEnabled(id) ? '1' : '0';
        return s;
    };
    EXPECT_EQ(editState(), "00100") << "before any listing: nothing selected, only Paste";
    command(CloudBrowser::ID_REFRESH); // no folder shown: lists the account's top level
    EXPECT_EQ(browser->currentPath, "");
    EXPECT_EQ(rows().front(), "My Files");
    // Row 0 of the top-level listing is "My Files".
    browser->fileList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(editState(), "00000") << "the top level allows nothing";

    typePath("/alice/Docs");
    // Row 1 of /alice/Docs is a.txt, the order being Sub, a.txt, report.PDF.
    browser->fileList->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(editState(), "11111");
    // SetItemState adds to the selection, so a.txt and report.PDF are both selected now.
    browser->fileList->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(editState(), "11110") << "two rows cannot be renamed";
}

TEST_F(CloudBrowserGui, TheEditKeysInThePathFieldActOnTheText)
{
    open();
    typePath("/alice/Docs");
    browser->fileList->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // Focus changes go through GTK, so the test waits until wxWidgets reports the field as
    // focused.
    browser->pathText->SetFocus();
    ASSERT_TRUE(GuiTest::runUntil([&] { return wxWindow::FindFocus() == browser->pathText; }));
    browser->pathText->SetSelection(6, 11); // "/Docs"
    command(CloudBrowser::ID_DELETE);
    EXPECT_EQ(browser->pathText->GetValue(), "/alice");
    browser->pathText->SetInsertionPoint(0);
    command(CloudBrowser::ID_DELETE);
    EXPECT_EQ(browser->pathText->GetValue(), "alice") << "Delete without a selection takes the next letter";
    EXPECT_TRUE(server.requests().to("/app/explorer/deletefile").empty());
    // Selects "al" in "alice", so Cut leaves "ice" and puts nothing in the browser's clipboard.
    browser->pathText->SetSelection(0, 2);
    command(CloudBrowser::ID_CUT);
    EXPECT_EQ(browser->pathText->GetValue(), "ice");
    EXPECT_TRUE(browser->clipboard.items.empty()) << "no server item was cut";
}

TEST_F(CloudBrowserGui, ClosingHidesAndKeepsEverythingUntilTheApplicationExits)
{
    open();
    typePath("/alice/Docs");
    wxLogMessage("kept line");
    // A non-forced close only hides the window. The app keeps its pointer and the browser keeps
    // its path, log and login.
    browser->Close();
    GuiTest::pump();
    EXPECT_FALSE(browser->IsShown());
    EXPECT_EQ(wxGetApp().m_cloudBrowser, browser);
    // Counted before reopening, so any new login request would show as a difference.
    const std::size_t logins = server.requests().countTo("/core/loginguest");
    CloudBrowser* again = CloudBrowser::open(false);
    EXPECT_EQ(again, browser);
    EXPECT_TRUE(browser->IsShown());
    EXPECT_EQ(browser->currentPath, "/alice/Docs");
    EXPECT_TRUE(browser->logText->GetValue().Contains("kept line"));
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), logins) << "the same login";

    // While the browser exists, the active log target is its pane. It is kept to compare after the
    // window is destroyed.
    wxLog* pane = wxLog::GetActiveTarget();
    auto& app = wxGetApp();
    // With the app marked as exiting, the forced close ends with the app's pointer cleared. The
    // flag is reset afterwards so later steps see a running app.
    app.m_exiting = true;
    browser->Close(true);
    ASSERT_TRUE(GuiTest::runUntil([&] { return app.m_cloudBrowser == nullptr; }));
    app.m_exiting = false;
    EXPECT_NE(wxLog::GetActiveTarget(), pane) << "the application's log target is back";
}

TEST_F(CloudBrowserGui, AFailedLoginSaysSoAndANewLoginIsTakenUpOnTheNextOpening)
{
    storeLogin("wrong");
    // The login fails on the stored wrong password. wxTEST_DIALOG expects the error box and
    // answers it.
    wxTEST_DIALOG(open(), ExpectBox("Error", "Failed to Login with credentials, please relogin"));
    EXPECT_TRUE(treeLevel(browser->rootItem()).empty());
    EXPECT_EQ(browser->favoritesMenu->GetMenuItemCount(), 0u);

    storeLogin(kPassword);
    // Opening again with a valid stored login returns the same window and fills its tree.
    EXPECT_EQ(CloudBrowser::open(true), browser);
    EXPECT_EQ(treeLevel(browser->rootItem()).front(), "My Files");

    // Bob owns a folder that alice does not, which the last check uses to tell the accounts apart.
    server.state().addAccount("bob", "pw-bob");
    server.state().putFile("bob", "/bob/Only Bob/b.txt", "b");
    typePath("/alice/Docs");
    storeLogin("pw-bob", "bob");
    // The stored account changed, so this opening clears the current path.
    CloudBrowser::open(true);
    EXPECT_EQ(browser->currentPath, "") << "the new account starts afresh";
    typePath("/bob");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Only Bob"}));
}

TEST_F(CloudBrowserGui, TheSettingsDialogsCommandMakesOneWindowOnlyForAStoredAccount)
{
    auto& app = wxGetApp();
    // A settings dialog is built directly and registered with the app, so its OnCloudBrowser
    // command runs as the user's would.
    auto* dialog = new WxSettingsDialog("Ombrix Sync");
    app.m_settingsDialog = dialog;
    dialog->OnCloudBrowser();
    auto* first = app.m_cloudBrowser;
    ASSERT_NE(first, nullptr);
    browser = dynamic_cast<CloudBrowser*>(first);
    EXPECT_TRUE(first->IsShown());
    first->Close();
    GuiTest::pump();
    // The first window is only hidden, so the command shows it again rather than making a new one.
    dialog->OnCloudBrowser();
    EXPECT_EQ(app.m_cloudBrowser, first) << "shown again, not made again";
    EXPECT_TRUE(first->IsShown());

    // The first window is destroyed fully, so the next command must try to make a new one.
    app.m_exiting = true;
    first->Close(true);
    GuiTest::runUntil([&] { return app.m_cloudBrowser == nullptr; });
    storeLogin(kPassword);
    RecordList settings = app.runner()->getSettings();
    (*settings.front())["url"] = "";
    app.runner()->setSettings(settings);
    app.m_exiting = false;
    wxTEST_DIALOG(dialog->OnCloudBrowser(), ExpectBox("ERROR", "Account not configured"));
    EXPECT_EQ(app.m_cloudBrowser, nullptr);

    // The dialog is closed the same way the browser is, waiting until the app's pointer to it is
    // cleared.
    app.m_exiting = true;
    dialog->Close(true);
    GuiTest::runUntil([&] { return app.m_settingsDialog == nullptr; });
    app.m_exiting = false;
}

namespace {

// A browser whose transfer jobs wait for the cancel request (or, when told to ignore it, for the
// test), using only what a job may use: the job and a copy of the link.
class GatedBrowser : public CloudBrowser {
public:
    // Shared by the test thread and the transfer worker; each field is read and written under
    // `mutex`. `started` counts jobs that have entered simulImpl; `released` lets a job in ignore
    // mode finish.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool sawCancel = false;
        bool released = false;
        bool ignoreCancel = false;
    };
    explicit GatedBrowser(std::shared_ptr<Gate> g) : gate(std::move(g)) {}

    // Copies `link` and `gate` into locals first, so the job uses only those copies and the job it
    // was given.
    ActiveThreadContext simulImpl(const ActiveThreadContext& job) override
    {
        auto shared = link;
        auto g = gate;
        {
            // Announces the start under the lock and wakes the test thread waiting for started ==
            // 1.
            std::unique_lock<std::mutex> lock(g->mutex);
            ++g->started;
            g->changed.notify_all();
        }
        // By default the job blocks until the cancel event is set. In ignore mode it blocks on the
        // gate until the test sets `released`, so only the test can end it.
        if (!g->ignoreCancel) {
            shared->cancelEvent.wait();
        } else {
            std::unique_lock<std::mutex> lock(g->mutex);
            g->changed.wait(lock, [&] { return g->released; });
        }
        // Records whether the link reported a cancel when the wait ended.
        std::lock_guard<std::mutex> lock(g->mutex);
        g->sawCancel = shared->cancelled();
        // Returns a copy of the job marked as succeeded.
        ActiveThreadContext result = job;
        result.result = true;
        return result;
    }

private:
    std::shared_ptr<Gate> gate;
};

} // namespace

TEST_F(CloudBrowserGui, ExitingWhileATransferRunsCancelsItAndWaitsOnlySoLong)
{
    // Two runs. In the first the job honours the cancel, with a 30 s stop limit, and the exit must
    // cancel it. In the second it ignores the cancel, with a 200 ms limit, and the exit must not
    // wait for it.
    for (const bool ignoreCancel : {false, true}) {
        auto gate = std::make_shared<GatedBrowser::Gate>();
        gate->ignoreCancel = ignoreCancel;
        auto* window = new GatedBrowser(gate);
        window->setTransferStopLimit(std::chrono::milliseconds(ignoreCancel ? 200 : 30000));
        // Registered as the app's browser, so the exit path and the final wait on m_cloudBrowser
        // apply to this window.
        wxGetApp().m_cloudBrowser = window;
        ActiveThreadContext job;
        // Waits up to 10 s for the job to enter simulImpl, so the close below always happens while
        // a transfer is running.
        ASSERT_TRUE(window->simulWorker->addJob(job));
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->started == 1; }));
        }
        auto& app = wxGetApp();
        app.m_exiting = true;
        window->Close(true);
        ASSERT_TRUE(GuiTest::runUntil([&] { return app.m_cloudBrowser == nullptr; }, std::chrono::seconds(20)))
            << (ignoreCancel ? "a job that ignores the cancel does not hold the exit" : "");
        app.m_exiting = false;
        // By now the window is gone. In ignore mode the job is still blocked, and releasing it
        // lets the worker thread finish.
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (ignoreCancel) {
            gate->released = true;
            gate->changed.notify_all();
        } else {
            EXPECT_TRUE(gate->sawCancel) << "the running transfer was told to stop";
        }
    }
}

namespace {

// The file list's context menu as it was shown: its items, and a screenshot taken while it is up.
struct ShownMenu {
    // `labels` and `ids` are in menu order; `withIcon` counts items with a valid bitmap; `shown`
    // becomes true at the first pop-up seen.
    std::vector<std::string> labels;
    std::vector<int> ids;
    int withIcon = 0;
    bool shown = false;
};

} // namespace

// The browser's remote file commands and transfers, with the desktop's questions answered by a
// recording stand-in (folder choosers and name entries) instead of the real dialogs.
class CloudBrowserCommandsGui : public CloudBrowserGui {
protected:
    // The recording prompts are installed after the base setup, and TearDown puts WxPrompts back
    // before the base teardown runs.
    void SetUp() override
    {
        CloudBrowserGui::SetUp();
        Ombrix::DesktopPrompts::install(prompts);
    }
    void TearDown() override
    {
        Ombrix::DesktopPrompts::install(std::make_shared<Ombrix::WxPrompts>());
        CloudBrowserGui::TearDown();
    }
    // Clears the selection on every row, then selects each named row by exact text. A missing name
    // makes the ASSERT return from this helper.
    void select(const std::vector<std::string>& names)
    {
        for (long row = 0; row < browser->fileList->GetItemCount(); ++row)
            browser->fileList->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (const auto& name : names) {
            const long row = browser->fileList->FindItem(-1, wxString::FromUTF8(name));
            ASSERT_NE(row, -1) << name;
            browser->fileList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    // Right-clicks the row of `name` and reports the menu that popped up (closing it at once).
    ShownMenu rightClick(const std::string& name, const std::string& screenshotName)
    {
        ShownMenu seen;
        const long row = browser->fileList->FindItem(-1, wxString::FromUTF8(name));
        EXPECT_NE(row, -1) << name;
        // Skip lets the browser's own menu-open handling run as well. Opens that are not pop-ups,
        // and any open after the first, are ignored.
        auto onOpen = [&](wxMenuEvent& event) {
            event.Skip();
            wxMenu* menu = event.GetMenu();
            if (!event.IsPopup() || !menu || seen.shown)
                return;
            seen.shown = true;
            for (const auto* item : menu->GetMenuItems()) {
                seen.labels.push_back(item->GetItemLabelText().utf8_string());
                seen.ids.push_back(item->GetId());
                seen.withIcon += item->GetBitmap().IsOk() ? 1 : 0;
            }
            GtkWidget* gtkMenu = menu->m_menu;
            // Queued with CallAfter, so it runs from the event loop once the menu is up. It
            // screenshots the menu's X11 toplevel, when it has one, and then pops the menu down.
            browser->CallAfter([gtkMenu, screenshotName] {
                GtkWidget* top = gtk_widget_get_toplevel(gtkMenu);
                GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
                if (window && GDK_IS_X11_WINDOW(window))
                    GuiTest::screenshotX11(gdk_x11_window_get_xid(window), screenshotName);
                gtk_menu_popdown(GTK_MENU(gtkMenu));
            });
        };
        browser->Bind(wxEVT_MENU_OPEN, onOpen);
        wxListEvent event(wxEVT_LIST_ITEM_RIGHT_CLICK, CloudBrowser::ID_LIST);
        event.SetEventObject(browser->fileList);
        event.SetIndex(row);
        browser->fileList->GetEventHandler()->ProcessEvent(event);
        // Unbound after ProcessEvent returns, so later menu opens in the test are not recorded.
        browser->Unbind(wxEVT_MENU_OPEN, onOpen);
        GuiTest::pump();
        return seen;
    }
    // Joins columns 0, 1 and 2 of each queue row (status, name, path) with " | ", as the expected
    // strings in the tests show.
    std::vector<std::string> queueRows()
    {
        std::vector<std::string> out;
        for (int row = 0; row < browser->queueList->GetItemCount(); ++row)
            out.push_back(browser->queueList->GetItemText(row, 0).utf8_string() + " | " +
                          browser->queueList->GetItemText(row, 1).utf8_string() + " | " +
                          browser->queueList->GetItemText(row, 2).utf8_string());
        return out;
    }

    std::shared_ptr<Ombrix::RecordingPrompts> prompts = std::make_shared<Ombrix::RecordingPrompts>();
};

TEST_F(CloudBrowserCommandsGui, TheContextMenuOffersWhatTheRecordAllows)
{
    open();
    typePath("/alice/Docs");
    const ShownMenu file = rightClick("a.txt", "cloud-browser-context-menu");
    // No pop-up event means this display cannot show the menu, so the test is skipped rather than
    // failed.
    if (!file.shown)
        GTEST_SKIP() << "this display shows no pop-up menus";
    EXPECT_EQ(file.labels, (std::vector<std::string>{"Quick Edit", "Download", "Delete", "Lock", "Unlock"}));
    EXPECT_EQ(file.ids, (std::vector<int>{25004, 25003, 25002, 25005, 25006}));
    EXPECT_EQ(file.withIcon, 5);
    // The fake server lets folders be deleted but not downloaded as such from the list.
    EXPECT_EQ(rightClick("Sub", "cloud-browser-context-menu-folder").labels, (std::vector<std::string>{"Delete"}));
}

TEST_F(CloudBrowserCommandsGui, CopyPasteRenameCreateAndDeleteReachTheServer)
{
    open();
    typePath("/alice/Docs");
    // Two files are copied; the browser's clipboard records the operation as "copy".
    select({"a.txt", "report.PDF"});
    command(CloudBrowser::ID_COPY);
    EXPECT_EQ(browser->clipboard.operation, "copy");
    typePath("/alice/Photos");
    // The paste runs in the background, so the test waits until /alice/Photos is reloaded with
    // three rows.
    command(CloudBrowser::ID_PASTE);
    ASSERT_TRUE(GuiTest::runUntil([&] { return rows().size() == 3; })) << "reloaded after the paste";
    EXPECT_EQ(rows(), (std::vector<std::string>{"a.txt", "p.png", "report.PDF"}));
    EXPECT_EQ(server.state().fileContent(kAccount, "/alice/Photos/a.txt"), "aaa");

    select({"p.png"});
    // A name with a path separator is refused, and p.png stays where it is on the server.
    prompts->answerText("../escape.png");
    command(CloudBrowser::ID_RENAME);
    EXPECT_TRUE(server.state().exists(kAccount, "/alice/Photos/p.png")) << "a name with a separator is refused";
    prompts->answerText("renamed.png");
    command(CloudBrowser::ID_RENAME);
    ASSERT_TRUE(GuiTest::runUntil([&] {
        const auto now = rows();
        return std::find(now.begin(), now.end(), "renamed.png") != now.end();
    }));
    EXPECT_TRUE(server.state().exists(kAccount, "/alice/Photos/renamed.png"));

    prompts->answerText("New Folder");
    command(CloudBrowser::ID_CREATE_FOLDER);
    EXPECT_TRUE(server.state().exists(kAccount, "/alice/Photos/New Folder"));
    select({"a.txt", "report.PDF"});
    // The recording prompts answer Yes to the delete confirmation. The log then reports each
    // deleted item.
    prompts->answerYes();
    command(CloudBrowser::ID_DELETE);
    EXPECT_EQ(rows(), (std::vector<std::string>{"New Folder", "renamed.png"}));
    EXPECT_TRUE(browser->logText->GetValue().Contains("Delete Item report.PDF OK"));
}

TEST_F(CloudBrowserCommandsGui, DroppedFilesAreUploadedAndTheQueueShowsOutcomes)
{
    open();
    typePath("/alice/Docs2");
    // Drops an accented file, a folder with a nested file, and gone.txt, which is never created.
    const std::string local = dir.path() + "/drop";
    std::filesystem::create_directories(local + "/tree/inner");
    const std::string accented = "r\xC3\xA9sum\xC3\xA9.txt";
    TestSupport::writeFile(local + "/" + accented, "cv");
    TestSupport::writeFile(local + "/tree/inner/deep.txt", "deep");
    wxArrayString files;
    files.Add(wxString::FromUTF8(local + "/" + accented));
    files.Add(wxString::FromUTF8(local + "/tree"));
    files.Add(wxString::FromUTF8(local + "/gone.txt"));
    // The queue page is shown so the screenshots capture the queue rows.
    browser->notebook->SetSelection(1); // the Queue page
    EXPECT_TRUE(browser->OnDropFiles(files));
    GuiTest::pump();
    // At least one row per dropped item once uploads start; the first is the accented file going
    // to /alice/Docs2.
    EXPECT_GE(queueRows().size(), 3u);
    EXPECT_EQ(queueRows().front(), "Starting Upload | " + accented + " | /alice/Docs2/" + accented);
    GuiTest::screenshot(browser, "cloud-browser-queue-starting");

    // Successful rows leave the queue, so it eventually holds only the failed upload of the
    // missing file. The timeout prints the rows.
    ASSERT_TRUE(GuiTest::runUntil(
        [&] { return queueRows() == std::vector<std::string>{"Failed Upload | gone.txt | /alice/Docs2/gone.txt"}; },
        std::chrono::seconds(20)))
        << ::testing::PrintToString(queueRows());
    EXPECT_EQ(server.state().fileContent(kAccount, "/alice/Docs2/" + accented), "cv");
    EXPECT_EQ(server.state().fileContent(kAccount, "/alice/Docs2/tree/inner/deep.txt"), "deep");
    ASSERT_TRUE(GuiTest::runUntil([&] {
        const auto now = rows();
        return std::find(now.begin(), now.end(), accented) != now.end();
    })) << "the shown folder is reloaded after an upload";
    // Uploading the dropped folder first creates it on the server, which the log reports.
    EXPECT_TRUE(browser->logText->GetValue().Contains("Created Remote Folder /alice/Docs2/tree"));
    GuiTest::screenshot(browser, "cloud-browser-queue-outcomes");
}

TEST_F(CloudBrowserCommandsGui, DownloadWritesTheChosenItemsIntoTheChosenFolder)
{
    open();
    typePath("/alice/Docs");
    const std::string target = dir.path() + "/downloads";
    std::filesystem::create_directories(target);
    // A folder and a file are downloaded together. The recording prompts answer the folder chooser
    // with `target`.
    select({"Sub", "a.txt"});
    prompts->answerText(target);
    command(CloudBrowser::ID_CONTEXT_DOWNLOAD);
    // Waits until both files exist locally and every queue row has been removed.
    ASSERT_TRUE(GuiTest::runUntil(
        [&] {
            return std::filesystem::exists(target + "/a.txt") && std::filesystem::exists(target + "/Sub/deep.txt") &&
                   browser->queueList->GetItemCount() == 0;
        },
        std::chrono::seconds(20)))
        << ::testing::PrintToString(queueRows());
    EXPECT_EQ(TestSupport::readFile(target + "/a.txt"), "aaa");
    EXPECT_EQ(TestSupport::readFile(target + "/Sub/deep.txt"), "deep");
    // The first prompt recorded is the folder chooser, with this title.
    EXPECT_EQ(prompts->prompts().at(0).title, "Choose Folder to Save to");
}
