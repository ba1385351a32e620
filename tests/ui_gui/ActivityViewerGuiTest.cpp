// The activity viewer and the conflict dialog on a real display, over the runner's real
// databases in a temp folder and real files in its sync folder.

#include "GuiTest.h"
#include "AppTestSupport.h"

#include "ActivityRows.h"
#include "ActivityViewer.h"
#include "FOOfflineDB.h"
#include "FSAppRunner.h"
#include "FSAppRunnerDesktop.h"
#include "FSSyncDB.h"
#include "TempDir.h"
#include "WxDesktopShell.h"
#include "WxResolveConflictDialog.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include <DesktopOpener.h>

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

using namespace Ombrix::Sync;
using TestSupport::TempDir;

namespace {

// The real runner as the desktop sees it, with its job scheduler taken as present (the workers
// themselves stay down: these tests are about the lists).
class JobsShownRunner : public FSAppRunnerDesktop {
public:
    using FSAppRunnerDesktop::FSAppRunnerDesktop;
    // Reporting the scheduler as running is what lets the job database's rows into the list.
    bool isOfflineManagerRunning() const override { return true; }
};

// second goes to activityDate, so a larger value makes a later time. The lists show newer rows
// first.
FSActivityPtr activity(int type, int second, const std::string& path, const std::string& message,
                       const std::string& who)
{
    return std::make_shared<FSActivity>(0, 2, type, message, path, TestSupport::activityDate(second), who);
}

// Collects one column's text as UTF-8, in the order the list currently shows its rows.
std::vector<std::string> column(wxListCtrl* list, int col)
{
    std::vector<std::string> out;
    for (long i = 0; i < list->GetItemCount(); ++i)
        out.push_back(list->GetItemText(i, col).utf8_string());
    return out;
}

// Sends a list event straight to the list's handler. Column clicks pass item -1 together with the
// column.
void listEvent(wxListCtrl* list, wxEventType type, long item, int col = -1)
{
    wxListEvent event(type, list->GetId());
    event.SetEventObject(list);
    event.m_itemIndex = item;
    event.m_col = col;
    list->GetEventHandler()->ProcessEvent(event);
}

// A radio button is checked before its event, so the handler reads the new choice from the control
// as well as from the event's int.
void command(wxWindow* window, wxEventType type)
{
    wxCommandEvent event(type, window->GetId());
    event.SetEventObject(window);
    if (auto* radio = dynamic_cast<wxRadioButton*>(window)) {
        radio->SetValue(true);
        event.SetInt(1);
    }
    window->GetEventHandler()->ProcessEvent(event);
}

// The conflict dialog: its first look is photographed and checked, then the test's steps run
// on it; it ends with what its Resolve left (OK) or Cancel.
class ExpectConflictDialog : public wxExpectModalBase<WxResolveConflictDialog, ExpectConflictDialog> {
public:
    explicit ExpectConflictDialog(std::function<void(WxResolveConflictDialog*)> steps, std::string shot = "")
        : m_steps(std::move(steps)), m_shot(std::move(shot))
    {
    }

protected:
    // Returns Cancel when a control is missing so the steps never touch a null pointer. The
    // screenshot needs the dialog shown, so it is hidden again before the steps. The result is OK
    // only if the steps ended the dialog with OK.
    int OnInvoked(WxResolveConflictDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetTitle(), "Resolve Sync Conflict");
        auto* resolve = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK));
        auto* local = dynamic_cast<wxRadioButton*>(dialog->FindWindow(WxResolveConflictDialog::ID_LOCAL));
        auto* server = dynamic_cast<wxRadioButton*>(dialog->FindWindow(WxResolveConflictDialog::ID_SERVER));
        EXPECT_TRUE(resolve && local && server);
        if (!resolve || !local || !server)
            return wxID_CANCEL;
        EXPECT_FALSE(resolve->IsEnabled()) << "nothing is chosen for the user";
        EXPECT_FALSE(local->GetValue());
        EXPECT_FALSE(server->GetValue());
        if (!m_shot.empty()) {
            dialog->Show();
            GuiTest::screenshot(dialog, m_shot);
            dialog->Hide();
        }
        m_steps(dialog);
        return dialog->GetReturnCode() == wxID_OK ? wxID_OK : wxID_CANCEL;
    }

private:
    std::function<void(WxResolveConflictDialog*)> m_steps;
    std::string m_shot;
};

