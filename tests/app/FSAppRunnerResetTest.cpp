/*
 * Tests what FSAppRunner's two resets, its refusal of a delete and its remote wipe remove, and
 * what each must keep. RunnerReset's SetUp fills the sync database, the job database and the data
 * folder's cache with one item of each kind, and its counting helpers read each kind back.
 * RunnerWipe lays out several top folders under the sync path, plus one job folder for each of
 * three job types. The tests compare removed state against kept state: the remote client id, other
 * programs' files, link targets, folder modes, and anything while a worker exists. Two tests check
 * failures: a failing step is reported, and a login removal that the keyring blocks is retried at
 * a later start.
 */
#include "RunnerFixture.h"

#include "LateKeyring.h"

#include "OmbrixRmcDbMemory.h"

#include <Poco/File.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ombrix::Sync;
using AppTest::RunnerFixture;

namespace {

// A runner whose databases and data folder hold every kind of state the resets act on.
class RunnerReset : public RunnerFixture {
protected:
    void SetUp() override
    {
        RunnerFixture::SetUp();
        build();
        storeLogin();
        runner->getSettings();   // moves the login into its stored form, makes the client id
        // Read only after getSettings has created the id, so the tests can prove a reset keeps
        // exactly this value.
        clientId = config("RMC_CLIENT_ID");
        // A row outside the "config" group; ResetSyncData expects it to survive together with the
        // client id.
        db().setConfigValue("rmc", "handled", "rid-1");
        db().setConfigValue("config", "os", "linux");
        db().setStatusSet("/alice", "status-set");
        // One activity row: activityCount reads 1 before a reset and 0 after one that forgets
        // synced state.
        db().activityAdd(std::make_shared<FSActivity>(2, FSActivity::CONFLICT, "m", "/alice/a", "dev"));
        db().addLimitPaths({"/alice/limited"});
        db().updateExternalPaths({"/EXTERNAL/x"});
        addJob(dir / "job", "/alice/job", 0, "1h");
        // cacheExists checks exactly this path, so it tells whether a reset emptied the cache's
        // "My Files" folder.
        TestSupport::writeFile(dataPath + "/.cache/My Files/a.part", "cached");
    }

    std::size_t syncFolderCount()
    {
        std::vector<std::string> folders;
        db().getSyncFolders(folders);
        return folders.size();
    }
    // Both calls fill the same vector without clearing it in between, so the size counts what both
    // leave in it.
    std::size_t activityCount()
    {
        std::vector<FSActivityPtr> rows;
        db().activityCollectionGet(rows, -1);
        db().activityCollectionGet(rows, -2);
        return rows.size();
    }
    std::size_t limitCount()
    {
        std::vector<std::string> paths;
        db().getLimitPaths(paths);
        return paths.size();
    }
    std::size_t externalCount()
    {
        std::vector<std::string> paths;
        db().getExternalPaths(paths);
        return paths.size();
    }
    std::size_t jobCount()
    {
        FOOfflineDB::JobList list;
        jobs().getAllFOJobRecord(list);
        return list.size();
    }
    bool cacheExists() { return Poco::File(dataPath + "/.cache/My Files/a.part").exists(); }

