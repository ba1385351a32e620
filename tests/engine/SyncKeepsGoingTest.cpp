// The cycle keeps syncing what it can: one file it cannot place, upload or read never holds back
// the others, a move on the server moves the local copy without downloading it again, and a round
// that only had to log in again is followed at once by the real one.
#include "SyncScenarioFixture.h"

#include <FakeFault.h>
#include <FakeSyncFault.h>

#include <SqlConnection.h>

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

// An edit and a deletion made while the program was off go up as any others after the restart,
// though the folder is listed whole again for the item set aside: the server's unchanged version
// of a file is no change to carry out here.
TEST_F(SyncKeepsGoing, OfflineChangesGoUpWithoutConflictCopiesWhenARestartListsTheirFolderWhole)
{
    map()["skipdeleteapproval"] = "1";
    restartWorker();
    startWith({{"A/a1", "one"}, {"A/a2", "two"}, {"A/a3", "three"}});
    localWrite("D", "the user's file named D");
    serverFolder("D");
    serverPut("D/x", "cannot go below a file");
    ASSERT_TRUE(syncOnce());
    ASSERT_FALSE(localIsFolder("D"));

    // The program ends; meanwhile the user edits one file and deletes another.
    worker->shutdown();
    worker.reset();
    localWrite("A/a1", "edited while the program was off");
    localRemove("A/a2");
    ASSERT_TRUE(startDriven());
    steps->real = true;
    server.requests().clear();
    // The round after the start comes before the first scan, as in the program.
    ASSERT_TRUE(syncOnce());
    syncCycle();

    EXPECT_EQ(localRead("A/a1"), "edited while the program was off");
    EXPECT_TRUE(conflictCopiesOf("A/a1").empty());
    EXPECT_FALSE(localExists("A/a2")) << "a deletion made here is not undone";
    EXPECT_EQ(serverContent("A/a1"), "edited while the program was off");
    EXPECT_FALSE(serverHas("A/a2"));
    EXPECT_EQ(localRead("A/a3"), "three");
    EXPECT_EQ(localRead("D"), "the user's file named D");
    for (const auto& request : server.requests().to("/core/downloadfile")) {
        for (const auto& [name, value] : request.queryFields())
            EXPECT_TRUE(name != "path" || value.rfind(serverPath("A/"), 0) != 0) << "fetched again: " << value;
    }
}

// The list of the folders that hold items set aside is saved with the records and the status set
// of the round that set them aside: a store that takes the one but not the other keeps neither,
// so the item is not forgotten once the program starts again.
TEST_F(SyncKeepsGoing, ARoundWhoseSetAsideListCannotBeSavedSavesNothingAndTheItemStillArrivesLater)
{
    startWith({{"A/a1", "one"}});
    localWrite("D", "the user's file named D");
    serverFolder("D");
    serverPut("D/x", "cannot go below a file");
    const std::string folders = "SETASIDEFOLDERS";
    {
        Ombrix::Sql::SqlConnection sql;
        sql.open(dir / "syncclient.db");
        sql.executeScript("CREATE TRIGGER refuse_insert BEFORE INSERT ON CONFIG WHEN NEW.NAME = '" + folders +
                          "' BEGIN SELECT RAISE(ABORT, 'the disk failed'); END;"
                          "CREATE TRIGGER refuse_update BEFORE UPDATE ON CONFIG WHEN NEW.NAME = '" + folders +
                          "' BEGIN SELECT RAISE(ABORT, 'the disk failed'); END;");
    }
    const std::string before = storedStatus();
    syncOnce();
    EXPECT_EQ(storedStatus(), before) << "the round's records were saved without the list";

    // The program stops and starts again with a store that works; meanwhile the user moves the
    // file out of the way.
    {
        Ombrix::Sql::SqlConnection sql;
        sql.open(dir / "syncclient.db");
        sql.executeScript("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;");
    }
    restartWorker();
    localMove("D", "A/D-moved");
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead("D/x"), "cannot go below a file");
    EXPECT_EQ(localRead("A/D-moved"), "the user's file named D");
}

