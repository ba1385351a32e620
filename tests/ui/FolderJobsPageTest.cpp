// The folder jobs page without windows: a real job database in a temp folder, the runner as a
// recording stand-in, and a view that notes what it was told to show.

#include "LoginFakes.h"
#include "ShellFixture.h"

#include <FOOfflineDB.h>
#include <FolderJobsPage.h>
#include <RawDb.h>
#include <TempDir.h>

using namespace Ombrix::Sync;

namespace {

// Records what the page last showed. showJobState keeps the earlier labels when the new state
// carries none, as the no-job state does; setRemoteDeleteTicked writes into that same state, and
// whileBusy runs its work at once, after noting the text.
class RecordingJobsView : public FolderJobsView {
public:
    void showRows(const std::vector<std::string>& r) override { rows = r; }
    void selectRow(int index) override { selected = index; }
    void showJobState(const JobViewState& s) override
    {
        if (!s.scheduleLabels.empty())
            entries = s.scheduleLabels;
        state = s;
    }
    void showTexts(const std::string& l, const std::string& s) override
    {
        lastRun = l;
        stats = s;
    }
    void setRemoteDeleteTicked(bool ticked) override { state.remoteDeleteTicked = ticked; }
    void whileBusy(const std::string& text, const std::function<void()>& work) override
    {
        busy.push_back(text);
        work();
    }

    std::vector<std::string> rows;
    int selected = -1;
    std::vector<std::string> entries;
    JobViewState state;
    // The "<untouched>" values let a test tell whether showTexts was called at all.
    std::string lastRun = "<untouched>";
    std::string stats = "<untouched>";
    std::vector<std::string> busy;
};

// A real job database is opened in a temp folder, and the runner is given the same database, so
// the page, the runner and the test helpers all read and write one file.
class FolderJobsPageTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        db = std::make_shared<FOOfflineDB>();
        db->openDB(dir / "offline.db", "");
        runner.offlineDB = db;
    }
    void TearDown() override
    {
        // The page is dropped before the database, and both before the base fixture tears down the
        // runner and prompts they use.
        page.reset();
        db.reset();
        ShellFixture::TearDown();
    }

    void addJob(const std::string& local, const std::string& remote, const std::string& schedule,
                bool remoteDelete = false, const std::string& lastRun = "")
    {
        FOOfflineJobData job;
        job.localLinkPath = local;
        job.remotePath = remote;
        job.schedule = schedule;
        job.remoteDelete = remoteDelete;
        job.lastRun = lastRun;
        // The ASSERT returns only from this helper, so the calling test goes on after a failed
        // insert.
        ASSERT_TRUE(db->FOAddJobRecord(job));
    }
    // The scheduler's write of a finished run, behind the page's back.
    void storeRun(const std::string& local, const std::string& lastRun)
    {
        // Reads the stored record and writes it back with only lastRun changed, which leaves the
        // page holding an older copy.
        auto job = db->getFOJobRecord(local);
        ASSERT_TRUE(job);
        job->lastRun = lastRun;
        ASSERT_TRUE(db->FOUpdateJobRecord(*job));
    }
    FOOfflineJobDataPtr stored(const std::string& local) { return db->getFOJobRecord(local); }
    FolderJobsPage& open()
    {
        // The dialog lambda reads newJobDialog when it is called, so a test can replace it after
        // the page is open; reload fills the view before the page is returned.
        page = std::make_unique<FolderJobsPage>([this]() -> DesktopRunner* { return &runner; }, view,
                                                *prompts, [this] { return newJobDialog(); });
        page->reload();
        return *page;
    }

    TestSupport::TempDir dir;
    std::shared_ptr<FOOfflineDB> db;
    RecordingJobsView view;
    // By default the new-job dialog reports that nothing was stored.
    std::function<bool()> newJobDialog = [] { return false; };
    std::unique_ptr<FolderJobsPage> page;
};

} // namespace

