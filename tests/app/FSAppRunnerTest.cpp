#include "RunnerFixture.h"

#include "Exception.h"
#include "VariantRow.h"

#include <Poco/File.h>

#include <atomic>
#include <thread>

using namespace Ombrix::Sync;
using AppTest::RunnerFixture;

namespace {

using Runner = RunnerFixture;

TEST_F(Runner, ConstructionOpensPrivateDatabasesAndStartsNothing)
{
    build();
    EXPECT_TRUE(Poco::File(syncPath).isDirectory());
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
    for (const char* line : {"Running System Version : 2.0.0.100", "Running Sync Protocol Version: 2",
                             "Using Sync Path: ", "Setting up DB completed: ", "Setting up Offline DB completed: ",
                             " === SETTINGS === ", "Check Mod Time: 1", "Cleaning DB Activity completed"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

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

TEST_F(Runner, ConstructorFailsWhenTheSyncFolderOrADatabaseCannotBeMade)
{
    // The sync folder would have to live below a plain file.
    TestSupport::writeFile(dir / "file", "x");
    syncPath = dir / "file/Sync";
    EXPECT_THROW(build(), Ombrix::Exception);

    for (const char* dbName : {"syncclient.db", "offline.db"}) {
        TestSupport::TempDir other;
        dataPath = other / "data";
        syncPath = other / "Sync";
        Poco::File(dataPath + "/" + dbName).createDirectories();   // a folder where the file must be
        EXPECT_THROW(build(), Ombrix::Exception) << dbName;
        EXPECT_EQ(nullptr, runner);
    }
}

struct StartCase {
    const char* disableMyFiles;   // nullptr: no row
    bool realtimeJob;
    bool login;
    bool workerExists;
    bool workerRuns;
};

TEST_F(Runner, StartupStartsWhatTheStoredStateAllows)
{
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
        EXPECT_TRUE(runner->startup());
        EXPECT_EQ(c.workerRuns, runner->isRunning());
        EXPECT_TRUE(runner->isOfflineManagerRunning());
        std::string title, message, extra;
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

TEST_F(Runner, RealtimeJobsBecomeTheExternalPaths)
{
    build();
    addJob(dir / "a", "/EXTERNAL/a", 0, "realtime");
    addJob(dir / "b", "/EXTERNAL/b", 2, "1h");
    addJob(dir / "c", "/EXTERNAL/c", 1, "realtime");
    runner->syncRealtimeJobs();
    std::vector<std::string> paths;
    ASSERT_TRUE(db().getExternalPaths(paths));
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
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(dir / "Moved/Sync", runner->getSyncFolder());
}

} // namespace
