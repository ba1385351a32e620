/*
 * Tests how the runner refreshes the server's status and how setSettings handles a new login. A
 * table of StatusCase rows drives updateServerStatus, each against its own fake server and
 * folders. fillAccountState leaves one item of each kind of account state. Logins as the same
 * account, another account, another server or another address of the server then check when the
 * old sync folder content is moved to a "Sync (previous account" copy beside it, and when sync
 * state and jobs are forgotten. LoginAfterCase combines an optional reset, chosen by
 * member-function pointer, with the login that follows it.
 */
#include "RunnerFixture.h"

#include "../connector/ConnectorTestSettings.h"
#include "VariantRow.h"

#include <Poco/File.h>

#include <functional>

using namespace Ombrix::Sync;
using AppTest::loginList;
using AppTest::RunnerFixture;

namespace {

using RunnerSettings = RunnerFixture;

// One login outcome: `arrange` prepares the server and fixture. `result` is updateServerStatus's
// expected return, and `timeoutEvents` is the expected count of SHOW_AUTHCODE_TIMEOUT_DIALOG.
struct StatusCase {
    const char* name;
    std::function<void(FakeCloudServer&, RunnerFixture&)> arrange;
    bool result;
    std::size_t timeoutEvents;
};

TEST_F(RunnerSettings, UpdateServerStatusForEachLoginOutcome)
{
    // Bad password and a pending second factor give false. An expired device session gives true
    // with one timeout dialog, and an unreachable server also gives true.
    const StatusCase cases[] = {
        {"good login", [](FakeCloudServer&, RunnerFixture& f) { f.storeLogin(); }, true, 0},
        {"bad password", [](FakeCloudServer&, RunnerFixture& f) { f.storeLogin("wrong"); }, false, 0},
        {"second factor",
         [](FakeCloudServer& s, RunnerFixture& f) {
             s.state().setTwoFactorCode(AppTest::kAccount, "424242");
             f.storeLogin();
         },
         false, 0},
        {"refused device code",
         [](FakeCloudServer&, RunnerFixture& f) {
             f.storeLogin();
             RecordList list = f.runner->getSettings();
             (*list.front())["loginmode"] = "1";
             (*list.front())["devauthcode"] = "NOPE";
             // setSettings can start the worker (the first login below leaves isRunning true);
             // shutting it down leaves updateServerStatus alone with the server.
             f.runner->setSettings(list);
             f.runner->shutdown();
         },
         false, 0},
        {"expired device session",
         [](FakeCloudServer& s, RunnerFixture& f) {
             s.state().addDeviceCode(AppTest::kAccount, "OLD");
             s.state().expireDeviceCode(AppTest::kAccount, "OLD");
             f.storeLogin();
             RecordList list = f.runner->getSettings();
             (*list.front())["loginmode"] = "1";
             (*list.front())["devauthcode"] = "OLD";
             f.runner->setSettings(list);
             f.runner->shutdown();
         },
         true, 1},
        {"unreachable server",
         [](FakeCloudServer&, RunnerFixture& f) {
             f.storeLogin();
             // A port with nothing listening: the server cannot be reached, and the case still
             // expects true.
             f.db().setConfigValue("config", "url",
                                   "http://127.0.0.1:" + std::to_string(ConnectorTestSettings::closedPort()));
         },
         true, 0},
    };
    // Each case gets its own folders and fake server, so a two-factor code or device code set in
    // one case cannot reach another. loginUrl is set before build so that storeLogin targets this
    // server.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir run;
        dataPath = run / "data";
        syncPath = run / "Sync";
        FakeCloudServer fresh;
        fresh.state().addAccount(AppTest::kAccount, AppTest::kPassword);
        loginUrl = fresh.baseUrl();
        build();
        c.arrange(fresh, *this);
        // Cleared after arranging, so only dialogs raised by updateServerStatus are counted.
        ui->clear();
        EXPECT_EQ(c.result, runner->updateServerStatus());
        EXPECT_EQ(c.timeoutEvents, ui->count(SHOW_AUTHCODE_TIMEOUT_DIALOG));
        // The runner is destroyed inside the iteration, before `run` and `fresh` leave scope.
        runner.reset();
        AppTest::silenceLogging();
    }
}

// Status fields are written to config rows at once. With "disablemyfiles" at "1" and no real-time
// job, the next startup creates no worker.
TEST_F(RunnerSettings, ServerStatusFlagsAreStoredAndActAtTheNextStart)
{
    build();
    storeLogin();
    server.state().setStatusField("disablemyfiles", "1");
    server.state().setStatusField("networkfoldername", "Team Share");
    server.state().setStatusField("uploadrestrictions", "exe|bat");
    EXPECT_TRUE(runner->updateServerStatus());
    EXPECT_EQ("1", config("disablemyfiles"));
    EXPECT_EQ("Team Share", runner->getNetworkFolderName());
    EXPECT_EQ("exe|bat", config("uploadrestrictions"));
    runner->startup();
    EXPECT_FALSE(runner->isRunning());   // My Files off and no real-time job: no worker

    // Empty, ".." and a name with a slash are all ignored: the last good name stays.
    for (const char* bad : {"", "..", "a/b"}) {
        server.state().setStatusField("networkfoldername", bad);
        EXPECT_TRUE(runner->updateServerStatus());
        EXPECT_EQ("Team Share", runner->getNetworkFolderName()) << bad;
    }
}

