// The new folder job dialog and the remote folder selector on a real display, with a real runner
// (its job database in a temp folder) and the fake server over loopback.

#include "LoginGuiSupport.h"
#include "AppTestSupport.h"

#include "FOOfflineDB.h"
#include "FSAppRunner.h"
#include "FakeCloudServer.h"
#include "FolderJobOverlap.h"
#include "MyTreeItemData.h"
#include "RecordingUiEventSink.h"
#include "RemoteFolderLister.h"
#include "TempDir.h"
#include "UiEventSink.h"
#include "WxNewOfflineJobDialog.h"
#include "WxRemoteFolderSelector.h"
#include "WxPrompts.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <wx/choice.h>
#include <wx/treectrl.h>

#include <filesystem>
#include <fstream>

using namespace LoginGui;

namespace {

const std::string kAccount = "alice";
const std::string kPassword = "s3cret-Pa55";
// Shared by every selector the tests build, so only caption, system menu, close box and resize
// border are set, with no minimize or maximize box.
const long kSelectorStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

// The child of `parent` with that label, or an invalid id.
wxTreeItemId childNamed(wxTreeCtrl* tree, const wxTreeItemId& parent, const std::string& label)
{
    // The cookie holds the iteration state of wxTreeCtrl; the same one must go to GetFirstChild
    // and every later GetNextChild.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
         child = tree->GetNextChild(parent, cookie))
        if (tree->GetItemText(child).utf8_string() == label)
            return child;
    // A default wxTreeItemId is invalid, so callers test IsOk(). It comes back when the parent has
    // no children or none matches; on duplicate labels the first in tree order wins.
    return {};
}

// Labels of the direct children in tree order. In the selector a folder's children appear only
// once it has been expanded, so an empty result can mean "not listed yet" as well as "empty".
std::vector<std::string> childLabels(wxTreeCtrl* tree, const wxTreeItemId& parent)
{
    std::vector<std::string> labels;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
         child = tree->GetNextChild(parent, cookie))
        labels.push_back(tree->GetItemText(child).utf8_string());
    return labels;
}

// Walks the labels from the top, expanding each folder on the way; the item of the last one.
wxTreeItemId open(wxTreeCtrl* tree, const std::vector<std::string>& labels)
{
    // The walk starts at the root item, whose children are the top level, such as "My Files".
    wxTreeItemId item = tree->GetRootItem();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A missing label stops the walk with an invalid id, so ExpectSelector's check fails
        // rather than selecting some other folder.
        item = childNamed(tree, item, labels[i]);
        if (!item.IsOk())
            return item;
        // Only the folders on the way are expanded, and in the selector each expansion lists that
        // folder. For {"My Files", "Documents", "Work"}, "My Files" and "Documents" are expanded
        // and the "Work" item is returned unexpanded.
        if (i + 1 < labels.size())
            tree->Expand(item);
    }
    return item;
}