// A question box with this text, answered as given.
class ExpectQuestion : public wxExpectModalBase<wxMessageDialog, ExpectQuestion> {
public:
    ExpectQuestion(std::string text, int answer) : m_text(std::move(text)), m_answer(answer) {}

protected:
    // Checks the question's text and gives the answer chosen by the test.
    int OnInvoked(wxMessageDialog* box) const override
    {
        EXPECT_EQ(box->GetMessage().utf8_string(), m_text);
        return m_answer;
    }

private:
    std::string m_text;
    int m_answer;
};

class ActivityViewerGui : public ::testing::Test {
protected:
    // The opener is installed first so that folders opened by the viewer are recorded. The runner
    // keeps its config, data and sync folder inside the temp folder.
    void SetUp() override
    {
        Ombrix::DesktopOpener::install(opener);
        FSAppRunner::Options options;
        options.configFilePath = dir / "syncclientconfig.xml";
        runner = std::make_unique<FSAppRunner>("/usr/bin", dir / "data", dir / "Sync", "information", options);
        desktop = std::make_unique<JobsShownRunner>(*runner);
        sync = runner->getSyncFolder();
    }
    // The viewer is destroyed and the queue pumped while the desktop still exists, because the
    // viewer reaches it through the getter. The desktop is released before the runner because it
    // was built from it.
    void TearDown() override
    {
        if (viewer)
            viewer->Destroy();
        GuiTest::pump();
        desktop.reset();
        runner.reset();
        Ombrix::DesktopOpener::install(nullptr);
        AppTest::silenceLogs();
    }

    // The getter returns the desktop when it is called, not when the viewer is built. Mode -1
    // lists all activity and mode -2 the errors, as the titles in the tests show.
    ActivityViewer* open(int mode)
    {
        viewer = new ActivityViewer(mode, nullptr, 30001, "Recent Sync Activity", wxDefaultPosition, wxSize(600, 400),
                                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, [this] { return desktop.get(); });
        return viewer;
    }
    // The modification time is a fixed base plus age seconds, so a larger age marks a newer copy.
    void put(const std::string& rel, const std::string& content, int age)
    {
        TestSupport::writeFile(sync + "/" + rel, content);
        Poco::File(sync + "/" + rel).setLastModified(Poco::Timestamp::fromEpochTime(1700000000 + age));
    }

    TempDir dir;
    std::unique_ptr<FSAppRunner> runner;
    std::unique_ptr<JobsShownRunner> desktop;
    std::string sync;
    std::shared_ptr<Ombrix::RecordingOpener> opener = std::make_shared<Ombrix::RecordingOpener>();
    ActivityViewer* viewer = nullptr;
};

} // namespace

