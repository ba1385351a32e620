// The cloud browser on a real display, with a real runner whose stored login points at the fake
// server over loopback.

#include "LoginGuiSupport.h"

#include "CloudBrowser.h"
#include "FSAppRunner.h"
#include "FakeCloudServer.h"
#include "MyBrowserTreeItemData.h"
#include "RecordingUiEventSink.h"
#include "TempDir.h"
#include "UiEventSink.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace LoginGui;
using Ombrix::Sync::ActiveThreadContext;
using Ombrix::Sync::CloudBrowser;
using Ombrix::Sync::MyBrowserTreeItemData;

namespace {

const std::string kAccount = "alice";
const std::string kPassword = "pw-Alice-1";

std::vector<std::string> column(wxListCtrl* list, int col)
{
    std::vector<std::string> out;
    for (int row = 0; row < list->GetItemCount(); ++row)
        out.push_back(list->GetItemText(row, col).utf8_string());
    return out;
}

} // namespace

class CloudBrowserGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ombrix::Sync::UiEventSink::install(events);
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
        wxGetApp().adoptRunner(std::move(runner));
        storeLogin(kPassword);
    }
    void TearDown() override
    {
        auto& app = wxGetApp();
        if (app.m_cloudBrowser) {
            app.m_exiting = true;
            app.m_cloudBrowser->Close(true);
            GuiTest::runUntil([&] { return app.m_cloudBrowser == nullptr; });
            app.m_exiting = false;
        }
        app.adoptRunner(nullptr);
        Ombrix::Sync::UiEventSink::install(nullptr);
        Poco::AutoPtr<Poco::NullChannel> null(new Poco::NullChannel);
        Poco::Logger::root().setChannel(null);
        Poco::Logger::setChannel("", null);
    }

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

    CloudBrowser* open()
    {
        browser = CloudBrowser::open(true);
        GuiTest::pump();
        return browser;
    }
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
    void command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(browser);
        browser->GetEventHandler()->ProcessEvent(event);
    }
    void doubleClick(const std::string& name)
    {
        const long row = browser->fileList->FindItem(-1, wxString::FromUTF8(name));
        ASSERT_NE(row, -1) << name;
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, CloudBrowser::ID_LIST);
        event.SetEventObject(browser->fileList);
        event.SetIndex(row);
        browser->fileList->GetEventHandler()->ProcessEvent(event);
    }
    void typePath(const std::string& path)
    {
        browser->pathText->ChangeValue(wxString::FromUTF8(path));
        wxCommandEvent event(wxEVT_TEXT_ENTER, CloudBrowser::ID_PATH);
        event.SetEventObject(browser->pathText);
        browser->pathText->GetEventHandler()->ProcessEvent(event);
    }
    std::size_t listings() { return server.requests().countTo("/core/getfilelist"); }
    std::vector<std::string> historyPaths() { return browser->history.entries(); }

    TestSupport::TempDir dir;
    FakeCloudServer server;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
    CloudBrowser* browser = nullptr;
};

TEST_F(CloudBrowserGui, OpensOnTheAccountsTreeAndWalksByTreeAndDoubleClick)
{
    open();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(wxGetApp().m_cloudBrowser, browser);
    EXPECT_EQ(browser->GetTitle(), "File Browser");
    const auto root = browser->rootItem();
    ASSERT_FALSE(treeLevel(root).empty());
    EXPECT_EQ(treeLevel(root).front(), "My Files");
    EXPECT_TRUE(rows().empty()) << "nothing is listed until a folder is chosen";
    EXPECT_EQ(browser->currentPath, "");
    EXPECT_EQ(listings(), 1u);
    GuiTest::screenshot(browser, "cloud-browser-open");

    const wxTreeItemId myFiles = child(root, "My Files");
    browser->treeCtrl->SelectItem(myFiles);
    GuiTest::pump();
    EXPECT_EQ(browser->currentPath, "/alice");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Docs", "Docs2", "Photos"}));
    EXPECT_EQ(browser->statusBar->GetStatusText(0), "/alice");
    EXPECT_EQ(browser->statusBar->GetStatusText(1), "3 items");
    EXPECT_EQ(browser->pathText->GetValue(), "/alice");

    const std::size_t before = listings();
    doubleClick("Docs");
    EXPECT_EQ(browser->currentPath, "/alice/Docs");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Sub", "a.txt", "report.PDF"}));
    EXPECT_EQ(listings(), before + 1) << "the tree's level of /alice came from the cache";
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
    browser->treeCtrl->Expand(photos);
    GuiTest::pump();
    EXPECT_EQ(browser->currentPath, "/alice/Docs");
    const std::size_t afterExpand = listings();
    browser->treeCtrl->Collapse(photos);
    browser->treeCtrl->Expand(photos);
    GuiTest::pump();
    EXPECT_EQ(listings(), afterExpand) << "a folder is listed for the tree once";
    browser->treeCtrl->SelectItem(photos);
    GuiTest::pump();
    EXPECT_EQ(rows(), (std::vector<std::string>{"p.png"}));
    EXPECT_EQ(listings(), afterExpand) << "shown from the tree's listing";
}