// The selector as its opener shows it: a folder is walked to and chosen (nothing named: "Select"
// without a choice; closed: the close box), with a screenshot when named.
class ExpectSelector : public wxExpectModalBase<WxRemoteFolderSelector, ExpectSelector> {
public:
    // Empty labels and closed false press Select with nothing chosen. closed true answers as the
    // close box would. A non-empty shot takes a screenshot before Select.
    explicit ExpectSelector(std::vector<std::string> labels, bool closed = false, std::string shot = {})
        : m_labels(std::move(labels)), m_closed(closed), m_shot(std::move(shot))
    {
    }
    // Done while the selector is open, before it is answered.
    std::function<void()> meanwhile;

protected:
    // Called by wxTEST_DIALOG in place of the selector's modal loop; what it returns becomes the
    // opener's ShowModal result. It checks title and id, runs meanwhile, then cancels or selects
    // and presses Select.
    int OnInvoked(WxRemoteFolderSelector* selector) const override
    {
        EXPECT_EQ(selector->GetTitle().utf8_string(), "Select Remote Folder");
        // The dialog is expected to open its selector with the same id that makeSelector uses.
        EXPECT_EQ(selector->GetId(), 21402);
        // Runs before any choice is made, so the state it changes (such as beginning the exit) is
        // what the dialog finds when the selector returns.
        if (meanwhile)
            meanwhile();
        // The tree is left untouched and Cancel is returned, as the close box gives.
        if (m_closed)
            return wxID_CANCEL;
        if (!m_labels.empty()) {
            const wxTreeItemId item = open(selector->tree(), m_labels);
            EXPECT_TRUE(item.IsOk());
            if (item.IsOk())
                selector->tree()->SelectItem(item);
        }
        // Under the test hook the modal loop never shows the window, so it is shown just for the
        // screenshot and hidden again.
        if (!m_shot.empty()) {
            selector->Show();
            GuiTest::screenshot(selector, m_shot);
            selector->Hide();
        }
        // The Select button sets the return code itself: 0 without a selection, wxID_OK with one
        // (both checked in SelectWithoutAChoiceGivesZeroAndAFailedListingStaysEmpty). That code is
        // passed on unchanged.
        click(selector, WxRemoteFolderSelector::kSelectButtonId);
        return selector->GetReturnCode();
    }

private:
    std::vector<std::string> m_labels;
    bool m_closed;
    std::string m_shot;
};

// The toolkit's prompts, but with the folder chooser answered from the test: the native chooser
// gives no path it was not shown with. The boxes stay real.
class ScriptedFolderPrompts : public Ombrix::WxPrompts {
public:
    // Besides answering, it checks that the dialog asks with this title, no start folder and no
    // parent.
    std::optional<std::string> chooseFolder(const std::string& title, const std::string& start,
                                            wxWindow* parent) override
    {
        EXPECT_EQ(title, "Choose Folder Location");
        EXPECT_EQ(start, "");
        EXPECT_EQ(parent, nullptr);
        const std::string folder = next;
        // Clearing makes each scripted answer single-use: a second call without setting next again
        // returns nullopt, the cancelled answer.
        next.clear();
        if (folder.empty())
            return std::nullopt;
        return folder;
    }
    std::string next; // empty: cancelled
};

// Installs it for one test.
struct FolderPromptsScope {
    // The destructor installs a fresh WxPrompts, not whatever was installed before, so tests rely
    // on the plain prompts being the default.
    FolderPromptsScope() { Ombrix::DesktopPrompts::install(prompts); }
    ~FolderPromptsScope() { Ombrix::DesktopPrompts::install(std::make_shared<Ombrix::WxPrompts>()); }
    std::shared_ptr<ScriptedFolderPrompts> prompts = std::make_shared<ScriptedFolderPrompts>();
};

} // namespace