TEST_F(FolderJobsPageTest, EmptyDatabaseShowsTheNoJobStateAndTheJobCommandsDoNothing)
{
    // With no jobs, every command does nothing: no folder is opened, and there are no runner
    // calls, events or prompts.
    FolderJobsPage& p = open();
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(nullptr, p.currentJob());
    EXPECT_FALSE(view.state.scheduleEnabled);
    EXPECT_FALSE(view.state.runNowEnabled);
    EXPECT_FALSE(view.state.removeEnabled);
    EXPECT_EQ("", view.lastRun);
    EXPECT_EQ("", view.stats);

    LoginTest::UiEventsScope events;
    p.openLocation();
    p.runNow();
    p.remove();
    p.pickSchedule(3);
    p.setRemoteDelete(true);
    p.tick();
    EXPECT_TRUE(opener->opened().empty());
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(0u, events.events->events().size());
    EXPECT_EQ(0u, prompts->count());
}

TEST_F(FolderJobsPageTest, ListShowsEveryJobAndARowShowsItsOwnJob)
{
    addJob("/home/u/Music", "/u/Shared", "1h", false, "2024-03-01 10:20:30");
    addJob("/home/u/Music2", "/u/Shared", "realtime", false);
    addJob("/home/u/Docs", "/u/Docs", "weekly", true);
    FolderJobsPage& p = open();
    EXPECT_EQ((std::vector<std::string>{"/u/Shared", "/u/Shared", "/u/Docs"}), view.rows)
        << "two jobs of one server folder give two identical rows";
    // The first row is selected on load; "1h" is entry 2, and the set lastRun gives a real time
    // text instead of "Not Run".
    EXPECT_EQ(0, view.selected);
    ASSERT_TRUE(p.currentJob());
    EXPECT_EQ("/home/u/Music", p.currentJob()->localLinkPath);
    EXPECT_EQ(2, view.state.scheduleIndex);
    EXPECT_NE("Not Run", view.lastRun);
    EXPECT_EQ("0 folders, 0 files, 0 B", view.stats);

    p.selectRow(1);
    EXPECT_EQ("/home/u/Music2", p.currentJob()->localLinkPath) << "the row, not its text, names the job";
    EXPECT_EQ(8u, view.entries.size());
    // A real-time job gets eight entries with index 7, N/A texts and Run now disabled.
    EXPECT_EQ(7, view.state.scheduleIndex);
    EXPECT_EQ("N/A", view.lastRun);
    EXPECT_EQ("N/A", view.stats);
    EXPECT_FALSE(view.state.runNowEnabled);

    p.selectRow(2);
    EXPECT_EQ(7u, view.entries.size());
    // "weekly" gets seven entries and index 0, and the stored remote-delete flag is shown ticked.
    EXPECT_EQ(0, view.state.scheduleIndex) << "an unknown schedule shows as Manual";
    EXPECT_TRUE(view.state.remoteDeleteTicked);
    EXPECT_EQ("Not Run", view.lastRun);

    // A stale or empty selection never reaches the list of jobs.
    for (int stale : {-1, 3, 99}) {
        // An index below zero or past the last row leaves the current job unchanged.
        p.selectRow(stale);
        EXPECT_EQ("/home/u/Docs", p.currentJob()->localLinkPath) << stale;
    }
}

TEST_F(FolderJobsPageTest, StatisticsCountTheJobsEntries)
{
    addJob("/home/u/Photos", "/u/Photos", "8h");
    FOOfflineEntry folder;
    folder.fullPath = "/home/u/Photos/2023";
    // Type 0 counts as a folder and type 1 as a file: two files of 1048576 bytes make 2097152
    // bytes, shown as 2.00 MB.
    folder.type = 0;
    folder.localLinkPath = "/home/u/Photos";
    ASSERT_TRUE(db->FOAddRecord(folder));
    for (int i = 0; i < 2; ++i) {
        FOOfflineEntry file;
        file.fullPath = "/home/u/Photos/2023/p" + std::to_string(i) + ".jpg";
        file.type = 1;
        file.size = 1024 * 1024;
        file.localLinkPath = "/home/u/Photos";
        ASSERT_TRUE(db->FOAddRecord(file));
    }
    open();
    EXPECT_EQ("1 folders, 2 files, 2.00 MB", view.stats);
}

