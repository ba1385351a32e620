// Server rounds against the fake server over loopback with a real sync database: the folder
// list, deltas in batches, reply faults, hostile paths, the download cache and its reuse.

#include "WorkerFixture.h"

#include <DeltaApplyStep.h>
#include <FSActivity.h>
#include <FakeSyncFault.h>

#include <Poco/File.h>

#include <algorithm>
#include <functional>

#include <set>

namespace {

using EngineTest::WorkerFixture;
using Fault = FakeSyncFault::Kind;

// Stands in for the apply step: stores the folder's new status as a completed merge would and
// counts the records it was given.
class RecordingApplyStep : public Ombrix::Sync::DeltaApplyStep {
public:
    // Set by start() before any round runs; doEndSync reads and clears this worker's delta
    // records, so it must point at the live worker by then.
    Ombrix::Sync::FSWorker* worker = nullptr;
    std::shared_ptr<Ombrix::Sync::FSSyncDB> db;
    // When false, doEndSync reports failure without storing the status or clearing the records.
    // The next round then asks for the same delta again, and the records stay readable after the
    // round.
    bool succeed = true;
    // One entry per call, in call order, so a folder fetched in three batches appears three times.
    std::vector<std::string> folders;
    // Running total over all calls. It is added before the success check, so failed calls count
    // too.
    std::size_t records = 0;

    bool doEndSync(const std::string& folder) override
    {
        // Recorded first, so a failing call still shows up in folders and records.
        folders.push_back(folder);
        records += worker->getDeltaRecords().size();
        if (!succeed)
            return false;
        // The status is stored only on success, the way a completed merge would store it, so the
        // next request for this folder starts from it.
        db->setStatusSet(folder, worker->getRemoteStatus());
        // Clearing after storing keeps these records out of the next batch's count. On failure
        // they stay for inspection, as the network-folder test does through getDeltaRecords().
        worker->getDeltaRecords().clear();
        return true;
    }
};

class ServerRound : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        // A fresh step for each test, made before start(), so a test can set succeed before the
        // worker is built and wired to it.
        apply = std::make_shared<RecordingApplyStep>();
    }
    void start()
    {
        // The worker is rebuilt by each start(); monitor and thread are switched off below before
        // startup, so rounds run only when the test calls doSyncFromServer().
        worker = std::make_unique<Ombrix::Sync::FSWorker>(syncPath, dataPath, db, false);
        worker->setMonitorEnabled(false);
        worker->setThreadEnabled(false);
        worker->setApplyStep(apply);
        // The step gets the worker and database only after setApplyStep, which is the order
        // doEndSync relies on.
        apply->worker = worker.get();
        apply->db = db;
        // "Network Folders" is the name the cache uses for external paths, as ".cache/Network
        // Folders/nas" shows in the network-folder test. A failed startup ends start() itself, not
        // the calling test.
        ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
        worker->beginRun();
    }
    void putServer(const std::string& rel, const std::string& content)
    {
        // Every file goes into alice's account below "/alice", which the cache holds under
        // ".cache/My Files", as cached() shows.
        server.state().putFile("alice", "/alice/" + rel, content);
    }
    // For example, cached("docs/a.txt") gives dataPath + "/.cache/My Files/docs/a.txt".
    std::string cached(const std::string& rel) const { return dataPath + "/.cache/My Files/" + rel; }
    bool inCache(const std::string& rel) const { return Poco::File(cached(rel)).exists(); }
    std::string stored(const std::string& folder)
    {
        // Stays empty when no status has been stored, which the short-download test checks with
        // "".
        std::string status;
        db->getStatusSet(folder, status);
        return status;
    }
    std::string serverStatus(const std::string& folder)
    {
        // The fake server's status text for the last change under the folder. Comparing it with
        // stored() checks that a round stored exactly the server's state.
        return server.state().with([&](FakeServerData& d) {
            return FakeSyncState::statusText(d.account("alice")->files.lastChangeUnder(folder));
        });
    }
    // Both counts are cumulative since the server started or since the last requests().clear().
    std::size_t downloads() { return server.requests().countTo("/core/downloadfile"); }
    std::size_t deltas() { return server.requests().countTo("/app/sync/getsyncdelta"); }
    std::vector<std::string> receivedStatuses()
    {
        // The statuses the client sent with each delta request, in order; an empty string means
        // nothing was stored yet.
        return server.state().with([](FakeServerData& d) { return d.sync.receivedStatuses; });
    }
    int activitiesOfType(Ombrix::Sync::FSActivity::Type type)
    {
        std::vector<Ombrix::Sync::FSActivityPtr> rows;
        db->activityCollectionGet(rows, type);
        return static_cast<int>(rows.size());
    }

    std::shared_ptr<RecordingApplyStep> apply;
};

} // namespace