TEST_F(ActivityViewerGui, ListsBothDatabasesAndHeaderClicksFlipTheOrder)
{
    TestSupport::writeFile(sync + "/My Files/Reports/q1.ods", "x");
    auto& syncDB = *runner->getSyncDB();
    auto& jobDB = *runner->getOfflineDB();
    syncDB.activityAdd(activity(FSActivity::UPLOAD, 30, "My Files/Reports/q1.ods", "Uploaded q1.ods (12 KB)", "Local File"));
    syncDB.activityAdd(activity(FSActivity::DOWNLOAD, 50, "My Files/b\xC3\xBC" "cher.txt", "Downloaded", "laptop"));
    syncDB.activityAdd(activity(FSActivity::ERROR, 60, "My Files/x", "Failed", ""));
    // A job path inside the sync folder is shown relative to it, while one outside is shown as is.
    jobDB.activityAdd(activity(FSActivity::DELETE, 40, sync + "/Backups/old.txt", "Removed old.txt", "Didar Edaz"));
    jobDB.activityAdd(activity(9, 10, "/srv/elsewhere/new.txt", "Copied", "Didar Edaz"));

    ActivityViewer* v = open(-1);
    wxListCtrl* list = v->list();
    EXPECT_EQ(v->GetTitle(), "Recent Sync Activity");
    // Newest first: seconds 50, 40, 30, 10. The error row at 60 is not in this list, and type 9
    // shows as Download.
    EXPECT_EQ(column(list, 1), (std::vector<std::string>{"Download", "Delete", "Upload", "Download"}));
    EXPECT_EQ(column(list, 2), (std::vector<std::string>{"laptop", "Didar Edaz", "Local File", "Didar Edaz"}));
    EXPECT_EQ(column(list, 4), (std::vector<std::string>{"My Files/b\xC3\xBC" "cher.txt", "Backups/old.txt",
                                                         "My Files/Reports/q1.ods", "/srv/elsewhere/new.txt"}));
    v->Show();
    GuiTest::screenshot(v, "activity-viewer");

    // The first sort direction is not fixed, so either order passes; only the flip on the next
    // click is required.
    listEvent(list, wxEVT_LIST_COL_CLICK, -1, 4);
    const std::vector<std::string> first = column(list, 4);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()) || std::is_sorted(first.rbegin(), first.rend()));
    const bool ascending = std::is_sorted(first.begin(), first.end());
    listEvent(list, wxEVT_LIST_COL_CLICK, -1, 3);
    const std::vector<std::string> second = column(list, 3);
    if (ascending)
        EXPECT_TRUE(std::is_sorted(second.rbegin(), second.rend())) << "the next click, on any column, turns round";
    else
        EXPECT_TRUE(std::is_sorted(second.begin(), second.end())) << "the next click, on any column, turns round";

    // The row that the list shows is the row the handlers act on, whatever the order.
    long upload = -1;
    // The upload row is found again by its type because sorting moved it.
    for (long i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemText(i, 1) == "Upload")
            upload = i;
    listEvent(list, wxEVT_LIST_ITEM_SELECTED, upload);
    EXPECT_EQ(v->details()->GetValue().utf8_string(),
              "Path: My Files/Reports/q1.ods\r\nMessage: Uploaded q1.ods (12 KB)");
    listEvent(list, wxEVT_LIST_ITEM_ACTIVATED, upload);
    // Activating a row opens its containing folder inside the sync folder.
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{sync + "/My Files/Reports"}));

    // Sorting again moves the selection with the row whose details are shown.
    listEvent(list, wxEVT_LIST_COL_CLICK, -1, 2);
    // The column-2 sort above must keep the upload row selected.
    const long selected = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    ASSERT_NE(selected, -1) << "the row of the details stays selected";
    EXPECT_EQ(list->GetItemText(selected, 1), "Upload");
    EXPECT_EQ(v->details()->GetValue().utf8_string(),
              "Path: My Files/Reports/q1.ods\r\nMessage: Uploaded q1.ods (12 KB)");
}

TEST_F(ActivityViewerGui, ResolvingAConflictRowTakesTheNewestCopyAndDropsTheRow)
{
    put("My Files/plan.txt", "mine", 0);
    put("My Files/plan(Conflict_laptop_2024-01-01-10-00-00).txt", "older", 10);
    put("My Files/plan(Conflict_desk_2024-01-02-10-00-00).txt", "newer", 20);
    // myplan is a different file whose name shares the conflict marker; it must survive. The ages
    // make the desk copy the newest.
    put("My Files/myplan(Conflict_desk_2024-01-02-10-00-00).txt", "unrelated", 30);
    auto& syncDB = *runner->getSyncDB();
    syncDB.activityAdd(activity(FSActivity::CONFLICT, 50, "My Files/plan.txt", "My Files/plan.txt (4 B)", "laptop"));
    syncDB.activityAdd(activity(FSActivity::SKIP, 40, "My Files/~lock", "Skipped", ""));

    ActivityViewer* v = open(-2);
    wxListCtrl* list = v->list();
    EXPECT_EQ(v->GetTitle(), "Recent Errors");
    ASSERT_EQ(column(list, 1), (std::vector<std::string>{"Conflict", "Skip"}));
    listEvent(list, wxEVT_LIST_ITEM_SELECTED, 0);
    EXPECT_EQ(v->details()->GetValue().utf8_string(), "Path: My Files/plan.txt\r\nMessage: My Files/plan.txt (4 B)");

    // Cancelled: everything stays.
    wxTEST_DIALOG(listEvent(list, wxEVT_LIST_ITEM_ACTIVATED, 0),
                  ExpectConflictDialog([](WxResolveConflictDialog*) {}, "conflict-dialog"));
    // Cancel leaves both rows in place.
    EXPECT_EQ(list->GetItemCount(), 2);

    // The local choice answered No stays open with every copy in place.
    wxTEST_DIALOG(listEvent(list, wxEVT_LIST_ITEM_ACTIVATED, 0),
                  ExpectConflictDialog([](WxResolveConflictDialog* dialog) {
                      command(dialog->FindWindow(WxResolveConflictDialog::ID_LOCAL), wxEVT_RADIOBUTTON);
                      // Choosing a side is what enables Resolve.
                      EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
                      command(dialog->FindWindow(wxID_OK), wxEVT_BUTTON);
                  }),
                  ExpectQuestion("Resolve conflict using your local file ", wxID_NO));
    // Answering No leaves both rows and all four files.
    EXPECT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(TestSupport::listFolder(sync + "/My Files").size(), 4u);

    wxTEST_DIALOG(listEvent(list, wxEVT_LIST_ITEM_ACTIVATED, 0),
                  ExpectConflictDialog([this](WxResolveConflictDialog* dialog) {
                      EXPECT_EQ(dialog->filePath(), sync + "/My Files/plan.txt");
                      command(dialog->FindWindow(WxResolveConflictDialog::ID_OPEN_LOCATION), wxEVT_BUTTON);
                      command(dialog->FindWindow(WxResolveConflictDialog::ID_SERVER), wxEVT_RADIOBUTTON);
                      command(dialog->FindWindow(wxID_OK), wxEVT_BUTTON);
                  }),
                  ExpectQuestion("Resolve conflict using the file " + sync +
                                     "/My Files/plan(Conflict_desk_2024-01-02-10-00-00).txt",
                                 wxID_YES));
    // The newest copy replaced plan.txt and both of its conflict copies are gone, while myplan is
    // untouched.
    EXPECT_EQ(TestSupport::readFile(sync + "/My Files/plan.txt"), "newer");
    EXPECT_EQ(TestSupport::listFolder(sync + "/My Files"),
              (std::vector<std::string>{"myplan(Conflict_desk_2024-01-02-10-00-00).txt", "plan.txt"}));
    // The list is reloaded from the database, so the resolved row, its details and the selection
    // all go away.
    EXPECT_EQ(column(list, 1), (std::vector<std::string>{"Skip"})) << "the list is loaded again";
    EXPECT_EQ(v->details()->GetValue(), "") << "the details of the resolved row go with it";
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), -1);
    std::vector<FSActivityPtr> left;
    syncDB.activityCollectionGet(left, FSActivity::CONFLICT);
    EXPECT_TRUE(left.empty()) << "the row is gone from the database";
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{sync + "/My Files"}));
}