// Sync state and jobs of an account, as a few runs would have left them.
void fillAccountState(RunnerFixture& f)
{
    f.db().setStatusSet("/alice", "status-set");
    f.db().activityAdd(std::make_shared<FSActivity>(2, FSActivity::DOWNLOAD, "m", "/alice/a", "dev"));
    f.db().addLimitPaths({"/alice/limited"});
    f.addJob(f.dir / "job", "/alice/job", 0, "1h");
    TestSupport::writeFile(f.path("My Files/a.txt"), "alice's file");
}

// Logging in as the same account keeps everything. Logging in as bob forgets folders, jobs and
// limits, sets LIMITSYNC to "0", moves alice's file into a sibling copy and shows exactly one
// notification.
TEST_F(RunnerSettings, SameAccountKeepsEverythingAndAnotherMovesTheOldFilesAside)
{
    build();
    RecordList first = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    EXPECT_TRUE(runner->setSettings(first));   // first login: nothing to forget
    EXPECT_TRUE(runner->isRunning());
    fillAccountState(*this);

    RecordList same = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    EXPECT_TRUE(runner->setSettings(same));
    std::vector<std::string> folders;
    db().getSyncFolders(folders);
    EXPECT_EQ(1u, folders.size());
    FOOfflineDB::JobList jobList;
    jobs().getAllFOJobRecord(jobList);
    EXPECT_EQ(1u, jobList.size());
    EXPECT_TRUE(Poco::File(path("My Files/a.txt")).exists());

    server.state().addAccount("bob", "bobs-pw");
    RecordList other = loginList(*runner, server.baseUrl(), "bob", "bobs-pw");
    EXPECT_TRUE(runner->setSettings(other));
    folders.clear();
    db().getSyncFolders(folders);
    EXPECT_TRUE(folders.empty());
    jobList.clear();
    jobs().getAllFOJobRecord(jobList);
    EXPECT_TRUE(jobList.empty());
    std::vector<std::string> limits;
    db().getLimitPaths(limits);
    EXPECT_TRUE(limits.empty());
    EXPECT_EQ("0", db().getConfigValue("APP", "LIMITSYNC", ""));
    EXPECT_EQ("bob", config("profile"));
    // Alice's file is out of the sync folder, kept beside it, and the user was told where.
    EXPECT_FALSE(Poco::File(path("My Files/a.txt")).exists());
    bool found = false;
    for (const auto& name : TestSupport::listFolder(dir.path()))
        if (name.rfind("Sync (previous account", 0) == 0) {
            found = true;
            EXPECT_EQ("alice's file", TestSupport::readFile(dir / (name + "/My Files/a.txt")));
        }
    EXPECT_TRUE(found);
    ASSERT_EQ(1u, ui->count(SHOW_NOTIFICATION));
    EXPECT_NE(std::string::npos, ui->events().back().text.find("previous account"));
    // And nothing of hers reached bob's account.
    EXPECT_FALSE(server.state().exists("bob", "/bob/a.txt"));
}

// Same account name and password, but another server: the test expects the same forgetting and
// moving aside as for another account.
TEST_F(RunnerSettings, AnotherServerIsAnAccountChangeToo)
{
    build();
    RecordList first = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    runner->setSettings(first);
    fillAccountState(*this);
    FakeCloudServer second;
    second.state().addAccount(AppTest::kAccount, AppTest::kPassword);
    RecordList moved = loginList(*runner, second.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    EXPECT_TRUE(runner->setSettings(moved));
    std::vector<std::string> folders;
    db().getSyncFolders(folders);
    EXPECT_TRUE(folders.empty());
    EXPECT_FALSE(Poco::File(path("My Files/a.txt")).exists());
}

// The sync folder's copies in `folder`, moved there by account changes.
std::vector<std::string> setAside(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& name : TestSupport::listFolder(folder))
        if (name.rfind("Sync (previous account", 0) == 0)
            found.push_back(name);
    return found;
}

// `reset` points at the reset to run first, if any. `urlSuffix` turns the same server into "/"
// (treated as the same) or "/cloud" (treated as another address). `movedAside` is the expected
// outcome.
struct LoginAfterCase {
    const char* name;
    bool (FSAppRunner::*reset)();   // null: none
    const char* urlSuffix;          // appended to the fake server's address
    const char* account;
    bool movedAside;
};