TEST_F(ServerRound, FirstRoundBringsEveryFileIntoTheCacheAndStoresTheStatus)
{
    putServer("docs/a.txt", "alpha");
    putServer("docs/b.txt", "beta!");
    putServer("top.txt", "t");
    start();
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_TRUE(worker->isServerReached());
    EXPECT_EQ(TestSupport::readFile(cached("docs/a.txt")), "alpha");
    EXPECT_EQ(TestSupport::readFile(cached("top.txt")), "t");
    EXPECT_TRUE(Poco::File(cached("docs")).isDirectory());
    // Three files, three downloads: the folder "docs" is created, not downloaded.
    EXPECT_EQ(downloads(), 3u);
    EXPECT_EQ(stored("/alice"), serverStatus("/alice"));
    ASSERT_EQ(receivedStatuses().size(), 1u);
    // The first delta request starts from nothing.
    EXPECT_EQ(receivedStatuses().front(), "") << "no status stored yet";

    // Nothing changed: the folder list shows the folder unchanged, no delta is asked for.
    EXPECT_TRUE(worker->doSyncFromServer());
    // Still one delta request: the folder list showed /alice unchanged, so the second round asked
    // for no delta.
    EXPECT_EQ(deltas(), 1u);
}

// The transfer pool's connectors keep their connections: a round of many small downloads costs
// a connection per connector, not one per file.
TEST_F(ServerRound, ManyDownloadsOfARoundShareThePoolsConnections)
{
    // Sixty files spread over f0, f1 and f2 by i % 3; for example, i = 4 gives "f1/file4.txt".
    for (int i = 0; i < 60; ++i)
        putServer("f" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    start();
    // Counted after start(), so connections made during startup and login are left out.
    const int before = server.acceptedConnections();
    ASSERT_TRUE(worker->doSyncFromServer());
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(TestSupport::readFile(cached("f" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".txt")),
                  "content " + std::to_string(i));
    EXPECT_EQ(downloads(), 60u);
    // The worker's own connector's, and one for each of the pool's five.
    EXPECT_LE(server.acceptedConnections() - before, 1 + Ombrix::Sync::FSWorker::kDefaultMaxThreads);
}

TEST_F(ServerRound, FolderListAddsChangedFoldersDropsUnsharedOnesAndHonoursAllowSync)
{
    server.state().addSyncFolder("alice", "/SHARED/bob/plans");
    server.state().addSyncFolder("alice", "/SHARED/carol/old");
    start();
    EXPECT_TRUE(worker->doSyncFromServer());
    std::vector<std::string> folders;
    db->getSyncFolders(folders);
    std::sort(folders.begin(), folders.end());
    // The "/SHARED" folders sort before "/alice" because uppercase letters come before lowercase
    // in byte order.
    EXPECT_EQ(folders, (std::vector<std::string>{"/SHARED/bob/plans", "/SHARED/carol/old", "/alice"}));

    // carol stops sharing, bob's folder changes, alice's does not.
    server.state().with([](FakeServerData& d) {
        // Removing carol's folder from the server's list is how the fake server models an unshare.
        auto& list = d.sync.folders;
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& f) { return f.path == "/SHARED/carol/old"; }),
                   list.end());
    });
    server.state().putFile("alice", "/SHARED/bob/plans/p.txt", "plan");
    // Cleared so that only this round's delta requests are counted below.
    server.requests().clear();
    EXPECT_TRUE(worker->doSyncFromServer());
    folders.clear();
    db->getSyncFolders(folders);
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
              (std::set<std::string>{"/SHARED/bob/plans", "/alice"}));
    const auto asked = server.requests().to("/app/sync/getsyncdelta");
    ASSERT_EQ(asked.size(), 1u);
    // The single request names bob's folder, URL-encoded: alice's folder is unchanged and carol's
    // is gone.
    EXPECT_NE(asked.front().target.find("path=%2FSHARED%2Fbob%2Fplans"), std::string::npos);
    // Shared folders land in the cache under "Shared with Me/<owner>/<rest>".
    EXPECT_TRUE(Poco::File(dataPath + "/.cache/Shared with Me/bob/plans/p.txt").exists());

    // With sync disallowed, the round returns false and asks for no delta, even though /alice now
    // has a new file.
    server.state().with([](FakeServerData& d) { d.sync.allowSync = false; });
    server.state().putFile("alice", "/alice/new.txt", "n");
    server.requests().clear();
    EXPECT_FALSE(worker->doSyncFromServer());
    EXPECT_EQ(deltas(), 0u);
}