    std::string clientId;
};

// resetSyncData forgets synced records, jobs, the cache and the login and server rows. It keeps
// RMC_CLIENT_ID and the "rmc" group's row.
TEST_F(RunnerReset, ResetSyncDataForgetsAllButTheRemoteIdentity)
{
    EXPECT_TRUE(runner->resetSyncData());
    EXPECT_EQ(0u, syncFolderCount());
    EXPECT_EQ(0u, activityCount());
    EXPECT_EQ(0u, limitCount());
    EXPECT_EQ(0u, externalCount());
    EXPECT_EQ(0u, jobCount());
    EXPECT_FALSE(cacheExists());
    // The tests use "<absent>" from the fixture's config helper to mean the row is gone, not
    // merely empty.
    EXPECT_EQ("<absent>", config("url"));
    EXPECT_EQ("<absent>", config("ENC"));
    EXPECT_EQ("<absent>", config("os"));
    EXPECT_EQ(clientId, config("RMC_CLIENT_ID"));
    EXPECT_EQ("rid-1", db().getConfigValue("rmc", "handled", ""));
    // Copied from a fresh getSettings: after the reset the record still carries the kept client
    // id, with an empty url and password.
    const RecordMap map = runner->getSettings().front();
    EXPECT_EQ(clientId, recordValue(map, "RMC_CLIENT_ID"));
    EXPECT_EQ("", recordValue(map, "url"));
    EXPECT_EQ("", recordValue(map, "password"));
    // The display-name row is kept as SetUp left it.
    EXPECT_EQ("Didar Edaz", config("RMC_CLIENT_DISP_NAME"));
}

// resetConfigData is the narrower reset: login rows such as url, profile and password go, but sync
// folders, activity, limit paths, jobs and the cache all stay.
TEST_F(RunnerReset, ResetConfigDataKeepsEverySyncedRecordAndJob)
{
    EXPECT_TRUE(runner->resetConfigData());
    EXPECT_EQ(1u, syncFolderCount());
    EXPECT_EQ(1u, activityCount());
    EXPECT_EQ(1u, limitCount());
    EXPECT_EQ(1u, jobCount());
    EXPECT_TRUE(cacheExists());
    EXPECT_EQ("<absent>", config("url"));
    EXPECT_EQ("<absent>", config("profile"));
    EXPECT_EQ(clientId, config("RMC_CLIENT_ID"));
    EXPECT_EQ("", recordValue(runner->getSettings().front(), "password"));
}

// Refusing the delete forgets sync folders, activity and limit paths. Jobs, the cache, the url,
// the profile and the stored password stay.
TEST_F(RunnerReset, DeleteRefusalForgetsTheSyncedStateButKeepsTheLogin)
{
    runner->confirmDelete(false, 100);
    EXPECT_EQ(0u, syncFolderCount());
    EXPECT_EQ(0u, activityCount());
    EXPECT_EQ(0u, limitCount());
    EXPECT_EQ(1u, jobCount());
    EXPECT_TRUE(cacheExists());
    EXPECT_EQ(server.baseUrl(), config("url"));
    EXPECT_EQ(AppTest::kAccount, config("profile"));
    EXPECT_EQ(AppTest::kPassword, recordValue(runner->getSettings().front(), "password"));
}

// With "disablemyfiles" at "0" and a login stored, startup creates a worker. Both resets and the
// wipe then return false, and confirmDelete removes nothing, so SetUp's state is still there.
TEST_F(RunnerReset, NothingChangesWhileAWorkerExists)
{
    db().setConfigValue("config", "disablemyfiles", "0");
    runner->startup();
    ASSERT_TRUE(runner->isRunning());
    EXPECT_FALSE(runner->resetSyncData());
    EXPECT_FALSE(runner->resetConfigData());
    EXPECT_FALSE(runner->doRemoteWipe());
    runner->confirmDelete(false, 3);
    EXPECT_EQ(1u, syncFolderCount());
    EXPECT_EQ(1u, jobCount());
    EXPECT_EQ(AppTest::kAccount, config("profile"));
    EXPECT_TRUE(cacheExists());
}

TEST_F(RunnerReset, AFailingStepIsReported)
{
    // A job database that can no longer be written to.
    jobs().closeDB();
    // Closing the job database makes the job step fail, so the reset as a whole returns false.
    EXPECT_FALSE(runner->resetSyncData());
    // The other steps still ran.
    EXPECT_EQ(0u, syncFolderCount());
    // The steps are not chained: sync folders are still emptied and the client id is still kept,
    // despite the failure.
    EXPECT_EQ(clientId, config("RMC_CLIENT_ID"));
}

// A reset while the keyring cannot let the login go: the user is told, the removal outlives the
// reset and a restart, and it is done at the first start that finds the keyring answering.
TEST_F(RunnerFixture, AResetWhileTheKeyringIsLockedTellsTheUserAndRemovesTheLoginLater)
{
    auto keyring = std::make_shared<AppTest::LateKeyring>();
    auto o = options();
    o.secrets = keyring;
    // A restart: the old runner is destroyed before a new one is built with the same options, so
    // the same keyring object outlives every start.
    auto start = [&] {
        runner.reset();
        runner = std::make_unique<FSAppRunner>("/usr/bin", dataPath, syncPath, "trace", o);
    };
    auto password = [&] { return recordValue(runner->getSettings().front(), "password"); };
    start();
    storeLogin();
    ASSERT_EQ(AppTest::kPassword, password());
    ASSERT_EQ("keyring", config("secretstore"));

    // With the keyring unreachable, resetConfigData returns false and shows the pending notice
    // once. The keyring still holds the password, yet the runner already reports it empty.
    keyring->reachable = false;
    EXPECT_FALSE(runner->resetConfigData());
    EXPECT_EQ(std::vector<std::string>{FSStoredSecrets::kRemovalPendingNotice}, ui->texts(SHOW_NOTIFICATION));
    EXPECT_EQ(AppTest::kPassword, keyring->holding());
    EXPECT_EQ("", password());
    // After a restart the password stays hidden, and the pending row ("1") is still stored, so the
    // removal is not lost.
    start();
    EXPECT_EQ("", password());
    EXPECT_EQ("1", config(FSStoredSecrets::kRemovalPendingRow));

    // The first start that reaches the keyring removes the password from it and deletes the
    // pending row.
    keyring->reachable = true;
    start();
    EXPECT_EQ("", password());
    EXPECT_EQ("", keyring->holding());
    EXPECT_EQ("<absent>", config(FSStoredSecrets::kRemovalPendingRow));
}

// Folders that already exist keep their 0755 mode and their foreign content; folders the client
// creates itself get 0700, checked below.
TEST_F(RunnerFixture, AFolderTheClientFoundKeepsItsModesAndWhatOtherProgramsKeepInIt)
{
    // "syncclientlocation" and "syncfolderlocation" name folders that exist: the home folder.
    const std::string home = dir / "home";
    TestSupport::writeFile(home + "/.cache/fontconfig/other-program", "not ours");
    TestSupport::writeFile(home + "/Documents/note.txt", "the user's");
    // Set explicitly, so the expected 0755 holds whatever umask the test runs under.
    ASSERT_EQ(0, ::chmod(home.c_str(), 0755));
    ASSERT_EQ(0, ::chmod((home + "/.cache").c_str(), 0755));
    dataPath = home;
    syncPath = home + "/Documents";
    build();
    EXPECT_EQ(0755u, AppTest::modeOf(home));
    EXPECT_EQ(0755u, AppTest::modeOf(home + "/.cache"));
    EXPECT_EQ(0755u, AppTest::modeOf(syncPath));

    // The download cache's own folders, as the sync worker leaves them.
    db().setConfigValue("config", "networkfoldername", "Team");
    // These are the folders the cache owns: "My Files", "Shared with Me" and the configured
    // network folder name, here "Team".
    for (const char* own : {"My Files/a/b.txt", "Shared with Me/s.txt", "Team/t.txt"})
        TestSupport::writeFile(home + "/.cache/" + own, "cached");
    // Only those three go: fontconfig's file under .cache and the user's note under the sync
    // folder stay.
    EXPECT_TRUE(runner->resetSyncData());
    for (const char* gone : {"My Files", "Shared with Me", "Team"})
        EXPECT_FALSE(Poco::File(home + "/.cache/" + gone).exists()) << gone;
    EXPECT_EQ("not ours", TestSupport::readFile(home + "/.cache/fontconfig/other-program"));
    EXPECT_EQ("the user's", TestSupport::readFile(home + "/Documents/note.txt"));
    EXPECT_EQ(0755u, AppTest::modeOf(home));

    // A folder the client makes itself is the owner's alone.
    runner.reset();
    dataPath = dir / "made/data";
    syncPath = dir / "made/Sync";
    build();
    EXPECT_EQ(0700u, AppTest::modeOf(dir / "made"));
    EXPECT_EQ(0700u, AppTest::modeOf(dataPath));
    EXPECT_EQ(0700u, AppTest::modeOf(syncPath));
}

// The folders the wipe may touch, and some it must not.
class RunnerWipe : public RunnerFixture {
protected:
    // Besides the top folders, three job folders are added with types 0, 1 and 2. The wipe test
    // expects types 0 and 2 ("twoway", "copy") to be deleted and type 1 ("backup") to stay.
    void SetUp() override
    {
        RunnerFixture::SetUp();
        build();
        for (const char* f : {"My Files/a.txt", "My Files/sub/b.txt", "Shared with Me/x/c.txt", "Team/d.txt",
                              "Network Folders/e.txt", "Other/kept.txt"})
            TestSupport::writeFile(path(f), "x");
        TestSupport::writeFile(dir / "outside/precious.txt", "keep me");
        TestSupport::writeFile(dir / "twoway/t.txt", "x");
        TestSupport::writeFile(dir / "backup/b.txt", "x");
        TestSupport::writeFile(dir / "copy/c.txt", "x");
        addJob(dir / "twoway", "/alice/t", 0, "1h");
        addJob(dir / "backup", "/alice/b", 1, "1h");
        addJob(dir / "copy", "/alice/c", 2, "1h");
    }
};

TEST_F(RunnerWipe, DeletesTheSyncedFoldersAndTheJobFoldersOfTwoWayAndCopyJobs)
{
    // Setting the name to "Team" puts "Team" in the wipe and leaves "Network Folders" as an
    // ordinary folder that must stay.
    db().setConfigValue("config", "networkfoldername", "Team");
    // A link inside the synced data leads outside: it goes, what it points to stays.
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), path("My Files/link").c_str()));
    EXPECT_TRUE(runner->doRemoteWipe());
    for (const char* gone : {"My Files", "Shared with Me", "Team"})
        EXPECT_FALSE(Poco::File(path(gone)).exists()) << gone;
    EXPECT_FALSE(Poco::File(dir / "twoway").exists());
    EXPECT_FALSE(Poco::File(dir / "copy").exists());
    EXPECT_TRUE(Poco::File(dir / "backup/b.txt").exists());
    EXPECT_TRUE(Poco::File(path("Network Folders/e.txt")).exists());
    EXPECT_TRUE(Poco::File(path("Other/kept.txt")).exists());
    EXPECT_EQ("keep me", TestSupport::readFile(dir / "outside/precious.txt"));
    EXPECT_TRUE(Poco::File(syncPath).isDirectory());
}