// Each test gets a temp folder, a fake server holding one account and a fixed folder tree, a
// runner adopted by the app, and a sink that records UI events.
class FolderJobDialogsGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed first, so the events raised while dialogs run are recorded and can be counted,
        // such as the session-expired event.
        Ombrix::Sync::UiEventSink::install(events);
        server.state().addAccount(kAccount, kPassword);
        // Under "My Files" this gives "Documents" and "Empty", and under "Documents" gives
        // "Archive" and "Work". The files put next are there to show the selector lists folders
        // only.
        for (const char* folder : {"/alice/Documents", "/alice/Documents/Work", "/alice/Documents/Archive",
                                   "/alice/Documents/Work/Plans", "/alice/Empty"})
            server.state().makeFolder(kAccount, folder);
        server.state().putFile(kAccount, "/alice/Documents/notes.txt", "notes");
        server.state().putFile(kAccount, "/alice/Documents/Work/todo.txt", "todo");

        Ombrix::Sync::FSAppRunner::Options options;
        options.configFilePath = dir / "syncclientconfig.xml";
        // The scheduler looks for due jobs after a few short waits instead of a minute.
        options.schedulerOptions.idleWait = std::chrono::milliseconds(10);
        // The third path is the local sync folder. A server folder chosen in the new job dialog
        // gets a local path under it, such as dir / "Sync/Work".
        auto runner = std::make_unique<Ombrix::Sync::FSAppRunner>("/usr/bin", dir / "data", dir / "Sync",
                                                                  "information", options);
        // Written to the runner's sync database before the app adopts the runner, so the value is
        // already stored when the app takes it over.
        runner->getSyncDB()->setConfigValue("config", "disablemyfiles", "1");
        wxGetApp().adoptRunner(std::move(runner));
        // The local folder the job stored by LocalChoicesAreCheckedAndCancelsChangeNothing points
        // at; it is made for every test.
        std::filesystem::create_directories(dir / "Local/Music");
    }
    void TearDown() override
    {
        AppTest::releaseApp();
    }

    Ombrix::Sync::FSAppRunner& runner() { return *wxGetApp().runner(); }
    // Writes the login into the first settings record. Mode "1" stores the secret as a device
    // code, any other mode as a password.
    void storeLogin(const std::string& secret, const std::string& mode = "0")
    {
        RecordList settings = runner().getSettings();
        (*settings.front())["url"] = server.baseUrl();
        (*settings.front())["profile"] = kAccount;
        (*settings.front())["loginmode"] = mode;
        (*settings.front())[mode == "1" ? "devauthcode" : "password"] = secret;
        runner().setSettings(settings);
    }
    // Reads every job record from the runner's offline database, which shows what the dialogs
    // really stored.
    Ombrix::Sync::FOOfflineDB::JobList jobs()
    {
        Ombrix::Sync::FOOfflineDB::JobList all;
        runner().getOfflineDB()->getAllFOJobRecord(all);
        return all;
    }
    // Building a selector already logs in and lists the top level. So a listing is counted and any
    // error box appears during construction, which is why some tests wrap this call in
    // wxTEST_DIALOG.
    WxRemoteFolderSelector* makeSelector()
    {
        return new WxRemoteFolderSelector(nullptr, 21402, "Select Remote Folder", wxDefaultPosition, wxSize(600, 400),
                                          kSelectorStyle);
    }
    WxNewOfflineJobDialog* makeDialog()
    {
        return new WxNewOfflineJobDialog(nullptr, 29500, "New Offline Folder", wxDefaultPosition, wxSize(600, 400),
                                         wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    }
    // The count of listing requests the fake server has seen. Tests compare it with a value taken
    // earlier, since setup and login add requests of their own.
    std::size_t listings() { return server.requests().countTo("/core/getfilelist"); }

    TestSupport::TempDir dir;
    FakeCloudServer server;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events =
        std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
};

TEST_F(FolderJobDialogsGui, TheSelectorWalksTheServersTreeLazily)
{
    storeLogin(kPassword);
    const std::size_t before = listings();
    WxRemoteFolderSelector* selector = makeSelector();
    wxTreeCtrl* tree = selector->tree();
    // Construction lists only the top level. Each later check adds one listing per newly expanded
    // folder: "My Files", then "Documents", then "Empty".
    EXPECT_EQ(listings(), before + 1) << "only the top level is listed at first";
    EXPECT_EQ(childLabels(tree, tree->GetRootItem()).front(), "My Files");

    const wxTreeItemId myFiles = childNamed(tree, tree->GetRootItem(), "My Files");
    // The expand button shows before the folder is listed, even though it holds no items yet.
    EXPECT_TRUE(tree->ItemHasChildren(myFiles)) << "an expand button before its content is known";
    EXPECT_EQ(tree->GetChildrenCount(myFiles, false), 0u);
    tree->Expand(myFiles);
    EXPECT_EQ(listings(), before + 2);
    EXPECT_EQ(childLabels(tree, myFiles), (std::vector<std::string>{"Documents", "Empty"}));
    const wxTreeItemId documents = childNamed(tree, myFiles, "Documents");
    tree->Expand(documents);
    EXPECT_EQ(childLabels(tree, documents), (std::vector<std::string>{"Archive", "Work"})) << "folders only";

    tree->Collapse(myFiles);
    tree->Expand(myFiles);
    // Collapsing and expanding "My Files" again sends no request, so the count stays at three.
    EXPECT_EQ(listings(), before + 3) << "a folder is listed once";
    const wxTreeItemId empty = childNamed(tree, myFiles, "Empty");
    tree->Expand(empty);
    tree->Collapse(empty);
    tree->Expand(empty);
    // "Empty" is listed once, even though the listing gave it no children.
    EXPECT_EQ(listings(), before + 4);
    EXPECT_EQ(tree->GetChildrenCount(empty, false), 0u);

    tree->SelectItem(childNamed(tree, documents, "Work"));
    selector->Show();
    GuiTest::screenshot(selector, "remote-folder-selector");
    EXPECT_EQ(selector->getSelectedPath(), "/alice/Documents/Work");
    tree->SelectItem(myFiles);
    // Selecting the top item yields the account's home path on the server.
    EXPECT_EQ(selector->getSelectedPath(), "/alice") << "the server's path, not the display name";
    selector->Destroy();
}