// The tray's "View Errors and Conflicts" opens a viewer of the errors over the settings dialog,
// with the rows of the application's runner (its sync worker is not running).
TEST(ActivityViewerTrayGui, TrayEntryOpensTheErrorList)
{
    TempDir dir;
    FSAppRunner::Options options;
    options.configFilePath = dir / "syncclientconfig.xml";
    auto runner = std::make_unique<FSAppRunner>("/usr/bin", dir / "data", dir / "Sync", "information", options);
    // Of the two rows only the upload error belongs in the error list, where it shows as Error.
    runner->getSyncDB()->activityAdd(activity(FSActivity::UPLOAD_ERROR, 5, "My Files/big.iso", "File Upload Failed", ""));
    runner->getSyncDB()->activityAdd(activity(FSActivity::UPLOAD, 6, "My Files/ok.txt", "Uploaded", ""));
    auto& app = wxGetApp();
    // The runner moves into the application, which the tray's viewer then reads.
    app.adoptRunner(std::move(runner));
    auto* dialog = new WxSettingsDialog("Ombrix Sync");
    // Set so that the viewer opens over this dialog as its parent.
    app.m_settingsDialog = dialog;

    class ExpectViewer : public wxExpectModalBase<ActivityViewer, ExpectViewer> {
    protected:
        int OnInvoked(ActivityViewer* viewer) const override
        {
            EXPECT_EQ(viewer->GetTitle(), "Recent Errors");
            EXPECT_EQ(viewer->GetParent(), wxGetApp().m_settingsDialog);
            EXPECT_EQ(column(viewer->list(), 1), (std::vector<std::string>{"Error"}));
            EXPECT_EQ(column(viewer->list(), 4), (std::vector<std::string>{"My Files/big.iso"}));
            return wxID_CANCEL;
        }
    };
    wxTEST_DIALOG(dialog->shell().trayActions().errors(), ExpectViewer());

    // With the exit flag set, closing the dialog must clear m_settingsDialog, which runUntil waits
    // for. The flag and the runner are then put back so the shared application starts clean for
    // later tests.
    app.m_exiting = true;
    dialog->Close(true);
    EXPECT_TRUE(GuiTest::runUntil([&] { return app.m_settingsDialog == nullptr; }));
    app.m_exiting = false;
    app.adoptRunner(nullptr);
}
