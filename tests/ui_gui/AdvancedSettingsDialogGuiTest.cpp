// The advanced settings dialog on a real display, over a real runner with its job database and
// settings file in a temp folder.

#include "LoginGuiSupport.h"
#include "AppTestSupport.h"

#include "AdvancedSettingsPage.h"
#include "FSAppRunner.h"
#include "FolderJobsPage.h"
#include "RecordingUiEventSink.h"
#include "TempDir.h"
#include "UiEventSink.h"
#include "VariantRow.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxNewOfflineJobDialog.h"
#include "WxSyncApp.h"

#include <DesktopOpener.h>

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <gdk/gdkkeysyms.h>

using LoginGui::ExpectBox;
using Ombrix::Sync::FOOfflineJobData;

class AdvancedSettingsDialogGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Recording sinks let the tests read back the notifications sent and the paths handed to
        // the desktop opener.
        events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
        Ombrix::Sync::UiEventSink::install(events);
        opener = std::make_shared<Ombrix::RecordingOpener>();
        Ombrix::DesktopOpener::install(opener);
        // The Advanced page tests write this settings file before opening the dialog and read it
        // back after saving.
        config = dir / "syncclientconfig.xml";
        Ombrix::Sync::FSAppRunner::Options options;
        options.configFilePath = config;
        auto runner = std::make_unique<Ombrix::Sync::FSAppRunner>("/usr/bin", dir / "data", dir / "Sync",
                                                                  "information", options);
        // No login is stored: a restart of the workers starts none.
        wxGetApp().adoptRunner(std::move(runner));
    }
    // Destroy on a top-level window is deferred, so the pump runs the deletion while the runner
    // still exists; releaseApp then takes the runner away. The opener is reset here because
    // releaseApp resets only the runner, the event sink and the logs.
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        GuiTest::pump();
        Ombrix::DesktopOpener::install(nullptr);
        AppTest::releaseApp();
    }

    // Valid only after SetUp has given the application a runner; it dereferences the runner's
    // offline database without a check.
    Ombrix::Sync::FOOfflineDB& jobs() { return *wxGetApp().runner()->getOfflineDB(); }
    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed insert marks the
    // test failed but the test body still goes on.
    void addJob(const std::string& local, const std::string& remote, const std::string& schedule)
    {
        FOOfflineJobData job;
        job.localLinkPath = local;
        job.remotePath = remote;
        job.schedule = schedule;
        ASSERT_TRUE(jobs().FOAddJobRecord(job));
    }
    // Shown without a modal loop so the test can drive the dialog; the pointer is kept so TearDown
    // destroys it.
    WxAdvancedSettingsDialog& open()
    {
        dialog = new WxAdvancedSettingsDialog(nullptr, wxID_ANY, "Settings");
        dialog->Show();
        return *dialog;
    }
    // A missing control, or one of another type, records a failure naming the id and returns null.
    template <typename T>
    T* control(int id)
    {
        auto* found = dynamic_cast<T*>(dialog->FindWindow(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    // Builds the command event a user action would send and processes it on the control's own
    // handler, from where it propagates up to the dialog. Callers set the control's state first,
    // because setting a wx control's value from code sends no such event.
    void command(int id, wxEventType type, int value)
    {
        wxCommandEvent event(type, id);
        event.SetEventObject(dialog->FindWindow(id));
        event.SetInt(value);
        dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
    }
    void pick(int index)
    {
        control<wxChoice>(WxAdvancedSettingsDialog::ID_SCHEDULE)->SetSelection(index);
        command(WxAdvancedSettingsDialog::ID_SCHEDULE, wxEVT_CHOICE, index);
    }
    void tickRemoteDelete(bool ticked)
    {
        control<wxCheckBox>(WxAdvancedSettingsDialog::ID_REMOTE_DELETE)->SetValue(ticked);
        command(WxAdvancedSettingsDialog::ID_REMOTE_DELETE, wxEVT_CHECKBOX, ticked);
    }
    // Notebook::SetSelection sends the page-change events; pumping lets anything the handlers
    // queued run before the test reads the page.
    void selectPage(int page)
    {
        dialog->notebook()->SetSelection(static_cast<size_t>(page));
        GuiTest::pump();
    }
    // Uses FindWindow without a type or null check, so the id must exist in the dialog.
    bool enabled(int id) { return dialog->FindWindow(id)->IsEnabled(); }

    TestSupport::TempDir dir;
    std::string config;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events;
    std::shared_ptr<Ombrix::RecordingOpener> opener;
    WxAdvancedSettingsDialog* dialog = nullptr;
};

// With an empty job database, only Add Folder and the location link are enabled, and every job
// label is empty.
TEST_F(AdvancedSettingsDialogGui, NoJobsShowsTheDisabledJobControls)
{
    WxAdvancedSettingsDialog& d = open();
    EXPECT_EQ(0, d.notebook()->GetSelection());
    EXPECT_EQ("Select Folders", d.notebook()->GetPageText(0));
    EXPECT_EQ("Advanced", d.notebook()->GetPageText(1));
    EXPECT_EQ(0u, control<wxListBox>(WxAdvancedSettingsDialog::ID_JOB_LIST)->GetCount());
    for (int id : {WxAdvancedSettingsDialog::ID_SCHEDULE, WxAdvancedSettingsDialog::ID_REMOTE_DELETE,
                   WxAdvancedSettingsDialog::ID_RUN_NOW, WxAdvancedSettingsDialog::ID_REMOVE})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_FALSE(d.allSubFoldersCheck()->IsEnabled());
    EXPECT_TRUE(enabled(WxAdvancedSettingsDialog::ID_ADD_FOLDER));
    EXPECT_TRUE(enabled(WxAdvancedSettingsDialog::ID_OPEN_LOCATION));
    EXPECT_EQ("", d.lastRunText()->GetLabel());
    EXPECT_EQ("", d.statsText()->GetLabel());
    EXPECT_EQ("", d.proxyHostText()->GetValue()) << "the Advanced page is filled when it is opened";

    // The link event goes straight to the dialog's handler; with no current job, nothing reaches
    // the opener.
    wxHyperlinkEvent link(dialog->FindWindow(WxAdvancedSettingsDialog::ID_OPEN_LOCATION),
                          WxAdvancedSettingsDialog::ID_OPEN_LOCATION, "");
    dialog->GetEventHandler()->ProcessEvent(link);
    EXPECT_TRUE(opener->opened().empty());
    GuiTest::screenshot(dialog, "advanced-settings-no-jobs");
}

TEST_F(AdvancedSettingsDialogGui, JobsPageShowsAndChangesTheJobs)
{
    // Jobs are listed by remote path, and the first is selected on opening, so the "1h" job's
    // schedule shows first.
    addJob(dir / "Music", "/alice/Music & Mixes", "1h");
    addJob(dir / "Live", "/alice/Live", "realtime");
    WxAdvancedSettingsDialog& d = open();
    auto* list = control<wxListBox>(WxAdvancedSettingsDialog::ID_JOB_LIST);
    auto* choice = control<wxChoice>(WxAdvancedSettingsDialog::ID_SCHEDULE);
    ASSERT_EQ(2u, list->GetCount());
    EXPECT_EQ("/alice/Music & Mixes", list->GetString(0));
    EXPECT_EQ(0, list->GetSelection());
    EXPECT_EQ(7u, choice->GetCount());
    EXPECT_EQ("Every hour", choice->GetStringSelection());
    EXPECT_EQ("Not Run", d.lastRunText()->GetLabel());
    EXPECT_EQ("0 folders, 0 files, 0 B", d.statsText()->GetLabel());
    EXPECT_TRUE(enabled(WxAdvancedSettingsDialog::ID_RUN_NOW));
    GuiTest::screenshot(dialog, "advanced-settings-jobs");

    list->SetSelection(1);
    command(WxAdvancedSettingsDialog::ID_JOB_LIST, wxEVT_LISTBOX, 1);
    // A real-time job gets an eighth schedule entry, "Automatically (Beta)". Its remote delete box
    // is ticked and locked, and Run Now is off.
    EXPECT_EQ(8u, choice->GetCount());
    EXPECT_EQ("Automatically (Beta)", choice->GetStringSelection());
    EXPECT_EQ("N/A", d.lastRunText()->GetLabel());
    EXPECT_TRUE(control<wxCheckBox>(WxAdvancedSettingsDialog::ID_REMOTE_DELETE)->GetValue());
    EXPECT_FALSE(enabled(WxAdvancedSettingsDialog::ID_REMOTE_DELETE));
    EXPECT_FALSE(enabled(WxAdvancedSettingsDialog::ID_RUN_NOW));
    GuiTest::screenshot(dialog, "advanced-settings-realtime-job");

    // Out of real-time mode: stored, the workers restarted, the timed controls back.
    pick(3);
    // Index 3 of the real-time list is stored as "2h". Leaving real-time drops the eighth entry
    // and re-enables Run Now.
    EXPECT_EQ("2h", jobs().getFOJobRecord(dir / "Live")->schedule);
    EXPECT_EQ(7u, choice->GetCount());
    EXPECT_EQ("Every 2 hours", choice->GetStringSelection());
    EXPECT_TRUE(enabled(WxAdvancedSettingsDialog::ID_RUN_NOW));
    EXPECT_EQ("Not Run", d.lastRunText()->GetLabel());

    // The scheduler stores a run; the timer shows it.
    auto live = jobs().getFOJobRecord(dir / "Live");
    // The database row is changed behind the dialog's back; only runTimer, as one tick, makes the
    // label pick it up.
    live->lastRun = "2024-05-06 07:08:09";
    ASSERT_TRUE(jobs().FOUpdateJobRecord(*live));
    d.runTimer();
    EXPECT_NE("Not Run", d.lastRunText()->GetLabel());
    EXPECT_TRUE(d.timerRunning());

    // Remote delete: No puts the box back, Yes stores it.
    wxTEST_DIALOG(tickRemoteDelete(true), ExpectBox("Confirm", Ombrix::Sync::FolderJobsPage::kRemoteDeleteQuestion, wxID_NO));
    // Answering No unticks the box again and stores nothing.
    EXPECT_FALSE(control<wxCheckBox>(WxAdvancedSettingsDialog::ID_REMOTE_DELETE)->GetValue());
    EXPECT_FALSE(jobs().getFOJobRecord(dir / "Live")->remoteDelete);
    wxTEST_DIALOG(tickRemoteDelete(true), ExpectBox("Confirm", Ombrix::Sync::FolderJobsPage::kRemoteDeleteQuestion, wxID_YES));
    EXPECT_TRUE(jobs().getFOJobRecord(dir / "Live")->remoteDelete);
    // Storing remote delete rewrites the record without losing the lastRun written directly to the
    // database above.
    EXPECT_EQ("2024-05-06 07:08:09", jobs().getFOJobRecord(dir / "Live")->lastRun);

    // Run Now on the selected job sends exactly one notification.
    LoginGui::click(dialog, WxAdvancedSettingsDialog::ID_RUN_NOW);
    EXPECT_EQ((std::vector<std::string>{"Sync Started"}), events->texts(Ombrix::Sync::SHOW_NOTIFICATION));

    wxHyperlinkEvent link(dialog->FindWindow(WxAdvancedSettingsDialog::ID_OPEN_LOCATION),
                          WxAdvancedSettingsDialog::ID_OPEN_LOCATION, "");
    dialog->GetEventHandler()->ProcessEvent(link);
    // The link opens the local folder of the selected job, not its remote path.
    EXPECT_EQ((std::vector<std::string>{dir / "Live"}), opener->opened());

    // Removing the selected job deletes its record, reloads the list and falls back to its first
    // entry.
    LoginGui::click(dialog, WxAdvancedSettingsDialog::ID_REMOVE);
    EXPECT_EQ(nullptr, jobs().getFOJobRecord(dir / "Live"));
    ASSERT_EQ(1u, list->GetCount());
    EXPECT_EQ(0, list->GetSelection());
    EXPECT_EQ(dir / "Music", d.currentJob()->localLinkPath);
}

TEST_F(AdvancedSettingsDialogGui, AdvancedPageLoadsOnOpeningAndSavesKeepingTheOtherValues)
{
    {
        // Besides the proxy values, the file holds keys the Advanced page has no field for; the
        // save at the end must keep them.
        Ombrix::Data::VariantRow row;
        row["syncfolderlocation"] = std::string("DEFAULT");
        row["httpproxyhost"] = std::string("proxy.lan");
        row["httpproxyport"] = std::string("3128");
        row["syncfrequency"] = 300;
        row["usewhiteprogressicon"] = true;
        ASSERT_TRUE(row.write(config));
    }
    addJob(dir / "A", "/alice/A", "manual");
    addJob(dir / "B", "/alice/B", "manual");
    WxAdvancedSettingsDialog& d = open();
    auto* list = control<wxListBox>(WxAdvancedSettingsDialog::ID_JOB_LIST);
    // The second job is selected so that the switch back to page 0 shows the list starting over.
    list->SetSelection(1);
    command(WxAdvancedSettingsDialog::ID_JOB_LIST, wxEVT_LISTBOX, 1);

    // The Advanced fields are read from the file only when their page is shown, not when the
    // dialog opens.
    selectPage(1);
    EXPECT_EQ("proxy.lan", d.proxyHostText()->GetValue());
    EXPECT_EQ("3128", d.proxyPortText()->GetValue());
    EXPECT_FALSE(d.disableNotificationsCheck()->GetValue());
    GuiTest::screenshot(dialog, "advanced-settings-advanced");

    // Edits not saved are dropped on the way back; the jobs page starts again at its first job.
    d.proxyHostText()->ChangeValue("other.lan");
    selectPage(0);
    EXPECT_EQ(0, list->GetSelection());
    EXPECT_EQ(dir / "A", d.currentJob()->localLinkPath);
    selectPage(1);
    EXPECT_EQ("proxy.lan", d.proxyHostText()->GetValue());

    // The timer keeps running on this page and leaves the job controls alone.
    d.runTimer();
    EXPECT_TRUE(d.timerRunning());

    // 70000 is above the highest TCP port, 65535, so the save stops at the error box and the file
    // keeps "3128".
    d.proxyPortText()->ChangeValue("70000");
    wxTEST_DIALOG(LoginGui::click(dialog, WxAdvancedSettingsDialog::ID_SAVE),
                  ExpectBox("Error", Ombrix::Sync::AdvancedSettingsPage::kBadPortMessage));
    Ombrix::Data::VariantRow row;
    ASSERT_TRUE(row.read(config));
    EXPECT_EQ("3128", row.find("httpproxyport")->getString()) << "nothing written";

    d.proxyPortText()->ChangeValue("8080");
    d.proxyUserText()->ChangeValue("pu");
    d.proxyPasswordText()->ChangeValue("proxy-secret");
    d.disableNotificationsCheck()->SetValue(true);
    // A valid save shows the restart notice. Fields on the page are replaced, while keys the page
    // does not know, such as syncfrequency and usewhiteprogressicon, are kept.
    wxTEST_DIALOG(LoginGui::click(dialog, WxAdvancedSettingsDialog::ID_SAVE),
                  ExpectBox("Advanced Settings Set", "Restart sync app to apply the new settings"));
    ASSERT_TRUE(row.read(config));
    EXPECT_EQ("8080", row.find("httpproxyport")->getString());
    EXPECT_EQ("pu", row.find("httpproxyuser")->getString());
    EXPECT_TRUE(row.find("disablenotifications")->getBool());
    EXPECT_EQ(300, row.find("syncfrequency")->getInt());
    EXPECT_TRUE(row.find("usewhiteprogressicon")->getBool());
    // The raw file text is searched, so the password may not appear in it in any field or encoding
    // that keeps it readable.
    EXPECT_EQ(std::string::npos, TestSupport::readFile(config).find("proxy-secret")) << "never in the clear";
    EXPECT_TRUE(dialog->IsShown()) << "the dialog stays open";
}

TEST_F(AdvancedSettingsDialogGui, TimerStopsOnceTheExitHasBegun)
{
    WxAdvancedSettingsDialog& d = open();
    EXPECT_TRUE(d.timerRunning()) << "armed by the constructor";
    // As after a tick fired: each tick arms the next one unless the exit has begun.
    d.stopTimerForTest();
    wxGetApp().m_exiting = true;
    d.runTimer();
    // The exit flag is cleared again at once so the second runTimer, and later tests, see a normal
    // run.
    wxGetApp().m_exiting = false;
    EXPECT_FALSE(d.timerRunning());
    d.runTimer();
    EXPECT_TRUE(d.timerRunning());
}

TEST_F(AdvancedSettingsDialogGui, OpenedModallyOnceAndDestroyedAfterwards)
{
    addJob(dir / "A", "/alice/A", "manual");
    // Under wxTEST_DIALOG this intercepts the dialog's ShowModal. OnInvoked sees the live dialog
    // and its return value ends the modal call.
    class ExpectSettings : public wxExpectModalBase<WxAdvancedSettingsDialog, ExpectSettings> {
    protected:
        int OnInvoked(WxAdvancedSettingsDialog* shown) const override
        {
            EXPECT_EQ("Settings", shown->GetTitle());
            EXPECT_EQ(shown, WxAdvancedSettingsDialog::shown());
            // A second request while it is open opens no second dialog.
            WxAdvancedSettingsDialog::showOnce(nullptr);
            EXPECT_EQ(1u, shown->jobs().size());
            return wxID_CANCEL;
        }
    };
    wxTEST_DIALOG(WxAdvancedSettingsDialog::showOnce(nullptr), ExpectSettings());
    GuiTest::pump();
    // After the modal call returns and the events are pumped, the dialog is gone and its static
    // slot is cleared. The fixture's dialog stays null, so TearDown has nothing to destroy.
    EXPECT_EQ(nullptr, WxAdvancedSettingsDialog::shown());
}

// The dialog has no Cancel button, yet Escape closes it as it closes other dialogs.
TEST_F(AdvancedSettingsDialogGui, EscapeClosesIt)
{
    dialog = new WxAdvancedSettingsDialog(nullptr, wxID_ANY, "Settings");
    // The weak reference turns null if the dialog is destroyed, so the lambda never touches a
    // deleted window.
    wxWeakRef<WxAdvancedSettingsDialog> shown(dialog);
    bool pressed = false;
    // Runs inside the modal loop; ends it itself when Escape did not, so the test cannot hang.
    wxTheApp->CallAfter([&] {
        if (GuiTest::runUntil([&] { return shown && shown->IsShownOnScreen(); })) {
            GuiTest::pressKey(shown, GDK_KEY_Escape);
            pressed = true;
        }
        // A return code of 0 means nothing has ended the modal loop yet, so the test ends it
        // itself.
        if (shown && shown->IsModal() && shown->GetReturnCode() == 0) {
            ADD_FAILURE() << "the dialog is still open";
            shown->EndModal(wxID_OK);
        }
    });
    // Escape ends the modal call with wxID_CANCEL although the dialog has no Cancel button.
    EXPECT_EQ(wxID_CANCEL, dialog->ShowModal());
    EXPECT_TRUE(pressed);
}

TEST_F(AdvancedSettingsDialogGui, AddFolderOpensTheNewJobDialogAndReloadsAfterOk)
{
    addJob(dir / "A", "/alice/A", "manual");
    open();
    auto* list = control<wxListBox>(WxAdvancedSettingsDialog::ID_JOB_LIST);
    // The new job dialog as the user ends it: cancelled, or OK after it stored a job.
    class ExpectNewJob : public wxExpectModalBase<WxNewOfflineJobDialog, ExpectNewJob> {
    public:
        // m_store runs while the intercepted new job dialog is up, so the job is in the database
        // before the dialog returns its answer.
        ExpectNewJob(std::function<void()> store, int answer) : m_store(std::move(store)), m_answer(answer) {}

    protected:
        int OnInvoked(WxNewOfflineJobDialog* shown) const override
        {
            // The new job dialog must carry the id the settings dialog publishes and be resizable.
            EXPECT_EQ(WxAdvancedSettingsDialog::kNewJobDialogId, shown->GetId());
            EXPECT_NE(0, shown->GetWindowStyleFlag() & wxRESIZE_BORDER);
            if (m_store)
                m_store();
            return m_answer;
        }

    private:
        std::function<void()> m_store;
        int m_answer;
    };
    // A cancelled new job dialog leaves the list unchanged.
    wxTEST_DIALOG(LoginGui::click(dialog, WxAdvancedSettingsDialog::ID_ADD_FOLDER), ExpectNewJob({}, wxID_CANCEL));
    EXPECT_EQ(1u, list->GetCount());

    wxTEST_DIALOG(LoginGui::click(dialog, WxAdvancedSettingsDialog::ID_ADD_FOLDER),
                  ExpectNewJob([&] { addJob(dir / "B", "/alice/B", "30m"); }, wxID_OK));
    // After OK the list is reloaded from the database: the new job appears last and the selection
    // returns to the first job.
    ASSERT_EQ(2u, list->GetCount());
    EXPECT_EQ("/alice/B", list->GetString(1));
    EXPECT_EQ(0, list->GetSelection());
}