TEST_F(RunnerSettings, ALoginAfterAResetMovesTheDataAsideUnlessItIsTheSameAccount)
{
    server.state().addAccount("bob", "bobs-pw");
    const LoginAfterCase cases[] = {
        {"tray reset, then bob", &FSAppRunner::resetSyncData, "", "bob", true},
        {"administrator's block, then bob", &FSAppRunner::resetConfigData, "", "bob", true},
        {"tray reset, then alice", &FSAppRunner::resetSyncData, "", "alice", false},
        {"administrator's block, then alice with a trailing slash", &FSAppRunner::resetConfigData, "/", "alice", false},
        {"tray reset, then alice on another address of the server", &FSAppRunner::resetSyncData, "/cloud", "alice",
         true},
        {"no reset, alice with a trailing slash", nullptr, "/", "alice", false},
    };
    const std::string baseSync = syncPath;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own numbered folder, so setAside counts only the copies this case
        // made.
        const std::string caseDir = dir / std::to_string(++n);
        placeIn(caseDir);
        build();
        RecordList alice = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
        ASSERT_TRUE(runner->setSettings(alice));
        fillAccountState(*this);
        // Stopped first, because the resets return false while a worker exists (see the reset
        // tests).
        runner->shutdown();
        if (c.reset) {
            // Calls the chosen reset through the member-function pointer on the current runner.
            ASSERT_TRUE((runner.get()->*c.reset)());
        }
        // The reset forgot the login; the login dialog's answer comes in.
        const std::string password = std::string(c.account) == "bob" ? "bobs-pw" : AppTest::kPassword;
        RecordList next = loginList(*runner, server.baseUrl() + c.urlSuffix, c.account, password);
        EXPECT_TRUE(runner->setSettings(next));
        runner->shutdown();

        const std::vector<std::string> aside = setAside(caseDir);
        FOOfflineDB::JobList jobList;
        jobs().getAllFOJobRecord(jobList);
        // When moved aside, exactly one copy holds alice's file, and the sync folder, jobs and
        // sync folders are all empty. Otherwise the file is still in place.
        if (c.movedAside) {
            ASSERT_EQ(1u, aside.size());
            EXPECT_EQ("alice's file", TestSupport::readFile(caseDir + "/" + aside.front() + "/My Files/a.txt"));
            EXPECT_FALSE(Poco::File(path("My Files/a.txt")).exists());
            EXPECT_TRUE(jobList.empty());
            std::vector<std::string> folders;
            db().getSyncFolders(folders);
            EXPECT_TRUE(folders.empty());
        } else {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ("alice's file", TestSupport::readFile(path("My Files/a.txt")));
        }
        EXPECT_EQ(c.account, config("profile"));
        // The new login owns the data now: a second reset and the same login move nothing more.
        runner->resetSyncData();
        EXPECT_TRUE(runner->setSettings(next));
        EXPECT_EQ(aside.size(), setAside(caseDir).size());
        runner.reset();
        AppTest::silenceLogging();
    }
    // The loop changed syncPath through placeIn; the fixture's value is put back.
    syncPath = baseSync;
}

// Before any login there is no previous account, so neither the user's own file nor a reset leads
// to a copy or a notification.
TEST_F(RunnerSettings, AFreshInstallMovesNothingAtItsFirstLogin)
{
    // Files the user put into the sync folder before the first login, and a reset before it too.
    build();
    TestSupport::writeFile(path("My Files/mine.txt"), "the user's own");
    EXPECT_TRUE(runner->resetSyncData());
    RecordList first = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    EXPECT_TRUE(runner->setSettings(first));
    EXPECT_TRUE(setAside(dir.path()).empty());
    EXPECT_EQ("the user's own", TestSupport::readFile(path("My Files/mine.txt")));
    EXPECT_EQ(0u, ui->count(SHOW_NOTIFICATION));
}

TEST_F(RunnerSettings, AccountChangeIsRefusedWhenTheOldFilesCannotBeMovedAside)
{
    // A sync folder whose name leaves no room for the name of a copy beside it.
    syncPath = dir / std::string(240, 's');
    build();
    RecordList first = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    runner->setSettings(first);
    fillAccountState(*this);
    server.state().addAccount("bob", "bobs-pw");
    RecordList other = loginList(*runner, server.baseUrl(), "bob", "bobs-pw");
    // When moving aside fails, the change is refused as a whole. The old profile, password, files
    // and sync folder stay, one notification names the failure, and the worker keeps running.
    EXPECT_FALSE(runner->setSettings(other));
    EXPECT_EQ(AppTest::kAccount, config("profile"));
    EXPECT_EQ(AppTest::kPassword, recordValue(runner->getSettings().front(), "password"));
    EXPECT_TRUE(Poco::File(path("My Files/a.txt")).exists());
    std::vector<std::string> folders;
    db().getSyncFolders(folders);
    EXPECT_EQ(1u, folders.size());
    ASSERT_EQ(1u, ui->count(SHOW_NOTIFICATION));
    EXPECT_NE(std::string::npos, ui->events().back().text.find("could not be moved aside"));
    EXPECT_TRUE(runner->isRunning());   // still syncing the old account
}

} // namespace