TEST_F(RunnerWipe, TopFolderThatIsALinkGoesAsALink)
{
    Poco::File(path("Shared with Me")).remove(true);
    // The top folder is replaced by a link to outside; only the link may be removed.
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), path("Shared with Me").c_str()));
    EXPECT_TRUE(runner->doRemoteWipe());
    EXPECT_FALSE(Poco::File(path("Shared with Me")).exists());
    EXPECT_EQ("keep me", TestSupport::readFile(dir / "outside/precious.txt"));
}

TEST_F(RunnerWipe, UnusableNetworkFolderNameNeverWidensTheWipe)
{
    // For every unusable name the test expects "Network Folders" to be wiped and "Team" and
    // "Other" kept, so the bad name is never turned into a path.
    for (const char* name : {"", "..", ".", "../outside", "/"}) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        db().setConfigValue("config", "networkfoldername", name);
        // Written again each round, since the previous round's wipe removed it; the wipe's return
        // value is not checked here.
        TestSupport::writeFile(path("Network Folders/e.txt"), "x");
        runner->doRemoteWipe();
        EXPECT_FALSE(Poco::File(path("Network Folders")).exists());
        EXPECT_TRUE(Poco::File(path("Other/kept.txt")).exists());
        EXPECT_TRUE(Poco::File(path("Team/d.txt")).exists());
        EXPECT_EQ("keep me", TestSupport::readFile(dir / "outside/precious.txt"));
    }
}

