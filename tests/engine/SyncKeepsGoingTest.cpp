// The cycle keeps syncing what it can: one file it cannot place, upload or read never holds back
// the others, a move on the server moves the local copy without downloading it again, and a round
// that only had to log in again is followed at once by the real one.
#include "SyncScenarioFixture.h"

#include <FakeFault.h>
#include <FakeSyncFault.h>

#include <atomic>

namespace EngineTest {
namespace {

using Files = std::map<std::string, std::string>;
using Ombrix::Sync::FSActivity;

class SyncKeepsGoing : public SyncScenarioFixture {
protected:
    // One pass of the loop a little after the last one, as the worker's thread would run it.
    void nextPass(int seconds = 2)
    {
        advance(seconds);
        passAndSettle();
    }
    std::size_t requestsTo(const std::string& route) { return server.requests().countTo(route); }
};

// ---- an item that cannot be placed -----------------------------------------------------------

TEST_F(SyncKeepsGoing, AnItemThatCannotBePlacedIsSetAsideAndScansUploadsAndLaterChangesGoOn)
{
    map()["skipdeleteapproval"] = "1";
    restartWorker();
    startWith({{"A/a1", "one"}});
    // The user's own file stands where the server now makes a folder with a file in it.
    localWrite("D", "the user's file named D");
    serverFolder("D");
    serverPut("D/x", "cannot go below a file");
    serverPut("A/a2", "arrives beside it");
    takeAlerts();

    worker->requestSync();
    nextPass();
    EXPECT_EQ(localRead("A/a2"), "arrives beside it");
    EXPECT_EQ(localRead("D"), "the user's file named D");
    EXPECT_FALSE(worker->isSyncRequested()) << "the round did not fail";
    EXPECT_EQ(worker->getFailedRounds(), 0);
    EXPECT_TRUE(hasActivity(FSActivity::ERROR, "My Files/D/x"));
    std::size_t alerts = 0;
    for (const auto& alert : takeAlerts())
        alerts += alert.message.find("My Files/D/x could not be synced") != std::string::npos ? 1 : 0;
    EXPECT_EQ(alerts, 1u) << "the user hears of it once";

    // Scans and uploads go on in another folder, and so do the server's later changes ...
    localWrite("C/mine", "a new local file");
    syncCycle();
    EXPECT_EQ(serverContent("C/mine"), "a new local file");
    serverPut("A/later", "a later server file");
    for (int minute = 0; minute < 80; ++minute)
        nextPass(60);
    EXPECT_EQ(localRead("A/later"), "a later server file");
    EXPECT_EQ(worker->getFailedRounds(), 0);
    for (const auto& alert : takeAlerts())
        EXPECT_EQ(alert.message.find("D/x"), std::string::npos) << "told again: " << alert.message;

    // ... and once the user moves the file out of the way, the item set aside arrives on its own.
    localMove("D", "A/D-moved");
    for (int minute = 0; minute < 31 && !localIsFolder("D"); ++minute)
        nextPass(60);
    EXPECT_EQ(localRead("D/x"), "cannot go below a file");
    EXPECT_EQ(localRead("A/D-moved"), "the user's file named D");
}

TEST_F(SyncKeepsGoing, ADownloadTheServerRefusesIsSetAsideAndTheRestArrives)
{
    map()["maxthreads"] = "1";
    restartWorker();
    startWith({{"A/a1", "one"}});
    serverPut("A/n1", "new 1");
    serverPut("A/n2", "new 2");
    serverPut("A/n3", "new 3");
    server.faults().add("/core/downloadfile", FakeFault::reply(403, "Forbidden"));
    const std::string before = storedStatus();

    ASSERT_TRUE(syncOnce());
    EXPECT_NE(storedStatus(), before) << "the round was saved";
    EXPECT_EQ(localFiles().size(), 3u) << "all but the refused file arrived";

    advance(worker->getSyncFrequency());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localFiles(), serverFiles());
}

TEST_F(SyncKeepsGoing, ItemsSetAsideBeforeARestartStillArriveAfterIt)
{
    startWith({{"A/a1", "one"}});
    localWrite("D", "the user's file named D");
    serverFolder("D");
    serverPut("D/x", "cannot go below a file");
    ASSERT_TRUE(syncOnce());
    ASSERT_FALSE(localIsFolder("D"));

    // The program ends; meanwhile the user moves the file away.
    restartWorker();
    localMove("D", "A/D-moved");
    server.requests().clear();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead("D/x"), "cannot go below a file");
    EXPECT_EQ(requestsTo("/core/downloadfile"), 1u) << "what was here already is not fetched again";
    EXPECT_EQ(localFiles(), (Files{{"A/a1", "one"}, {"A/D-moved", "the user's file named D"}, {"D/x", "cannot go below a file"}}));
}