TEST_F(CloudBrowserGui, PathsMatchByWholeComponentsAndBackAndForwardMoveWithoutRecording)
{
    open();
    typePath("/alice/Docs2");
    EXPECT_EQ(browser->currentPath, "/alice/Docs2") << "not /alice/Docs, whose path is a prefix of the text";
    EXPECT_EQ(rows(), (std::vector<std::string>{"x.txt"}));
    typePath("/alice/Docs/Sub/");
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub");
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/alice/Docs2", "/alice/Docs/Sub/"}));

    const std::size_t before = listings();
    command(CloudBrowser::ID_REFRESH);
    EXPECT_EQ(listings(), before + 1) << "Refresh always asks the server";
    EXPECT_EQ(historyPaths().size(), 2u) << "showing the current folder again records nothing";

    typePath("/alice/Nowhere");
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub") << "the list stays";
    EXPECT_EQ(historyPaths().back(), "/alice/Nowhere") << "the typed text is still recorded";

    command(CloudBrowser::ID_BACK);
    EXPECT_EQ(browser->pathText->GetValue(), "/alice/Docs/Sub/");
    command(CloudBrowser::ID_BACK);
    EXPECT_EQ(browser->currentPath, "/alice/Docs2");
    command(CloudBrowser::ID_BACK);
    EXPECT_EQ(browser->currentPath, "/alice/Docs2") << "Back at the start does nothing";
    EXPECT_EQ(historyPaths().size(), 3u);
    command(CloudBrowser::ID_FORWARD);
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub");

    typePath("/alice/Photos");
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/alice/Docs2", "/alice/Docs/Sub/", "/alice/Photos"}));
    command(CloudBrowser::ID_FORWARD);
    EXPECT_EQ(browser->currentPath, "/alice/Photos") << "Forward has nothing after a new visit";
}

TEST_F(CloudBrowserGui, FavouritesOpenTheirFolderAndAFileOpensTheFolderHoldingIt)
{
    server.state().addFavoriteList(kAccount, "Work", {"/alice/Docs/Sub/deep.txt", "/alice/Photos"});
    open();
    ASSERT_EQ(browser->favoritesMenu->GetMenuItemCount(), 1u);
    wxMenuItem* work = browser->favoritesMenu->FindItemByPosition(0);
    EXPECT_EQ(work->GetItemLabelText(), "Work");
    ASSERT_NE(work->GetSubMenu(), nullptr);
    ASSERT_EQ(work->GetSubMenu()->GetMenuItemCount(), 2u);
    EXPECT_EQ(work->GetSubMenu()->FindItem(27000)->GetHelp(), "/alice/Docs/Sub/deep.txt");

    command(27000);
    EXPECT_EQ(browser->currentPath, "/alice/Docs/Sub");
    EXPECT_EQ(rows(), (std::vector<std::string>{"deep.txt"}));
    EXPECT_EQ(browser->pathText->GetValue(), "/alice/Docs/Sub");
    command(27001);
    EXPECT_EQ(browser->currentPath, "/alice/Photos");
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/alice/Docs/Sub", "/alice/Photos"}));
    command(27999); // no such favourite
    EXPECT_EQ(browser->currentPath, "/alice/Photos");
}

TEST_F(CloudBrowserGui, LogAndQueuePanesTakeEventsFromWorkerThreads)
{
    open();
    typePath("/alice/Docs");
    browser->logText->SetValue(wxEmptyString);
    const std::string name = "\xC3\xA9t\xC3\xA9 100%s.txt";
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
    worker.join();
    ASSERT_TRUE(GuiTest::runUntil([&] { return browser->logText->GetValue().Contains("OK"); }));
    EXPECT_EQ(column(browser->queueList, 0), std::vector<std::string>(10, "Failed Upload"));
    EXPECT_EQ(column(browser->queueList, 1).front(), name);
    EXPECT_TRUE(browser->logText->GetValue().utf8_string().find("Upload: " + name + " OK") != std::string::npos)
        << "the text is shown as sent, never read as a format";

    // Anything the application logs lands in the pane while the browser exists.
    wxLogMessage("a line from elsewhere");
    EXPECT_TRUE(browser->logText->GetValue().Contains("a line from elsewhere"));

    // A reload reloads the folder shown when it is handled.
    typePath("/alice/Photos");
    const std::size_t before = listings();
    server.state().putFile(kAccount, "/alice/Photos/q.jpg", "jpg");
    std::thread([&] { browser->postThreadEvent(0, ""); }).join();
    ASSERT_TRUE(GuiTest::runUntil([&] { return listings() == before + 1; }));
    GuiTest::pump();
    EXPECT_EQ(rows(), (std::vector<std::string>{"p.png", "q.jpg"}));
    GuiTest::screenshot(browser, "cloud-browser-log-and-queue");

    command(CloudBrowser::ID_CLEAR_QUEUE);
    EXPECT_EQ(browser->queueList->GetItemCount(), 0);
    CBQueueData late;
    late.op = CBQueueData::SET_STATUS;
    late.path = "/alice/Docs/" + name + "1";
    late.status = "Failed Upload";
    browser->processQueueEvent(late);
    EXPECT_EQ(browser->queueList->GetItemCount(), 0) << "a cleared row is not re-created";
    command(CloudBrowser::ID_CLEAR_LOG);
    EXPECT_TRUE(browser->logText->GetValue().empty());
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
    browser->fileList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(editState(), "00000") << "the top level allows nothing";

    typePath("/alice/Docs");
    browser->fileList->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(editState(), "11111");
    browser->fileList->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(editState(), "11110") << "two rows cannot be renamed";
}