TEST_F(FolderJobDialogsGui, SelectWithoutAChoiceGivesZeroAndAFailedListingStaysEmpty)
{
    storeLogin(kPassword);
    WxRemoteFolderSelector* selector = makeSelector();
    click(selector, WxRemoteFolderSelector::kSelectButtonId);
    // Pressing Select with no selection ends with 0, not wxID_OK, and leaves the path empty.
    EXPECT_EQ(selector->GetReturnCode(), 0);
    EXPECT_EQ(selector->getSelectedPath(), "");

    wxTreeCtrl* tree = selector->tree();
    const wxTreeItemId myFiles = childNamed(tree, tree->GetRootItem(), "My Files");
    // From now on every listing gets a 500 reply.
    server.faults().add("/core/getfilelist", FakeFault::reply(500, "down", "text/plain"));
    const std::size_t before = listings();
    tree->Expand(myFiles);
    tree->Collapse(myFiles);
    tree->Expand(myFiles);
    // The failed listing still marks the folder loaded, so expanding it again does not retry.
    EXPECT_EQ(listings(), before + 1) << "a failed folder counts as loaded";
    EXPECT_EQ(tree->GetChildrenCount(myFiles, false), 0u);
    tree->SelectItem(myFiles);
    click(selector, WxRemoteFolderSelector::kSelectButtonId);
    // A selection ends with wxID_OK even when its listing failed.
    EXPECT_EQ(selector->GetReturnCode(), wxID_OK);
    selector->Destroy();
}

TEST_F(FolderJobDialogsGui, TheSelectorsLoginFailuresAreToldAndLeaveAnEmptyTree)
{
    storeLogin("wrong");
    WxRemoteFolderSelector* selector = nullptr;
    // The error box appears while the constructor logs in, so the construction itself runs inside
    // wxTEST_DIALOG.
    wxTEST_DIALOG(selector = makeSelector(), ExpectBox("Error", Ombrix::Sync::RemoteFolderLister::LOGIN_REFUSED));
    EXPECT_EQ(selector->tree()->GetChildrenCount(selector->tree()->GetRootItem(), false), 0u);
    selector->Destroy();

    server.state().addDeviceCode(kAccount, "DEV-OLD");
    server.state().expireDeviceCode(kAccount, "DEV-OLD");
    storeLogin("DEV-OLD", "1");
    wxTEST_DIALOG(selector = makeSelector(),
                  ExpectBox("Error", Ombrix::Sync::RemoteFolderLister::SESSION_EXPIRED));
    // An expired device code also raises one event asking for the code-timeout dialog, besides the
    // box.
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), 1u);
    EXPECT_EQ(selector->tree()->GetChildrenCount(selector->tree()->GetRootItem(), false), 0u);
    selector->Destroy();

    server.faults().add("/core/loginguest", FakeFault::drop());
    // The dropped connection gives no box. It runs outside wxTEST_DIALOG, where any box would fail
    // the test.
    selector = makeSelector(); // no answer: no box (an unexpected one fails the test)
    EXPECT_EQ(selector->tree()->GetChildrenCount(selector->tree()->GetRootItem(), false), 0u);
    selector->Destroy();
}