// A record the client could not read is set aside and asked for again; once a readable record
// of the same item arrives, though under another path (the item moved on the server meanwhile),
// nothing of it is asked for any more, nor listed again after a restart.
TEST_F(SyncKeepsGoing, AnUnreadableRecordSetAsideIsForgottenOnceItsItemArrivesReadableUnderAnotherPath)
{
    startWith({{"A/a1", "one"}, {"A/x", "x"}});
    const auto node = server.state().node(ConnectorTestSettings::ACCOUNT, serverPath("A/x"));
    ASSERT_TRUE(node);
    // A record of the item that the client cannot read (its type is no number), in the next delta.
    server.state().addDeltaFault(FakeSyncFault::extraRecords({{{"id", node->uuid},
                                                               {"updateversion", std::to_string(node->changeSeq + 1)},
                                                               {"updatepeer", "server"},
                                                               {"createversion", std::to_string(node->createSeq)},
                                                               {"createpeer", "server"},
                                                               {"isdeleted", "0"},
                                                               {"type", "bogus"},
                                                               {"flags", ""},
                                                               {"name", "x"},
                                                               {"parent", serverPath("A")},
                                                               {"fullpath", serverPath("A/x")},
                                                               {"size", "1"},
                                                               {"modified", ""},
                                                               {"attribs", ""},
                                                               {"friendly", ""}}}));
    serverPut("A/a1", "changed");
    worker->requestSync();
    nextPass();
    ASSERT_TRUE(hasActivity(FSActivity::ERROR, serverPath("A/x")));
    ASSERT_EQ(server.state().recheckedPaths(), (std::vector<std::string>{serverPath("A/x")}));

    // The item moves on the server: its readable record comes under the new path.
    serverMove("A/x", "B/x");
    nextPass(worker->getSyncFrequency() + 1);
    ASSERT_EQ(localRead("B/x"), "x");
    for (int minute = 0; minute < 120; ++minute)
        nextPass(60);
    EXPECT_EQ(server.state().recheckedPaths().size(), 1u) << "still asked for again";

    restartWorker();
    server.requests().clear();
    ASSERT_TRUE(syncOnce());
    for (const auto& request : server.requests().to("/app/sync/getsyncdelta"))
        EXPECT_NE(request.formValue("status"), "") << "the folder is listed whole again";
}

// ---- a changes reply over the size cap --------------------------------------------------------

// A folder whose changes the server sends in a reply larger than the client reads never syncs:
// the user is told so, once while it lasts, and again when it comes back after it cleared.
TEST_F(SyncKeepsGoing, AChangesReplyOverTheSizeCapIsReportedOnceWhileItLastsAndAgainWhenItComesBack)
{
    const std::string tooBig = "Error: Too big server Response when getting server changes, greater than 500 MB";
    const std::string delta = "/app/sync/getsyncdelta";
    startWith({{"A/a1", "one"}});
    takeAlerts();
    std::size_t told = 0;
    const auto tellings = [&] {
        for (const auto& alert : takeAlerts())
            told += alert.message == tooBig ? 1 : 0;
        return told;
    };
    // Announced as one byte more than 500 MB and more (the body never comes).
    const auto oversized = [&](int replies) {
        server.faults().add(delta, FakeFault::wrongLength(524288001), replies);
        for (int pass = 0; pass < 40 && server.faults().pending(delta) > 0; ++pass)
            nextPass(worker->getCurInterval() + 1);
        ASSERT_EQ(server.faults().pending(delta), 0);
    };

    serverPut("A/a2", "two");
    oversized(4);
    EXPECT_FALSE(localExists("A/a2"));
    EXPECT_EQ(tellings(), 1u) << "the user hears of it once while it lasts";
    std::size_t entries = 0;
    for (const auto& activity : activities(FSActivity::ERROR))
        entries += activity->message == tooBig ? 1 : 0;
    EXPECT_EQ(entries, 1u);

    // It clears: the changes arrive, and nothing more is said.
    for (int pass = 0; pass < 10 && !localExists("A/a2"); ++pass)
        nextPass(worker->getCurInterval() + 1);
    EXPECT_EQ(localRead("A/a2"), "two");
    EXPECT_EQ(tellings(), 1u);

    // It comes back: the user is told again, at once.
    serverPut("A/a3", "three");
    oversized(2);
    EXPECT_EQ(tellings(), 2u);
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