TEST_F(ServerRound, SyncFolderNamesThatLeaveTheTreesAreSkippedWithAnActivity)
{
    // Without My Files in the list, the faulted reply below is the whole list.
    server.state().with([](FakeServerData& d) { d.sync.listMyFiles = false; });
    // Four names that are the root, climb with "..", or lie outside any known tree; each one gets
    // its own SKIP activity.
    server.faults().add("/app/sync/getsyncfolderlist",
                        FakeFault::reply(200, FakeXmlReply("syncfolders")
                                                  .record("syncfolder", {{"name", "/"}, {"statusset", "x"}})
                                                  .record("syncfolder", {{"name", ".."}, {"statusset", "x"}})
                                                  .record("syncfolder", {{"name", "/alice/../bob"}, {"statusset", "x"}})
                                                  .record("syncfolder", {{"name", "/other/x"}, {"statusset", "x"}})
                                                  .str()));
    start();
    worker->doSyncFromServer();
    std::vector<std::string> folders;
    db->getSyncFolders(folders);
    EXPECT_EQ(folders, (std::vector<std::string>{"/alice"})) << "the stored folder stays, nothing new";
    EXPECT_EQ(deltas(), 0u);
    EXPECT_EQ(activitiesOfType(Ombrix::Sync::FSActivity::SKIP), 4);
}