TEST_F(FolderJobDialogsGui, TheDialogStartsWithAddDisabledAndItsChoices)
{
    WxNewOfflineJobDialog* dialog = makeDialog();
    EXPECT_EQ(dialog->GetTitle(), "Add new Offline Folder") << "the caption is not used";
    EXPECT_FALSE(dialog->FindWindow(wxID_OK)->IsEnabled());
    EXPECT_EQ(dialog->FindWindow(wxID_OK)->GetLabel(), "Add Folder");
    EXPECT_FALSE(dialog->FindWindow(WxNewOfflineJobDialog::kRemotePathId)->IsEnabled());
    EXPECT_FALSE(dialog->FindWindow(WxNewOfflineJobDialog::kLocalPathId)->IsEnabled());
    auto* schedule = dynamic_cast<wxChoice*>(dialog->FindWindow(WxNewOfflineJobDialog::kScheduleId));
    auto* mode = dynamic_cast<wxChoice*>(dialog->FindWindow(WxNewOfflineJobDialog::kModeId));
    ASSERT_TRUE(schedule && mode);
    // Seven schedules with "Manual" selected, and three modes with "Sync" selected.
    EXPECT_EQ(schedule->GetCount(), 7u);
    EXPECT_EQ(schedule->GetStringSelection(), "Manual");
    EXPECT_EQ(mode->GetCount(), 3u);
    EXPECT_EQ(mode->GetStringSelection(), "Sync");
    // The dialog is sized to fit its content, and that size is also its minimum.
    EXPECT_EQ(dialog->GetMinSize(), dialog->GetSize()) << "fitted, and that is its minimum";
    dialog->Show();
    GuiTest::screenshot(dialog, "new-offline-job-dialog");
    dialog->Destroy();
}

TEST_F(FolderJobDialogsGui, AJobAddedThroughTheDialogReachesTheDatabaseAndTheScheduler)
{
    storeLogin(kPassword);
    WxNewOfflineJobDialog* dialog = makeDialog();
    // Choosing "Work" in the selector fills the server path, derives the local path from the
    // runner's sync folder plus the folder's last name (dir / "Sync" + "Work"), and enables Add.
    wxTEST_DIALOG(click(dialog, WxNewOfflineJobDialog::kRemoteSelectId),
                  ExpectSelector({"My Files", "Documents", "Work"}, false, "remote-folder-selector-choice"));
    EXPECT_EQ(text(dialog, WxNewOfflineJobDialog::kRemotePathId), "/alice/Documents/Work");
    EXPECT_EQ(text(dialog, WxNewOfflineJobDialog::kLocalPathId), dir / "Sync/Work");
    EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());

    // Schedule entry 1 is stored as "30m" and mode entry 2 as sync type 2, as the checks below
    // show.
    dynamic_cast<wxChoice*>(dialog->FindWindow(WxNewOfflineJobDialog::kScheduleId))->SetSelection(1);
    dynamic_cast<wxChoice*>(dialog->FindWindow(WxNewOfflineJobDialog::kModeId))->SetSelection(2);
    dialog->Show();
    GuiTest::screenshot(dialog, "new-offline-job-dialog-filled");
    click(dialog, wxID_OK);
    EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
    dialog->Destroy();

    const auto stored = jobs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->localLinkPath, dir / "Sync/Work");
    EXPECT_EQ(stored[0]->remotePath, "/alice/Documents/Work");
    EXPECT_EQ(stored[0]->schedule, "30m");
    EXPECT_EQ(stored[0]->syncType, 2);
    EXPECT_TRUE(runner().isOfflineManagerRunning());
    // The restarted scheduler found the job due (never run) and copied the server folder down.
    const std::string todo = dir / "Sync/Work/todo.txt";
    // runUntil keeps the event loop running for up to 20 s. The short idleWait from SetUp lets the
    // scheduler pick up the new job quickly.
    EXPECT_TRUE(GuiTest::runUntil([&] { return std::filesystem::exists(todo); }, std::chrono::seconds(20)));
    std::ifstream in(todo);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "todo");
}