TEST_F(FolderJobsPageTest, TimedScheduleChangeStoresOnlyTheScheduleAndRestartsNothing)
{
    addJob("/home/u/Docs", "/u/Docs", "1h");
    FolderJobsPage& p = open();
    // The scheduler finishes a run while the page shows its older copy.
    storeRun("/home/u/Docs", "2024-05-06 07:08:09");

    // Entry 5 stores "8h", and only the schedule field is written, so the run the scheduler stored
    // survives; a change between timed schedules makes no runner call, and repeating the same pick
    // makes none either.
    p.pickSchedule(5);
    EXPECT_EQ("8h", stored("/home/u/Docs")->schedule);
    EXPECT_EQ("2024-05-06 07:08:09", stored("/home/u/Docs")->lastRun) << "the page never writes back a stale run";
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(5, view.state.scheduleIndex);

    p.pickSchedule(5);
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(FolderJobsPageTest, UnknownScheduleIsKeptUntilTheUserPicksOne)
{
    addJob("/home/u/Docs", "/u/Docs", "weekly");
    FolderJobsPage& p = open();
    // Neither tick nor turning remote delete off rewrites the unknown schedule; only a real pick
    // replaces it.
    p.tick();
    p.setRemoteDelete(false);
    EXPECT_EQ("weekly", stored("/home/u/Docs")->schedule);
    p.pickSchedule(1);
    EXPECT_EQ("30m", stored("/home/u/Docs")->schedule);
}

TEST_F(FolderJobsPageTest, LeavingRealtimeStopsRefreshesTheRealtimePathsAndRestarts)
{
    addJob("/home/u/Live", "/u/Live", "realtime");
    FolderJobsPage& p = open();
    // Entry 7 is the schedule the job already has, so nothing is stored or restarted.
    p.pickSchedule(7);
    EXPECT_TRUE(runner.calls.empty()) << "the real-time entry is already the job's";

    // Moving from real-time to "2h" stores the text, calls the runner in this order, and switches
    // the view to the seven-entry timed controls.
    p.pickSchedule(3);
    EXPECT_EQ("2h", stored("/home/u/Live")->schedule);
    // The sync database takes the new real-time set before the workers start again from it.
    EXPECT_EQ((std::vector<std::string>{"shutdown", "syncRealtimeJobs", "setSettings"}),
              runner.calls);
    EXPECT_EQ(7u, view.entries.size());
    EXPECT_EQ(3, view.state.scheduleIndex);
    EXPECT_TRUE(view.state.runNowEnabled);
    EXPECT_TRUE(view.state.remoteDeleteEnabled);
    EXPECT_EQ("Not Run", view.lastRun);
}

TEST_F(FolderJobsPageTest, RemoteDeleteAsksBeforeItIsTurnedOn)
{
    addJob("/home/u/Docs", "/u/Docs", "4h");
    FolderJobsPage& p = open();

    // A No answer leaves the box unticked and nothing stored; the prompt is titled Confirm and
    // uses the page's question constant.
    prompts->answerNo();
    p.setRemoteDelete(true);
    EXPECT_FALSE(view.state.remoteDeleteTicked);
    EXPECT_FALSE(stored("/home/u/Docs")->remoteDelete);
    ASSERT_EQ(1u, prompts->count());
    EXPECT_EQ("Confirm", prompts->prompts()[0].title);
    EXPECT_EQ(FolderJobsPage::kRemoteDeleteQuestion, prompts->prompts()[0].text);

    // A Yes answer stores the flag but does not write back the page's older lastRun.
    storeRun("/home/u/Docs", "2024-05-06 07:08:09");
    prompts->answerYes();
    p.setRemoteDelete(true);
    EXPECT_TRUE(stored("/home/u/Docs")->remoteDelete);
    EXPECT_EQ("2024-05-06 07:08:09", stored("/home/u/Docs")->lastRun);

    // Turning the flag off asks nothing, and no change of remote delete calls the runner.
    p.setRemoteDelete(false);
    EXPECT_FALSE(stored("/home/u/Docs")->remoteDelete);
    EXPECT_EQ(2u, prompts->count()) << "turning it off asks nothing";
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(FolderJobsPageTest, RunNowAnnouncesStopsEveryJobThenHandsThisOneOver)
{
    addJob("/home/u/A", "/u/A", "manual");
    addJob("/home/u/B", "/u/B", "2h");
    FolderJobsPage& p = open();
    // Run now acts on the selected row 1, after the scheduler has updated that job behind the
    // page's copy.
    p.selectRow(1);
    storeRun("/home/u/B", "2024-05-06 07:08:09");
    LoginTest::UiEventsScope events;
    p.runNow();
    // One "Sync Started" notification is raised, then every job is stopped and only this one is
    // added, carrying the lastRun that is stored now.
    EXPECT_EQ((std::vector<std::string>{"Sync Started"}), events.events->texts(SHOW_NOTIFICATION));
    EXPECT_EQ((std::vector<std::string>{"clearAllOfflineJobs", "addOfflineJob(/home/u/B)"}), runner.calls);
    ASSERT_EQ(1u, runner.addedJobs.size());
    EXPECT_EQ("2024-05-06 07:08:09", runner.addedJobs[0].lastRun) << "the scheduler gets the job as stored";
}

TEST_F(FolderJobsPageTest, RemoveDeletesTheJobAndItsEntriesAndShowsTheFirstLeft)
{
    addJob("/home/u/A", "/u/A", "manual");
    addJob("/home/u/B", "/u/B", "realtime");
    FOOfflineEntry entry;
    entry.fullPath = "/home/u/B/f.txt";
    entry.type = 1;
    entry.localLinkPath = "/home/u/B";
    ASSERT_TRUE(db->FOAddRecord(entry));
    FolderJobsPage& p = open();
    p.selectRow(1);
    // Removing the job deletes its record and its entries, stops all jobs, refreshes the real-time
    // folders and shows one busy text; the list is then read again and its first job shown.
    p.remove();
    EXPECT_EQ(nullptr, stored("/home/u/B"));
    EXPECT_EQ(nullptr, db->getFORecord("/home/u/B/f.txt"));
    EXPECT_EQ((std::vector<std::string>{"clearAllOfflineJobs", "syncRealtimeJobs"}), runner.calls)
        << "stop the jobs, delete, refresh the real-time folders; no restart";
    EXPECT_EQ((std::vector<std::string>{"Please wait..."}), view.busy);
    EXPECT_EQ((std::vector<std::string>{"/u/A"}), view.rows);
    EXPECT_EQ("/home/u/A", p.currentJob()->localLinkPath);

    // Removing the last job leaves no current job and disables Remove.
    p.remove();
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(nullptr, p.currentJob());
    EXPECT_FALSE(view.state.removeEnabled);
}

TEST_F(FolderJobsPageTest, OpenLocationOpensTheLocalFolder)
{
    // The path, with its spaces and ampersand, reaches the opener unchanged.
    addJob("/home/u/My Docs & more", "/u/Docs", "manual");
    open().openLocation();
    EXPECT_EQ((std::vector<std::string>{"/home/u/My Docs & more"}), opener->opened());
}

TEST_F(FolderJobsPageTest, AddFolderReloadsOnlyWhenTheDialogStoredAJob)
{
    addJob("/home/u/A", "/u/A", "manual");
    FolderJobsPage& p = open();
    p.selectRow(0);
    newJobDialog = [this] {
        addJob("/home/u/New", "/u/New", "30m");
        return false;
    };
    // When the dialog returns false the list is not read again, even though a job was stored.
    p.addFolder();
    EXPECT_EQ(1u, view.rows.size()) << "a cancelled dialog leaves the list";

    newJobDialog = [this] {
        addJob("/home/u/Newer", "/u/Newer", "30m");
        return true;
    };
    // When the dialog returns true the list is read again and shows all three jobs, with /home/u/A
    // as the current job.
    p.addFolder();
    EXPECT_EQ(3u, view.rows.size());
    EXPECT_EQ("/home/u/A", p.currentJob()->localLinkPath);
}

TEST_F(FolderJobsPageTest, TickRefreshesATimedJobsRunAndLeavesARealtimeJob)
{
    addJob("/home/u/A", "/u/A", "1h");
    addJob("/home/u/B", "/u/B", "realtime");
    FolderJobsPage& p = open();
    EXPECT_EQ("Not Run", view.lastRun);
    // For a timed job, tick reads the stored run again and updates the texts.
    storeRun("/home/u/A", "2024-05-06 07:08:09");
    p.tick();
    EXPECT_NE("Not Run", view.lastRun);

    p.selectRow(1);
    // For a real-time job, tick leaves the texts as they are even after a new run was stored.
    storeRun("/home/u/B", "2024-05-06 07:08:09");
    view.lastRun = "<untouched>";
    p.tick();
    EXPECT_EQ("<untouched>", view.lastRun);
}

TEST_F(FolderJobsPageTest, AJobDeletedElsewhereIsNeverWrittenBack)
{
    addJob("/home/u/B", "/u/B", "2h");
    FolderJobsPage& p = open();
    const std::vector<std::function<void()>> changes{
        [&] { p.pickSchedule(4); },
        [&] {
            prompts->answerYes();
            p.setRemoteDelete(true);
        },
        [&] { p.runNow(); },
    };
    // Each pass adds job A again, opens it, deletes it behind the page, then makes one kind of
    // change; none of them may bring the record back or call the runner, and each reloads the list
    // to show only B.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        addJob("/home/u/A", "/u/A", "1h");
        p.reload();
        p.selectRow(1);
        ASSERT_EQ("/home/u/A", p.currentJob()->localLinkPath);
        // Another part of the program deletes the job while the page shows it.
        ASSERT_TRUE(db->FODeleteJobRecord(*stored("/home/u/A")));
        p.tick();
        EXPECT_EQ("Not Run", view.lastRun) << "the texts keep what the page read";

        changes[i]();
        EXPECT_EQ(nullptr, stored("/home/u/A")) << "never created again";
        EXPECT_TRUE(runner.calls.empty());
        EXPECT_EQ((std::vector<std::string>{"/u/B"}), view.rows) << "the list is read again";
        EXPECT_EQ("/home/u/B", p.currentJob()->localLinkPath);
    }
    // B's schedule is still "2h", so the pick in the first pass never fell through to the other
    // job.
    EXPECT_EQ("2h", stored("/home/u/B")->schedule);
}

TEST_F(FolderJobsPageTest, AFailedStoreIsReportedAndTheStoredValueShown)
{
    addJob("/home/u/A", "/u/A", "realtime");
    FolderJobsPage& p = open();
    // With a zero busy timeout a locked write fails at once instead of waiting; the second
    // connection's BEGIN IMMEDIATE takes the write lock.
    db->setBusyTimeout(0);
    TestSupport::RawDb other(dir / "offline.db");
    other.exec("BEGIN IMMEDIATE");   // another writer holds the file

    // The failed store shows one Error prompt with the error icon, returns the view to the stored
    // real-time entry with its eight entries, and makes no runner call.
    p.pickSchedule(2);
    ASSERT_EQ(1u, prompts->count());
    EXPECT_EQ("Error", prompts->prompts()[0].title);
    EXPECT_EQ(Ombrix::DesktopPrompts::Icon::Error, prompts->prompts()[0].icon);
    EXPECT_EQ(7, view.state.scheduleIndex) << "the page shows what is stored";
    EXPECT_EQ(8u, view.entries.size());
    EXPECT_TRUE(runner.calls.empty()) << "nothing stored, nothing restarted";

    other.exec("ROLLBACK");
    // Once the lock is released, the same pick stores "1h".
    p.pickSchedule(2);
    EXPECT_EQ("1h", stored("/home/u/A")->schedule);
}