TEST_F(ServerRound, ADeltaInThreeBatchesIsFetchedInOneRound)
{
    for (int i = 0; i < 5; ++i)
        putServer("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    // The folder record and five files make six records; at two per batch that is three batches.
    server.state().setDeltaBatchSize(2); // the folder and five files: three batches
    start();
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(deltas(), 3u);
    // The apply step runs once per batch, not once per round.
    EXPECT_EQ(apply->folders.size(), 3u);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(inCache("f" + std::to_string(i) + ".txt")) << i;
    EXPECT_EQ(stored("/alice"), serverStatus("/alice"));
    const auto statuses = receivedStatuses();
    // Three different statuses: each batch asks from the status stored by the batch before it.
    EXPECT_EQ(std::set<std::string>(statuses.begin(), statuses.end()).size(), 3u) << "each batch asks from the last";
}

TEST_F(ServerRound, AnEmptyDeltaStoresItsStatusAndLaterFoldersStillGetTheirTurn)
{
    server.state().addSyncFolder("alice", "/SHARED/bob/plans");
    start();
    ASSERT_TRUE(worker->doSyncFromServer());
    // The first folder's stored text differs from the server's but stands for the same state, so
    // its delta brings nothing but an unsafe record; the second folder has a real change.
    db->setStatusSet("/alice", stored("/alice") + "&again");
    // The only record in /alice's delta climbs out of the folder with "..". It is skipped with one
    // activity, and nothing is created under dataPath or the cache for it.
    server.state().addDeltaFault(FakeSyncFault::extraRecords({{{"id", "6f1c4b8e-2a8b-4a5e-9d0e-1b2c3d4e5f60"},
                                                               {"fullpath", "/alice/../etc/passwd"},
                                                               {"name", "passwd"},
                                                               {"parent", "/alice/../etc"}}}));
    server.state().putFile("alice", "/SHARED/bob/plans/p.txt", "plan");
    server.requests().clear();
    EXPECT_TRUE(worker->doSyncFromServer());
    // /alice's status is stored although its delta had nothing usable, and the apply step is not
    // called for it, as the count of three below shows.
    EXPECT_EQ(stored("/alice"), serverStatus("/alice"));
    EXPECT_TRUE(Poco::File(dataPath + "/.cache/Shared with Me/bob/plans/p.txt").exists());
    EXPECT_FALSE(Poco::File(dataPath + "/etc").exists());
    EXPECT_FALSE(Poco::File(dataPath + "/.cache/etc").exists());
    EXPECT_EQ(activitiesOfType(Ombrix::Sync::FSActivity::SKIP), 1);
    // One request for each folder in the second round.
    EXPECT_EQ(deltas(), 2u);
    ASSERT_EQ(apply->folders.size(), 3u) << "two in the first round, then only the folder with a change";
    EXPECT_EQ(apply->folders.back(), "/SHARED/bob/plans");
}

TEST_F(ServerRound, HostilePathsInADeltaNeverReachTheFileSystem)
{
    putServer("good.txt", "good");
    // Four records: a parent that climbs out, a path outside every sync folder, a name that
    // differs from the last part of its fullpath, and a deletion of the sync folder itself. Each
    // is skipped.
    const std::vector<FakeXmlReply::Fields> hostile = {
        {{"id", "11111111-2a8b-4a5e-9d0e-1b2c3d4e5f60"}, {"updateversion", "1"}, {"createversion", "1"},
         {"isdeleted", "0"}, {"type", "1"}, {"name", "x"}, {"parent", "/alice/.."}, {"fullpath", "/alice/../x"},
         {"size", "1"}, {"modified", "2026-01-01 00:00:00"}},
        {{"id", "22222222-2a8b-4a5e-9d0e-1b2c3d4e5f60"}, {"updateversion", "1"}, {"createversion", "1"},
         {"isdeleted", "0"}, {"type", "1"}, {"name", "x"}, {"parent", "/other"}, {"fullpath", "/other/x"},
         {"size", "1"}, {"modified", "2026-01-01 00:00:00"}},
        {{"id", "33333333-2a8b-4a5e-9d0e-1b2c3d4e5f60"}, {"updateversion", "1"}, {"createversion", "1"},
         {"isdeleted", "0"}, {"type", "1"}, {"name", "evil"}, {"parent", "/alice"}, {"fullpath", "/alice/ok.txt"},
         {"size", "1"}, {"modified", "2026-01-01 00:00:00"}},
        // The sync folder itself deleted: everything synced there would go, here and then there.
        {{"id", "44444444-2a8b-4a5e-9d0e-1b2c3d4e5f60"}, {"updateversion", "9"}, {"createversion", "1"},
         {"isdeleted", "1"}, {"type", "0"}, {"name", "alice"}, {"parent", "/"}, {"fullpath", "/alice"},
         {"size", "0"}, {"modified", "2026-01-01 00:00:00"}},
    };
    // Added alongside the delta's real record for good.txt.
    server.state().addDeltaFault(FakeSyncFault::extraRecords(hostile));
    start();
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_TRUE(inCache("good.txt"));
    EXPECT_FALSE(inCache("ok.txt"));
    EXPECT_FALSE(Poco::File(dataPath + "/x").exists());
    EXPECT_FALSE(Poco::File(dataPath + "/.cache/x").exists());
    EXPECT_FALSE(Poco::File(dataPath + "/.cache/other").exists());
    EXPECT_EQ(activitiesOfType(Ombrix::Sync::FSActivity::SKIP), 4);
    // Only good.txt is downloaded.
    EXPECT_EQ(downloads(), 1u);
}

TEST_F(ServerRound, EveryReplyFaultKeepsTheStatusAndTheNextRoundAsksAgain)
{
    struct Case {
        std::string label;
        std::function<void(FakeCloudServer&)> inject;
    };
    const std::string delta = "/app/sync/getsyncdelta";
    // The first four faults act on the HTTP reply; the rest corrupt the delta's content through
    // the fake server's state.
    const std::vector<Case> cases = {
        {"HTTP 500", [&](FakeCloudServer& s) { s.faults().add(delta, FakeFault::reply(500, "oops")); }},
        {"dropped connection", [&](FakeCloudServer& s) { s.faults().add(delta, FakeFault::drop()); }},
        {"Authentication Failed",
         [&](FakeCloudServer& s) {
             s.faults().add(delta, FakeFault::reply(200, FakeXmlReply::command("getsyncdelta", "0",
                                                                              "Authentication Failed")));
         }},
        {"malformed XML", [&](FakeCloudServer& s) { s.faults().add(delta, FakeFault::reply(200, "<syncdelta><meta>")); }},
        {"wrong numrecords", [](FakeCloudServer& s) { s.state().addDeltaFault(FakeSyncFault::of(Fault::WrongNumRecords)); }},
        {"wrong protocol", [](FakeCloudServer& s) { s.state().addDeltaFault(FakeSyncFault::of(Fault::WrongProtocol)); }},
        {"gzip that is not gzip", [](FakeCloudServer& s) { s.state().addDeltaFault(FakeSyncFault::of(Fault::NotGzip)); }},
        {"status not SERVEROK", [](FakeCloudServer& s) { s.state().addDeltaFault(FakeSyncFault::of(Fault::NotServerOk)); }},
    };
    putServer("a.txt", "a");
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The status a refused reply must leave in place.
        const std::string before = stored("/alice");
        // A new version makes the recovering round download something and move the status.
        putServer("a.txt", "changed for " + c.label);
        c.inject(server);
        worker->doSyncFromServer();
        EXPECT_EQ(stored("/alice"), before) << "no status stored after a refused reply";
        // The next round asks again from the same status and gets it.
        const std::size_t asked = receivedStatuses().size();
        // Up to three more rounds, stopping as soon as a status is stored, so a case that never
        // recovers fails instead of looping.
        for (int round = 0; round < 3 && stored("/alice") == before; ++round)
            worker->doSyncFromServer();
        ASSERT_GT(receivedStatuses().size(), asked);
        // The retry asks from the old status, so the change made before the fault is not skipped.
        EXPECT_EQ(receivedStatuses()[asked], before);
        EXPECT_EQ(stored("/alice"), serverStatus("/alice"));
        EXPECT_EQ(TestSupport::readFile(cached("a.txt")), "changed for " + c.label);
        // Each case starts from the normal interval, whatever the faulted round did to it.
        worker->setCurInterval(worker->getSyncFrequency());
    }
}