// ---- moves on the server -----------------------------------------------------------------------

TEST_F(SyncKeepsGoing, AFolderOrFileMovedOrRenamedOnTheServerMovesHereWithoutADownload)
{
    Files files;
    for (int i = 0; i < 12; ++i)
        files["R/f" + std::to_string(i)] = "content " + std::to_string(i);
    files["R/sub/deep"] = "deep";
    files["M/m1"] = "moved and renamed";
    files["M/m2"] = "moved and edited";
    startWith(files);
    const auto inodeOf = [this](const std::string& rel) {
        struct stat st {};
        return ::lstat(local(rel).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t deepBefore = inodeOf("R/sub/deep");
    server.requests().clear();

    serverMove("R", "Renamed");
    serverMove("M/m1", "N/m1-renamed");
    serverMove("M/m2", "N/m2");
    serverPut("N/m2", "moved and edited, now longer");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_FALSE(localExists("R"));
    EXPECT_EQ(inodeOf("Renamed/sub/deep"), deepBefore) << "the very file moved";
    EXPECT_EQ(requestsTo("/core/downloadfile"), 1u) << "only the edited file is fetched";
    EXPECT_TRUE(conflictCopiesOf("N/m2").empty());
    EXPECT_TRUE(scanChanges().empty()) << "the records follow the moves";
}

// ---- a delta record that cannot be read ---------------------------------------------------------

TEST_F(SyncKeepsGoing, ADeltaRecordThatCannotBeReadIsReportedOnceAndItsChangeStillArrives)
{
    server.state().setRecheckResends(true);
    startWith({{"A/a1", "one"}});
    // The next delta's first record, the new file's, comes with an id the client cannot read.
    serverPut("A/x", "its record came unreadable");
    server.state().addDeltaFault(FakeSyncFault::of(FakeSyncFault::Kind::BadUuid));
    takeAlerts();

    worker->requestSync();
    nextPass();
    EXPECT_FALSE(localExists("A/x"));
    EXPECT_EQ(worker->getFailedRounds(), 0) << "the rest of the round went on";
    EXPECT_TRUE(hasActivity(FSActivity::ERROR, "/alice/A/x"));
    std::size_t alerts = 0;
    for (const auto& alert : takeAlerts())
        alerts += alert.message.find("/alice/A/x") != std::string::npos ? 1 : 0;
    EXPECT_EQ(alerts, 1u);
    EXPECT_EQ(server.state().recheckedPaths(), (std::vector<std::string>{"/alice/A/x"}))
        << "the server is asked to check its record again";

    // Later changes still arrive, and so does the one whose record could not be read.
    serverPut("A/y", "a later change");
    nextPass(worker->getSyncFrequency());
    EXPECT_EQ(localRead("A/y"), "a later change");
    EXPECT_EQ(localRead("A/x"), "its record came unreadable");
}

// ---- uploads -------------------------------------------------------------------------------------

TEST_F(SyncKeepsGoing, AnUploadTheServerKeepsRefusingBacksOffAloneWhileEveryOtherFileGoes)
{
    // More files than transfer threads, and the refused one first in the walk's order.
    map()["maxthreads"] = "3";
    restartWorker();
    startWith({{"A/a1", "one"}});
    Files expected = serverFiles();
    for (int i = 0; i < 30; ++i) {
        const std::string rel = "B/f" + std::to_string(i);
        localWrite(rel, "file " + std::to_string(i));
        expected[rel] = "file " + std::to_string(i);
    }
    localWrite("A/0-refused", "the server says no twice");
    server.state().failUploadOf(ConnectorTestSettings::ACCOUNT, serverPath("A/0-refused"), 500,
                                "Internal Server Error", 2);
    const auto attempts = [this] {
        std::size_t n = 0;
        for (const auto& request : server.requests().to("/upload"))
            for (const auto& part : request.parts)
                n += part.hasFileName && part.fileName == "0-refused" ? 1 : 0;
        return n;
    };

    syncCycle();
    EXPECT_EQ(serverFiles(), expected) << "every other file went in the same step";
    EXPECT_EQ(attempts(), 1u);
    EXPECT_TRUE(worker->isLoggedIn()) << "one refused file is no lost login";
    EXPECT_TRUE(hasActivity(FSActivity::UPLOAD_ERROR, "My Files/A/0-refused"));

    // A new file goes at once; the refused one waits out its own back-off (one sync interval).
    localWrite("B/late", "late");
    syncCycle();
    EXPECT_EQ(serverContent("B/late"), "late");
    EXPECT_EQ(attempts(), 1u);

    advance(worker->getSyncFrequency());
    syncCycle();
    EXPECT_EQ(attempts(), 2u) << "tried again once its back-off passed";
    EXPECT_FALSE(serverHas("A/0-refused"));
    // Its second failure doubles its wait.
    advance(worker->getSyncFrequency());
    syncCycle();
    EXPECT_EQ(attempts(), 2u);
    advance(worker->getSyncFrequency());
    syncCycle();
    EXPECT_EQ(serverContent("A/0-refused"), "the server says no twice");
    EXPECT_TRUE(scanChanges().empty());

    // The user's "sync now" does not wait out a file's back-off.
    localWrite("A/0-refused", "edited, refused once more");
    server.state().failUploadOf(ConnectorTestSettings::ACCOUNT, serverPath("A/0-refused"), 500,
                                "Internal Server Error", 1);
    syncCycle();
    EXPECT_EQ(attempts(), 4u);
    worker->checkForFSChanges();
    syncCycle();
    EXPECT_EQ(attempts(), 5u);
    EXPECT_EQ(serverContent("A/0-refused"), "edited, refused once more");
}

// ---- a new login ---------------------------------------------------------------------------------

TEST_F(SyncKeepsGoing, ARoundThatOnlyLoggedInAgainIsFollowedAtOnceByTheRealRound)
{
    startWith({{"A/a1", "one"}});
    serverPut("A/new", "arrives on the next pass");
    server.state().expireAllSessions();
    worker->requestSync();
    nextPass();
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_FALSE(localExists("A/new")) << "the first round only logged in again";
    EXPECT_EQ(worker->getFailedRounds(), 0);

    nextPass();
    EXPECT_EQ(localRead("A/new"), "arrives on the next pass");
    EXPECT_EQ(worker->getFailedRounds(), 0);
    EXPECT_FALSE(worker->isSyncRequested());

    // A server that forgets every new login is not asked on every pass: the second such round in a
    // row waits as a failed one does.
    server.setRequestObserver([this](const FakeRecordedRequest& request) {
        if (request.path() == "/app/sync/getsyncfolderlist")
            server.state().expireAllSessions();
    });
    serverPut("A/later", "later");
    worker->requestSync();
    nextPass();
    nextPass();
    EXPECT_EQ(worker->getFailedRounds(), 1);
    EXPECT_EQ(worker->getCurInterval(), worker->getSyncFrequency());
    const std::size_t lists = requestsTo("/app/sync/getsyncfolderlist");
    nextPass();
    EXPECT_EQ(requestsTo("/app/sync/getsyncfolderlist"), lists) << "the back-off is waited out";
    server.setRequestObserver(nullptr);
    nextPass(worker->getSyncFrequency());
    nextPass();
    EXPECT_EQ(localRead("A/later"), "later");
}

} // namespace
} // namespace EngineTest
