/*
 * Tests FSAppRunner's construction, startup and shutdown, real-time jobs and concurrent use.
 * Construction must create the folders, open the databases and log file with owner-only modes, log
 * its settings and prune some activity types. It must also survive a damaged job database by
 * keeping that file aside and starting a fresh one. A StartCase table maps stored state (the
 * "disablemyfiles" row, a real-time job, a login) to whether a worker exists and runs. The last
 * test runs reader threads against the runner while the main thread starts, stops and moves the
 * sync folder.
 */
#include "RunnerFixture.h"

#include "Exception.h"
#include "VariantRow.h"

#include <Poco/File.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace Ombrix::Sync;
using AppTest::RunnerFixture;

namespace {

using Runner = RunnerFixture;

TEST_F(Runner, ConstructionOpensPrivateDatabasesAndStartsNothing)
{
    build();
    EXPECT_TRUE(Poco::File(syncPath).isDirectory());
    // The data folder is 0700 and each database and the log is 0600: owner-only access.
    EXPECT_EQ(0700u, AppTest::modeOf(dataPath));
    EXPECT_EQ(0600u, AppTest::modeOf(dataPath + "/syncclient.db"));
    EXPECT_EQ(0600u, AppTest::modeOf(dataPath + "/offline.db"));
    EXPECT_EQ(0600u, AppTest::modeOf(dataPath + "/syncclient.log"));
    EXPECT_FALSE(runner->isRunning());
    EXPECT_FALSE(runner->isOfflineManagerRunning());
    EXPECT_EQ("Idle", runner->getSyncStatus());
    EXPECT_EQ(dataPath, runner->getSyncLogFolder());
    EXPECT_TRUE(runner->advancedOfflineSync());
    EXPECT_TRUE(runner->showNotifications());
    EXPECT_FALSE(config("hostname").empty());
    EXPECT_FALSE(config("friendlyname").empty());
    const std::string log = TestSupport::readFile(dataPath + "/syncclient.log");
    // Each listed piece of text must appear somewhere in the log written during construction.
    for (const char* line : {"Running System Version : 2.0.0.100", "Running Sync Protocol Version: 2",
                             "Using Sync Path: ", "Setting up DB completed: ", "Setting up Offline DB completed: ",
                             " === SETTINGS === ", "Check Mod Time: 1", "Cleaning DB Activity completed"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

// After a rebuild the ERROR and SKIP rows are gone, while DOWNLOAD, CONFLICT and UPLOAD_ERROR
// stay. The multiset compares counts regardless of order.
TEST_F(Runner, ConstructionClearsOldErrorAndSkipActivitiesOnly)
{
    build();
    for (int type : {FSActivity::DOWNLOAD, FSActivity::CONFLICT, FSActivity::ERROR, FSActivity::UPLOAD_ERROR,
                     FSActivity::SKIP})
        db().activityAdd(std::make_shared<FSActivity>(2, static_cast<FSActivity::Type>(type), "m", "/p", "f"));
    runner.reset();
    build();
    std::vector<FSActivityPtr> rows;
    db().activityCollectionGet(rows, -1);
    db().activityCollectionGet(rows, -2);
    std::multiset<int> types;
    for (const auto& row : rows)
        types.insert(row->type);
    EXPECT_EQ((std::multiset<int>{FSActivity::DOWNLOAD, FSActivity::CONFLICT, FSActivity::UPLOAD_ERROR}), types);
}

TEST_F(Runner, ConstructorFailsWhenTheSyncFolderOrTheSyncDatabaseCannotBeMade)
{
    // The sync folder would have to live below a plain file.
    TestSupport::writeFile(dir / "file", "x");
    syncPath = dir / "file/Sync";
    // A plain file stands where a parent folder must be, so making the sync folder fails and build
    // throws.
    EXPECT_THROW(build(), Ombrix::Exception);

    TestSupport::TempDir other;
    dataPath = other / "data";
    syncPath = other / "Sync";
    // A folder occupies the database file's name, so opening the sync database fails.
    Poco::File(dataPath + "/syncclient.db").createDirectories();   // a folder where the file must be
    EXPECT_THROW(build(), Ombrix::Exception);
    // The throw happens before the fixture's pointer is assigned, so it stays null.
    EXPECT_EQ(nullptr, runner);
}

struct DamagedJobDbCase {
    const char* name;
    std::function<void(const std::string& path)> damage;
    // Compared only when non-empty; the other cases leave no file content to compare.
    std::string keptContent;   // what the kept file must still hold; empty: not a file
};

// A job database with one job whose table of tables is overwritten: SQLite's header stays.
void overwriteTheSchema(const std::string& path)
{
    {
        // Scoped so the database is closed and destroyed before its raw bytes are read.
        FOOfflineDB db;
        db.openDB(path, "");
        FOOfflineJobData job;
        job.localLinkPath = "/somewhere";
        job.remotePath = "/alice/x";
        ASSERT_TRUE(db.FOAddJobRecord(job));
        db.closeDB();
    }
    std::string bytes = TestSupport::readFile(path);
    // Bytes 100 to 599 are overwritten; this check makes sure the whole range lies inside the
    // file.
    ASSERT_GT(bytes.size(), 600u);
    for (std::size_t i = 100; i < 600; ++i)
        bytes[i] = static_cast<char>(0xA5);
    TestSupport::writeFile(path, bytes);
}

TEST_F(Runner, ADamagedJobDatabaseIsKeptAsideAndNeverStopsTheClient)
{
    const DamagedJobDbCase cases[] = {
        {"not a database", [](const std::string& p) { TestSupport::writeFile(p, std::string(4096, 'x')); },
         std::string(4096, 'x')},
        {"a damaged table of tables, with a journal beside it",
         [](const std::string& p) {
             overwriteTheSchema(p);
             TestSupport::writeFile(p + "-journal", "stale journal");
         },
         ""},
        {"a folder in its place", [](const std::string& p) { Poco::File(p + "/inside").createDirectories(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir run;
        placeIn(run.path());
        Poco::File(dataPath).createDirectories();
        // A real-time job had made its network folder part of the sync.
        AppTest::openSyncDB(dataPath + "/syncclient.db")->updateExternalPaths({"/EXTERNAL/team"});
        const std::string jobDb = dataPath + "/offline.db";
        c.damage(jobDb);
        ASSERT_NO_THROW(build());

        // The bad file is kept beside the fresh one, untouched.
        std::vector<std::string> kept;
        // Journal copies are excluded; exactly one kept database file must remain.
        for (const auto& name : TestSupport::listFolder(dataPath))
            if (name.rfind("offline.db.unreadable-", 0) == 0 && name.find("-journal") == std::string::npos)
                kept.push_back(name);
        ASSERT_EQ(1u, kept.size());
        std::vector<std::string> external;
        db().getExternalPaths(external);
        EXPECT_EQ(std::vector<std::string>{"/EXTERNAL/team"}, external);
        if (!c.keptContent.empty()) {
            EXPECT_EQ(c.keptContent, TestSupport::readFile(dataPath + "/" + kept.front()));
        }
        // The stale journal must not stay beside the fresh file.
        EXPECT_FALSE(Poco::File(jobDb + "-journal").exists());
        // The fresh one works, and its error list says what became of the old one.
        std::vector<FSActivityPtr> errors;
        // The fresh database's error list holds one entry naming the kept file, and a new job can
        // be added to it.
        jobs().activityCollectionGet(errors, "", -2);
        ASSERT_EQ(1u, errors.size());
        EXPECT_NE(std::string::npos, errors.front()->message.find(kept.front()));
        addJob(run / "job", "/alice/job", 1, "manual");
        FOOfflineDB::JobList list;
        jobs().getAllFOJobRecord(list);
        EXPECT_EQ(1u, list.size());

        // The sync starts as usual, and the user hears of it once.
        db().setConfigValue("config", "disablemyfiles", "0");
        storeLogin();
        ui->clear();
        // The first startup notifies the user once, naming the kept file; a second startup adds
        // nothing.
        runner->startup();
        EXPECT_TRUE(runner->isRunning());
        ASSERT_EQ(1u, ui->count(SHOW_NOTIFICATION));
        EXPECT_NE(std::string::npos, ui->events().back().text.find(kept.front()));
        runner->startup();
        EXPECT_EQ(1u, ui->count(SHOW_NOTIFICATION));
        runner.reset();
        AppTest::silenceLogging();

        // The next start opens the fresh file and says nothing.
        ui->clear();
        // A fresh runner opens the now-valid file: no notification, and the added job is still
        // there.
        build();
        runner->startup();
        EXPECT_EQ(0u, ui->count(SHOW_NOTIFICATION));
        FOOfflineDB::JobList again;
        jobs().getAllFOJobRecord(again);
        EXPECT_EQ(1u, again.size());
        runner.reset();
        AppTest::silenceLogging();
    }
}

struct StartCase {
    // `workerExists` is checked only through getSyncStatus being "Idle" when false; `workerRuns`
    // is checked through isRunning.
    const char* disableMyFiles;   // nullptr: no row
    bool realtimeJob;
    bool login;
    bool workerExists;
    bool workerRuns;
};

TEST_F(Runner, StartupStartsWhatTheStoredStateAllows)
{
    // By these rows, a worker exists when "disablemyfiles" is "0" or a real-time job is stored; a
    // missing row acts like "1". It runs only if a login is stored too.
    const StartCase cases[] = {
        {nullptr, false, true, false, false}, {"1", false, true, false, false}, {"1", true, true, true, true},
        {"1", true, false, true, false},      {"0", false, true, true, true},   {"0", false, false, true, false},
        {"0", true, true, true, true},        {nullptr, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("disablemyfiles ") + (c.disableMyFiles ? c.disableMyFiles : "absent") +
                     (c.realtimeJob ? ", real-time job" : "") + (c.login ? ", login" : ""));
        TestSupport::TempDir run;
        dataPath = run / "data";
        syncPath = run / "Sync";
        build();
        if (c.disableMyFiles)
            db().setConfigValue("config", "disablemyfiles", c.disableMyFiles);
        if (c.realtimeJob)
            addJob(run / "net", "/EXTERNAL/team", 0, "realtime");
        if (c.login)
            storeLogin();
        // startup returns true and starts the offline manager in every case, whether or not a
        // worker exists.
        EXPECT_TRUE(runner->startup());
        EXPECT_EQ(c.workerRuns, runner->isRunning());
        EXPECT_TRUE(runner->isOfflineManagerRunning());
        std::string title, message, extra;
        // Called only to drain an alert with a worker present; the result is not checked.
        runner->getNextAlertItem(title, message, extra);
        if (!c.workerExists) {
            EXPECT_EQ("Idle", runner->getSyncStatus());
        }
        EXPECT_TRUE(runner->shutdown());
        EXPECT_FALSE(runner->isRunning());
        EXPECT_FALSE(runner->isOfflineManagerRunning());
        runner.reset();
        AppTest::silenceLogging();
    }
}

TEST_F(Runner, RefusedWorkerLoginLeavesTheWorkerStoppedAndTellsTheUser)
{
    build();
    db().setConfigValue("config", "disablemyfiles", "0");
    // The worker's login is refused. It stays stopped, one two-factor dialog appears, and the
    // first alert says to log in again.
    storeLogin("wrong password");
    runner->startup();
    EXPECT_FALSE(runner->isRunning());
    EXPECT_TRUE(runner->isOfflineManagerRunning());
    EXPECT_EQ(1u, ui->count(SHOW_2FA_DIALOG));
    std::string title, message, extra;
    ASSERT_TRUE(runner->getNextAlertItem(title, message, extra));
    EXPECT_EQ("Login Failed, relogin", message);
}

TEST_F(Runner, ShutdownTwiceIsHarmlessAndCommandsWithoutComponentsDoNothing)
{
    build();
    db().setConfigValue("config", "disablemyfiles", "0");
    storeLogin();
    runner->startup();
    ASSERT_TRUE(runner->isRunning());
    EXPECT_TRUE(runner->shutdown());
    // A second shutdown still returns true. The commands after it run with no components and must
    // neither throw nor queue an alert.
    EXPECT_TRUE(runner->shutdown());
    auto job = std::make_shared<FOOfflineJobData>();
    runner->addOfflineJob(job);
    runner->clearAllOfflineJobs();
    runner->runManual();
    runner->checkForFSChanges();
    runner->fileChanged();
    runner->confirmDelete(true, 5);
    runner->confirmJobDelete(job->localLinkPath, true, 5);
    std::string title, message, extra;
    EXPECT_FALSE(runner->getNextAlertItem(title, message, extra));
    EXPECT_EQ("Idle", runner->getSyncStatus());
    // Starting again after a stop works the same as the first time.
    runner->startup();
    EXPECT_TRUE(runner->isRunning());
}

// Only jobs scheduled "realtime" (types 0 and 1 here) become external paths; the "1h" job does
// not. Deleting a job removes its path at the next syncRealtimeJobs.
TEST_F(Runner, RealtimeJobsBecomeTheExternalPaths)
{
    build();
    addJob(dir / "a", "/EXTERNAL/a", 0, "realtime");
    addJob(dir / "b", "/EXTERNAL/b", 2, "1h");
    addJob(dir / "c", "/EXTERNAL/c", 1, "realtime");
    runner->syncRealtimeJobs();
    std::vector<std::string> paths;
    ASSERT_TRUE(db().getExternalPaths(paths));
    // Sorted because the order of the stored paths is not relied on.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{"/EXTERNAL/a", "/EXTERNAL/c"}), paths);
    ASSERT_TRUE(jobs().FODeleteJobRecord(*jobs().getFOJobRecord(dir / "a")));
    runner->syncRealtimeJobs();
    paths.clear();
    db().getExternalPaths(paths);
    EXPECT_EQ((std::vector<std::string>{"/EXTERNAL/c"}), paths);

    // The constructor registers them as well.
    runner.reset();
    build();
    paths.clear();
    db().getExternalPaths(paths);
    EXPECT_EQ((std::vector<std::string>{"/EXTERNAL/c"}), paths);
}

// Three threads keep calling readers and light commands until `stop` is set. The main thread
// meanwhile starts and stops three times, then moves the sync folder while running.
TEST_F(Runner, ReadersOnOtherThreadsRunWhileTheMainThreadStartsStopsAndMoves)
{
    build();
    db().setConfigValue("config", "disablemyfiles", "0");
    storeLogin();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const RecordList settings = runner->getSettings();
                // The profile must read as the stored account throughout, even while the folder is
                // being changed.
                EXPECT_EQ(AppTest::kAccount, recordValue(settings.front(), "profile"));
                EXPECT_FALSE(runner->getSyncFolder().empty());
                runner->getNetworkFolderName();
                runner->getServerURL();
                runner->checkForFSChanges();
                runner->fileChanged();
                runner->getSyncStatus();
                runner->isRunning();
                std::string t, m, e;
                runner->getNextAlertItem(t, m, e);
                ++reads;
            }
        });
    for (int round = 0; round < 3; ++round) {
        runner->startup();
        runner->shutdown();
    }
    runner->startup();
    EXPECT_TRUE(runner->changeSyncFolder(dir / "Moved/Sync"));
    runner->shutdown();
    // Set only after the last shutdown, and the threads are joined before the checks, so every
    // read has finished.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(dir / "Moved/Sync", runner->getSyncFolder());
}

} // namespace