TEST_F(ServerRound, AnUnusableRecordIsSkippedAndTheRestOfItsDeltaArrives)
{
    putServer("a.txt", "a");
    putServer("b.txt", "b");
    start();
    // The delta's first record (the folder itself) comes with an id the client cannot read.
    server.state().addDeltaFault(FakeSyncFault::of(Fault::BadUuid));
    worker->doSyncFromServer();
    EXPECT_EQ(stored("/alice"), serverStatus("/alice"));
    std::vector<Ombrix::Sync::FSActivityPtr> skips;
    db->activityCollectionGet(skips, Ombrix::Sync::FSActivity::SKIP);
    ASSERT_EQ(skips.size(), 1u);
    // The skip activity names the record's path, here the folder itself.
    EXPECT_EQ(skips[0]->fullPath, "/alice");
    EXPECT_EQ(downloads(), 2u) << "the rest of the delta still arrives";
    EXPECT_TRUE(inCache("a.txt"));
    EXPECT_TRUE(inCache("b.txt"));
}

TEST_F(ServerRound, TheCacheIsReusedOnlyForTheSameVersionOfTheSameItem)
{
    putServer("a.txt", "server a");
    putServer("b.txt", "server b");
    // A file of the right size that nobody downloaded for this version: never trusted.
    Poco::File(dataPath + "/.cache/My Files").createDirectories();
    TestSupport::writeFile(cached("a.txt"), "stale!!!");
    // Because the status stays, the second round receives the same delta and can only reuse the
    // cache.
    apply->succeed = false; // the status stays: the next round gets the same delta
    start();
    worker->doSyncFromServer();
    EXPECT_EQ(TestSupport::readFile(cached("a.txt")), "server a");
    EXPECT_EQ(downloads(), 2u);

    // The same versions again: nothing is downloaded.
    worker->doSyncFromServer();
    // Same versions as before, so the cached files are used and the count stays at 2.
    EXPECT_EQ(downloads(), 2u);

    // A new version of the same size: downloaded again.
    putServer("a.txt", "server A");
    worker->doSyncFromServer();
    EXPECT_EQ(downloads(), 3u);
    EXPECT_EQ(TestSupport::readFile(cached("a.txt")), "server A");
}