TEST_F(RunnerWipe, JobFolderThatIsHomeOrAboveTheSyncFolderIsRefused)
{
    const char* oldHome = std::getenv("HOME");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    const std::string home = dir / "home";
    TestSupport::writeFile(home + "/mine.txt", "x");
    ::setenv("HOME", home.c_str(), 1);
    // Three refused job folders: HOME itself, the test folder that contains the sync folder, and a
    // path whose ".." leads to "outside".
    addJob(home, "/alice/home", 0, "1h");
    addJob(dir.path(), "/alice/all", 2, "1h");
    addJob(dir / "twoway/../outside", "/alice/dots", 0, "1h");
    const bool result = runner->doRemoteWipe();
    // HOME is restored straight after the wipe, so it is changed only while the wipe runs.
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_FALSE(result);   // refusals are reported
    EXPECT_TRUE(Poco::File(home + "/mine.txt").exists());
    EXPECT_EQ("keep me", TestSupport::readFile(dir / "outside/precious.txt"));
    EXPECT_TRUE(Poco::File(path("Other/kept.txt")).exists());
    // The rest of the wipe still happened.
    EXPECT_FALSE(Poco::File(path("My Files")).exists());
    EXPECT_FALSE(Poco::File(dir / "copy").exists());
}

// A missing "Shared with Me" is not a failure: the result is still true and the rest is wiped.
TEST_F(RunnerWipe, MissingSharedFolderStillWipesTheRest)
{
    Poco::File(path("Shared with Me")).remove(true);
    EXPECT_TRUE(runner->doRemoteWipe());
    EXPECT_FALSE(Poco::File(dir / "twoway").exists());
    EXPECT_FALSE(Poco::File(path("Network Folders")).exists());
}

} // namespace