TEST_F(CloudBrowserGui, TheEditKeysInThePathFieldActOnTheText)
{
    open();
    typePath("/alice/Docs");
    browser->fileList->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    browser->pathText->SetFocus();
    ASSERT_TRUE(GuiTest::runUntil([&] { return wxWindow::FindFocus() == browser->pathText; }));
    browser->pathText->SetSelection(6, 11); // "/Docs"
    command(CloudBrowser::ID_DELETE);
    EXPECT_EQ(browser->pathText->GetValue(), "/alice");
    browser->pathText->SetInsertionPoint(0);
    command(CloudBrowser::ID_DELETE);
    EXPECT_EQ(browser->pathText->GetValue(), "alice") << "Delete without a selection takes the next letter";
    EXPECT_TRUE(server.requests().to("/app/explorer/deletefile").empty());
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
    browser->Close();
    GuiTest::pump();
    EXPECT_FALSE(browser->IsShown());
    EXPECT_EQ(wxGetApp().m_cloudBrowser, browser);
    const std::size_t logins = server.requests().countTo("/core/loginguest");
    CloudBrowser* again = CloudBrowser::open(false);
    EXPECT_EQ(again, browser);
    EXPECT_TRUE(browser->IsShown());
    EXPECT_EQ(browser->currentPath, "/alice/Docs");
    EXPECT_TRUE(browser->logText->GetValue().Contains("kept line"));
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), logins) << "the same login";

    wxLog* pane = wxLog::GetActiveTarget();
    auto& app = wxGetApp();
    app.m_exiting = true;
    browser->Close(true);
    ASSERT_TRUE(GuiTest::runUntil([&] { return app.m_cloudBrowser == nullptr; }));
    app.m_exiting = false;
    EXPECT_NE(wxLog::GetActiveTarget(), pane) << "the application's log target is back";
}

TEST_F(CloudBrowserGui, AFailedLoginSaysSoAndANewLoginIsTakenUpOnTheNextOpening)
{
    storeLogin("wrong");
    wxTEST_DIALOG(open(), ExpectBox("Error", "Failed to Login with credentials, please relogin"));
    EXPECT_TRUE(treeLevel(browser->rootItem()).empty());
    EXPECT_EQ(browser->favoritesMenu->GetMenuItemCount(), 0u);

    storeLogin(kPassword);
    EXPECT_EQ(CloudBrowser::open(true), browser);
    EXPECT_EQ(treeLevel(browser->rootItem()).front(), "My Files");

    server.state().addAccount("bob", "pw-bob");
    server.state().putFile("bob", "/bob/Only Bob/b.txt", "b");
    typePath("/alice/Docs");
    storeLogin("pw-bob", "bob");
    CloudBrowser::open(true);
    EXPECT_EQ(browser->currentPath, "") << "the new account starts afresh";
    typePath("/bob");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Only Bob"}));
}

namespace {

// A browser whose transfer jobs wait for the cancel request (or, when told to ignore it, for the
// test), using only what a job may use: the job and a copy of the link.
class GatedBrowser : public CloudBrowser {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool sawCancel = false;
        bool released = false;
        bool ignoreCancel = false;
    };
    explicit GatedBrowser(std::shared_ptr<Gate> g) : gate(std::move(g)) {}

    ActiveThreadContext simulImpl(const ActiveThreadContext& job) override
    {
        auto shared = link;
        auto g = gate;
        {
            std::unique_lock<std::mutex> lock(g->mutex);
            ++g->started;
            g->changed.notify_all();
        }
        if (!g->ignoreCancel) {
            shared->cancelEvent.wait();
        } else {
            std::unique_lock<std::mutex> lock(g->mutex);
            g->changed.wait(lock, [&] { return g->released; });
        }
        std::lock_guard<std::mutex> lock(g->mutex);
        g->sawCancel = shared->cancelled();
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
    for (const bool ignoreCancel : {false, true}) {
        auto gate = std::make_shared<GatedBrowser::Gate>();
        gate->ignoreCancel = ignoreCancel;
        auto* window = new GatedBrowser(gate);
        window->setTransferStopLimit(std::chrono::milliseconds(ignoreCancel ? 200 : 30000));
        wxGetApp().m_cloudBrowser = window;
        ActiveThreadContext job;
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
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (ignoreCancel) {
            gate->released = true;
            gate->changed.notify_all();
        } else {
            EXPECT_TRUE(gate->sawCancel) << "the running transfer was told to stop";
        }
    }
}