TEST_F(ServerRound, AShortDownloadBodyFailsLeavesNothingUnderTheRealNameAndIsRetried)
{
    putServer("a.txt", "0123456789");
    // The download body comes back shorter than the length it announces.
    server.faults().add("/core/downloadfile", FakeFault::wrongLength(-4));
    start();
    // Counted after start(), so only logins made by the round are compared.
    const std::size_t logins = server.requests().countTo("/core/loginguest");
    worker->doSyncFromServer();
    EXPECT_FALSE(inCache("a.txt"));
    // A failed job keeps the round from storing any status.
    EXPECT_EQ(stored("/alice"), "");
    EXPECT_GT(server.requests().countTo("/core/loginguest"), logins + 1) << "a failed job makes the round log in again";
    // The server got exactly one recheck, for the file whose body came short.
    EXPECT_EQ(server.state().with([](FakeServerData& d) { return d.recheckedPaths; }),
              (std::vector<std::string>{"/alice/a.txt"}));

    // The injected short body is not repeated here, so this round completes the file and stores
    // the status.
    worker->doSyncFromServer();
    EXPECT_EQ(TestSupport::readFile(cached("a.txt")), "0123456789");
    EXPECT_EQ(stored("/alice"), serverStatus("/alice"));
}

TEST_F(ServerRound, NetworkFolderItemsWithoutAccessAreSkippedAfterOneQuestionPerFolder)
{
    server.state().putFile("alice", "/EXTERNAL/nas/d/a.txt", "a");
    server.state().putFile("alice", "/EXTERNAL/nas/d/b.txt", "b");
    server.state().putFile("alice", "/EXTERNAL/nas/open.txt", "o");
    // "d" is readable but not writable.
    server.state().setPermission("alice", "/EXTERNAL/nas/d", true, false); // read, but no write
    // Marks /EXTERNAL/nas as external, so its items go to the cache under the "Network Folders"
    // name passed at startup.
    db->updateExternalPaths({"/EXTERNAL/nas"});
    // A failing apply step keeps the delta's records for the flag checks below.
    apply->succeed = false; // keeps the delta's records for a look at their flags
    start();
    worker->doSyncFromServer();
    // One question for "d", which then covers both of its files, and one for open.txt.
    EXPECT_EQ(server.requests().countTo("/core/getaccessdetailsforpath"), 2u) << "d once, then open.txt";
    EXPECT_TRUE(Poco::File(dataPath + "/.cache/Network Folders/nas/open.txt").exists());
    EXPECT_FALSE(Poco::File(dataPath + "/.cache/Network Folders/nas/d/a.txt").exists());
    int skipped = 0;
    // Only the two files in "d" should carry the SKIP flag.
    for (const auto& base : worker->getDeltaRecords()) {
        auto record = std::dynamic_pointer_cast<Ombrix::Sync::FSSyncRecord>(base);
        if (record->fullPath == "/EXTERNAL/nas/d/a.txt" || record->fullPath == "/EXTERNAL/nas/d/b.txt") {
            EXPECT_EQ(record->flags, "SKIP");
            ++skipped;
        }
    }
    EXPECT_EQ(skipped, 2);
    // "d" is remembered as a folder without access, which is why its second file needs no further
    // question.
    EXPECT_EQ(worker->getNoReadFolders(), (std::set<std::string>{"/EXTERNAL/nas/d"}));
}

TEST_F(ServerRound, ARefusedNewLoginEndsTheRoundWithTheLongBackOff)
{
    start();
    // Expired sessions plus a changed password make the worker's next login fail.
    server.state().expireAllSessions();
    server.state().with([](FakeServerData& d) { d.account("alice")->password = "changed"; });
    EXPECT_FALSE(worker->doSyncFromServer());
    // The refused login sets the interval to twenty times the sync frequency.
    EXPECT_EQ(worker->getCurInterval(), 20 * worker->getSyncFrequency());
    EXPECT_FALSE(worker->isLoggedIn());
    EXPECT_EQ(deltas(), 0u);
    // A refused login queues nothing, not even the first scan.
    EXPECT_EQ(worker->getQueue().size(), 0) << "no first scan is asked for";
}