TEST_F(FolderJobDialogsGui, LocalChoicesAreCheckedAndCancelsChangeNothing)
{
    Ombrix::Sync::FOOfflineJobData job;
    job.localLinkPath = dir / "Local/Music";
    job.remotePath = "/alice/Music";
    job.schedule = "manual";
    // Stored straight into the database, so the dialog's overlap checks have a job to compare
    // with.
    ASSERT_TRUE(runner().getOfflineDB()->FOAddJobRecord(job));
    FolderPromptsScope chooser;
    WxNewOfflineJobDialog* dialog = makeDialog();

    chooser.prompts->next = dir / "Local/Music";
    wxTEST_DIALOG(click(dialog, WxNewOfflineJobDialog::kLocalSelectId),
                  ExpectBox("Error", Ombrix::Sync::FolderJobOverlap::SAME_JOB));
    chooser.prompts->next = dir / "Local";
    wxTEST_DIALOG(click(dialog, WxNewOfflineJobDialog::kLocalSelectId),
                  ExpectBox("Error", Ombrix::Sync::FolderJobOverlap::NEAR_JOB));
    // After a refusal the local field stays empty.
    EXPECT_EQ(text(dialog, WxNewOfflineJobDialog::kLocalPathId), "");
    std::filesystem::create_directories(dir / "Local/Music2");
    chooser.prompts->next = dir / "Local/Music2";
    click(dialog, WxNewOfflineJobDialog::kLocalSelectId);
    EXPECT_EQ(text(dialog, WxNewOfflineJobDialog::kLocalPathId), dir / "Local/Music2");
    // A local folder alone does not enable Add.
    EXPECT_FALSE(dialog->FindWindow(wxID_OK)->IsEnabled()) << "the server folder is still missing";

    // next was cleared by the previous call, so the chooser returns nullopt, and the field keeps
    // Local/Music2.
    click(dialog, WxNewOfflineJobDialog::kLocalSelectId); // cancelled
    wxTEST_DIALOG(click(dialog, WxNewOfflineJobDialog::kRemoteSelectId), ExpectSelector({}, true));
    EXPECT_EQ(text(dialog, WxNewOfflineJobDialog::kLocalPathId), dir / "Local/Music2");
    EXPECT_EQ(text(dialog, WxNewOfflineJobDialog::kRemotePathId), "");
    EXPECT_EQ(dialog->localPath(), dir / "Local/Music2");
    dialog->Destroy();
    // Only the job stored directly is there; the dialog stored nothing.
    EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(FolderJobDialogsGui, AChoiceMadeWhileTheExitBeganIsDropped)
{
    storeLogin(kPassword);
    WxNewOfflineJobDialog* dialog = makeDialog();
    ExpectSelector choice({"My Files", "Documents", "Work"});
    // The exit flag is set while the selector is still open, so "Work" is chosen only after the
    // exit has begun.
    choice.meanwhile = [] { wxGetApp().m_exiting = true; };
    wxTEST_DIALOG(click(dialog, WxNewOfflineJobDialog::kRemoteSelectId), choice);
    // The app is shared by all tests in the process, so the flag is reset before the checks to
    // keep it from reaching later code.
    wxGetApp().m_exiting = false;
    EXPECT_EQ(dialog->remotePath(), "");
    EXPECT_EQ(dialog->localPath(), "");
    dialog->Destroy();
}
