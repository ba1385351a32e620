// The user's local changes reaching the server through the worker's whole cycle (scan, server
// round, uploads and remote deletes, the round that brings their echo), and what must never
// happen on the way: a server version deleted that this computer never saw, a delete or upload
// that did not happen taken as done, an edit recorded as sent that was not, a full server or a
// shutdown that loses anything.
#include "SyncScenarioFixture.h"

#include <FakeFault.h>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>

namespace EngineTest {
namespace {

using Files = std::map<std::string, std::string>;
using Ombrix::Sync::FSActivity;

// Runs the worker's whole cycle against the fake server with the deletion approval turned off; the
// helpers read back the server's request log, the sync records in db and the alerts, so each test
// can check what went up and what was recorded.
class UploadScenario : public SyncScenarioFixture {
protected:
    void SetUp() override
    {
        SyncScenarioFixture::SetUp();
        // The approval has tests of its own; here deletions go when the rest allows.
        map()["skipdeleteapproval"] = "1";
        // The worker is restarted so it runs with the changed setting; every test here that
        // changes map() restarts it the same way.
        restartWorker();
    }

    // Counts the requests the fake server recorded to exactly this path; tests clear the log first
    // when only one cycle's requests should count.
    std::size_t requestsTo(const std::string& path) { return server.requests().countTo(path); }
    // The "name" of every delete request, in order.
    std::vector<std::string> deletedNames()
    {
        // The "name" field carries the item's last name, not its path, so a deleted folder "B" and
        // a file "Bc/x" show as "B" and "x".
        std::vector<std::string> names;
        for (const auto& request : server.requests().to("/app/explorer/deletefile"))
            names.push_back(request.formValue("name"));
        return names;
    }
    std::vector<std::string> alertTexts()
    {
        // Built from takeAlerts(), which the tests also call on its own to drop older alerts, so
        // only alerts raised since the last take are seen.
        std::vector<std::string> texts;
        for (const auto& item : takeAlerts())
            texts.push_back(item.message);
        return texts;
    }
    static std::size_t countOf(const std::vector<std::string>& texts, const std::string& text)
    {
        // Only exact matches count: a message with any further text around it is not counted.
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
    bool recordedDeleted(const std::string& rel)
    {
        // Looks the record up by its local path under "My Files/"; a path with no record counts as
        // not deleted.
        const auto record = db->getFSSyncRecordFromLocalFullPath("My Files/" + rel);
        return record && record->isDeleted == 1;
    }
    bool recordedLive(const std::string& rel)
    {
        // Filled with the records at and below the path; the first one must be the path itself, so
        // a record only for something inside it does not count.
        std::vector<Ombrix::Sync::FSSyncRecordPtr> live;
        db->getFSAllChildren("My Files/" + rel, live);
        return !live.empty() && live.front()->localFullPath == "My Files/" + rel;
    }
    // The worker is asked to stop (as by a shutdown) while the server reads its n-th upload
    // request; counts the upload requests.
    void stopAtUpload(int n)
    {
        // Called for every request the fake server reads. The counter keeps rising after the stop,
        // so a later upload would show as a count above n.
        server.setRequestObserver([this, n](const FakeRecordedRequest& r) {
            if (r.path() == "/upload" && ++uploadRequests == n)
                worker->requestStop();
        });
    }
    // Atomic because the observer writes it while the requests are served and the test thread
    // reads it after the cycle.
    std::atomic<int> uploadRequests{0};

    // Waits out the back-off after an upload step that left work, then lets the loop scan and
    // send again on its own.
    void retryAfterBackOff()
    {
        // One second past the sync frequency ends the back-off, and pass() lets the loop act on
        // it.
        advance(worker->getSyncFrequency() + 1);
        pass();
        ASSERT_TRUE(worker->hasScan()) << "the back-off ended with a scan";
        ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
        // The scan is done; two more seconds and a pass let the upload step that follows it run,
        // then the wait covers any scan that step started.
        advance(2);
        pass();
        ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
    }
};

// ---- what goes up -------------------------------------------------------------------------------

TEST_F(UploadScenario, NewAndEditedFilesAndNewFoldersReachTheServerAndAreRecordedInStep)
{
    // Both sides start in step with these files, so only the changes below are pending.
    startWith({{"A/a1", "one"}, {"A/a2", "two"}});

    localWrite("A/a1", "edited here");
    localWrite("B/new.txt", "a new file");
    localMkdir("C/empty");
    syncCycle();

    EXPECT_TRUE(steps->lastUploadResult);
    EXPECT_EQ(serverFiles(), localFiles());
    EXPECT_EQ(serverContent("A/a1"), "edited here");
    EXPECT_TRUE(serverHasFolder("C/empty"));
    EXPECT_TRUE(conflictCopiesOf("A/a1").empty()) << "the echo of our own upload is no conflict";
    EXPECT_TRUE(hasActivity(FSActivity::UPLOAD, "My Files/B/new.txt"));
    const auto record = db->getFSSyncRecordFromLocalFullPath("My Files/B/new.txt");
    ASSERT_TRUE(record);
    // "a new file" is 10 bytes: the record holds the size that was sent.
    EXPECT_EQ(record->size, 10);
    EXPECT_TRUE(worker->getSentPaths().empty()) << "the echo took every sent path";
    EXPECT_TRUE(scanChanges().empty()) << "everything sent is recorded as in step";
    // One request per file: the edited A/a1 and the new B/new.txt are both far below the chunk
    // limit, and the folder C/empty goes by createfolder, not upload.
    EXPECT_EQ(requestsTo("/upload"), 2u);
}

TEST_F(UploadScenario, LocalDeletesReachTheServerAndADeletedFolderStandsForEverythingInIt)
{
    // (A folder left without any of its files would wait for the user: "A" and "Bc" keep one.)
    startWith({{"A/a1", "1"}, {"A/a2", "2"}, {"B/b1", "3"}, {"B/sub/b2", "4"}, {"Bc/x", "5"}, {"Bc/y", "6"}});

    localRemove("A/a1");
    localRemove("B");
    localRemove("Bc/x");
    // Cleared so deletedNames() and the login count see only this cycle's requests.
    server.requests().clear();
    syncCycle();

    EXPECT_EQ(serverFiles(), localFiles());
    EXPECT_FALSE(serverHas("B"));
    EXPECT_TRUE(serverHasFolder("Bc"));
    // "B" went with one request; "Bc/x" is not inside "B" for all its name begins alike.
    EXPECT_EQ(deletedNames(), (std::vector<std::string>{"a1", "B", "x"}));
    EXPECT_TRUE(recordedDeleted("A/a1"));
    // No request named B/sub/b2, yet its record is marked deleted: the one delete of "B" is
    // recorded for everything below it.
    EXPECT_TRUE(recordedDeleted("B/sub/b2"));
    EXPECT_TRUE(scanChanges().empty());
    // The scan lists only deletes here, so no file transfer runs.
    EXPECT_EQ(requestsTo("/core/loginguest"), 0u) << "no transfer pool logs in without a file to send";
}

TEST_F(UploadScenario, TheTopFoldersOfTheSyncFolderAreNeverCreatedNorDeletedOnTheServer)
{
    startWith({{"A/a1", "one"}});
    // As a scan would list them if "My Files" itself were new, or gone.
    auto top = recordAt(0, "My Files");
    // A second record of the same top folder, marked deleted below, stands for the case where the
    // scan finds "My Files" gone.
    auto goneTop = recordAt(0, "My Files");
    goneTop->isDeleted = 1;
    // The change list is set by hand and doSendFiles is called directly, without a scan, so only
    // these two records are acted on.
    worker->getChangeList() = {top, goneTop};
    server.requests().clear();

    // The step reports success even though it sent nothing for either record.
    EXPECT_TRUE(worker->doSendFiles());
    EXPECT_EQ(requestsTo("/app/explorer/createfolder"), 0u);
    EXPECT_EQ(requestsTo("/app/explorer/deletefile"), 0u);
    EXPECT_TRUE(serverHas("A/a1"));
    // Cleared so the hand-made records are not left in the worker's list for later steps.
    worker->getChangeList().clear();
}

TEST_F(UploadScenario, MovesAndRenamesLeaveOneCopyOnTheServer)
{
    startWith({{"A/a1", "one"}, {"B/b1", "two"}, {"B/b2", "three"}});

    localMove("A/a1", "A/renamed");
    // The whole folder moves under a folder "C" that does not exist yet on the server.
    localMove("B", "C/B");
    syncCycle();

    EXPECT_EQ(serverFiles(), (Files{{"A/renamed", "one"}, {"C/B/b1", "two"}, {"C/B/b2", "three"}}));
    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(UploadScenario, AFolderSomeoneMadeMeanwhileOnTheServerIsNoErrorAndTakesTheUpload)
{
    startWith({{"A/a1", "one"}});
    localWrite("E/e1", "x");
    // When the worker's createfolder request is read, the folder "E" is made on the server first,
    // so the request meets a folder that already exists.
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        if (r.path() == "/app/explorer/createfolder")
            server.state().makeFolder(ConnectorTestSettings::ACCOUNT, serverPath("E"));
    });
    syncCycle();
    // Reset so the observer, which captures the test's locals by reference, is not called in later
    // cycles.
    server.setRequestObserver(nullptr);

    EXPECT_TRUE(steps->lastUploadResult);
    EXPECT_EQ(serverContent("E/e1"), "x");
    EXPECT_TRUE(activities(FSActivity::UPLOAD_ERROR).empty());
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(UploadScenario, AFileAbove20MiBGoesInChunksAndOneOfExactly20MiBInOneRequest)
{
    // 20971520 is 20 × 1048576 bytes, the size the test name calls 20 MiB.
    const std::size_t limit = 20971520;
    startWith({{"A/a1", "one"}});
    localWrite("A/exact.bin", std::string(limit, 'e'));
    localWrite("A/above.bin", std::string(limit + 1, 'a'));
    server.requests().clear();
    syncCycle();

    std::map<std::string, std::vector<std::string>> offsets; // file name -> offsets sent
    // For each upload request, the last form part with a file name gives the file and the "offset"
    // query field gives its place; a request without that field counts as "none".
    for (const auto& request : server.requests().to("/upload")) {
        const FakeFormPart* file = nullptr;
        for (const auto& part : request.parts)
            file = part.hasFileName ? &part : file;
        ASSERT_TRUE(file);
        std::string offset = "none";
        for (const auto& [name, value] : request.queryFields())
            offset = name == "offset" ? value : offset;
        offsets[file->fileName].push_back(offset);
    }
    EXPECT_EQ(offsets["exact.bin"], (std::vector<std::string>{"none"}));
    // The file of 20971521 bytes goes as three requests of at most 10485760 bytes: 0 to 10485759,
    // 10485760 to 20971519, and a last request at 20971520 carrying a single byte.
    EXPECT_EQ(offsets["above.bin"], (std::vector<std::string>{"0", "10485760", "20971520"}));
    // The server joined the three chunks into one file of the full size.
    EXPECT_EQ(server.state().node(ConnectorTestSettings::ACCOUNT, serverPath("A/above.bin"))->size(),
              static_cast<std::int64_t>(limit + 1));
    EXPECT_TRUE(scanChanges().empty());
}

// ---- deletes only of what the server still holds as synced --------------------------------------

struct ServerChange {
    // Used as the test's name suffix and in gtest's printing of the parameter.
    const char* name;
    // Made before the server round that precedes the uploads (else while the deletes are checked).
    bool beforeRound;
    // Applied to the fake server's state, either at once or from the request observer.
    std::function<void(FakeServerState&)> change;
    // What the server holds after the cycle: its changes, and what the user kept.
    Files serverAfter;
};

// Lets gtest print the parameter by its name instead of its raw bytes.
void PrintTo(const ServerChange& change, std::ostream* out) { *out << change.name; }

class DeleteRace : public UploadScenario, public ::testing::WithParamInterface<ServerChange> {};

void putOnServer(FakeServerState& state, const std::string& rel, const std::string& content)
{
    // The paths are built under "/alice/" of the test account; serverAfter lists them relative, as
    // serverFiles() returns them.
    state.putFile(ConnectorTestSettings::ACCOUNT, "/alice/" + rel, content);
}

TEST_P(DeleteRace, ADeleteIsSentOnlyForTheVersionLastSyncedAndNothingTheServerGotMeanwhileIsLost)
{
    // A/keep keeps folder A from being emptied, while B loses its only file through the folder's
    // own delete.
    startWith({{"A/a1", "one"}, {"A/keep", "kept"}, {"B/b1", "two"}});
    localRemove("A/a1");
    localRemove("B");
    std::atomic<bool> done{false};
    // A change before the round is part of the listing the worker fetches; the other case applies
    // it inside the observer instead.
    if (GetParam().beforeRound) {
        GetParam().change(server.state());
    } else {
        // The deletes look at the server's listing first: the change comes just before it.
        server.setRequestObserver([&](const FakeRecordedRequest& r) {
            // exchange(true) returns the flag's old value, so the change is made at the first
            // file-list request only.
            if (r.path() == "/core/getfilelist" && !done.exchange(true))
                GetParam().change(server.state());
        });
    }
    syncCycle();
    server.setRequestObserver(nullptr);

    // The server's new versions are all still there; only what was synced unchanged went.
    EXPECT_EQ(serverFiles(), GetParam().serverAfter);

    // The next cycle brings the surviving versions down; both sides agree and nothing is pending.
    syncCycle();
    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_EQ(serverFiles(), GetParam().serverAfter);
    EXPECT_TRUE(scanChanges().empty());
}

// In each case the server's change wins where it touched a deleted item: an edited A/a1 stays, and
// a new B/new stays although B was deleted locally; untouched items, such as B/b1 or an unedited
// A/a1, go.
INSTANTIATE_TEST_SUITE_P(
    ServerChanges, DeleteRace,
    ::testing::Values(
        ServerChange{"EditedBeforeTheRound", true,
                     [](FakeServerState& s) { putOnServer(s, "A/a1", "the server's longer edit"); },
                     {{"A/a1", "the server's longer edit"}, {"A/keep", "kept"}}},
        ServerChange{"SameSizeEditBeforeTheRound", true, [](FakeServerState& s) { putOnServer(s, "A/a1", "ONE"); },
                     {{"A/a1", "ONE"}, {"A/keep", "kept"}}},
        ServerChange{"NewFileInTheFolderBeforeTheRound", true,
                     [](FakeServerState& s) { putOnServer(s, "B/new", "new there"); },
                     {{"A/keep", "kept"}, {"B/new", "new there"}}},
        ServerChange{"EditedAfterTheRound", false,
                     [](FakeServerState& s) { putOnServer(s, "A/a1", "edited while the deletes ran"); },
                     {{"A/a1", "edited while the deletes ran"}, {"A/keep", "kept"}}}),
    [](const ::testing::TestParamInfo<ServerChange>& info) { return std::string(info.param.name); });

// ---- deletes that did not happen are never taken as done -----------------------------------------

struct DeleteFailure {
    // Names the case for gtest's test names and printing.
    const char* name;
    // Makes the server refuse the delete; disarm lifts that again before the retry.
    std::function<void(FakeCloudServer&)> arm;
    std::function<void(FakeCloudServer&)> disarm;
    bool rechecked; // the server said no while the item is still there
};

void PrintTo(const DeleteFailure& failure, std::ostream* out) { *out << failure.name; }

class FailedDelete : public UploadScenario, public ::testing::WithParamInterface<DeleteFailure> {};

TEST_P(FailedDelete, IsRetriedLaterAndRecordedOnlyOnceTheServerDeletedIt)
{
    // A/a2 keeps folder A from being left empty by the delete.
    startWith({{"A/a1", "one"}, {"A/a2", "two"}});
    localRemove("A/a1");
    GetParam().arm(server);
    syncCycle();

    EXPECT_EQ(serverContent("A/a1"), "one");
    EXPECT_TRUE(recordedLive("A/a1")) << "an undone delete is never recorded";
    EXPECT_FALSE(localExists("A/a1")) << "and the user's deletion stands";
    // One failed step is counted after the first cycle; the successful retry below brings it back
    // to 0.
    EXPECT_EQ(worker->getFailedUploadSteps(), 1);
    const auto rechecked = server.state().recheckedPaths();
    // Only the locked case expects folder "A" among the paths the server was asked to recheck, as
    // the fourth field of each case says.
    EXPECT_EQ(std::count(rechecked.begin(), rechecked.end(), serverPath("A")) > 0, GetParam().rechecked);

    GetParam().disarm(server);
    retryAfterBackOff();
    EXPECT_FALSE(serverHas("A/a1"));
    EXPECT_TRUE(recordedDeleted("A/a1"));
    EXPECT_EQ(worker->getFailedUploadSteps(), 0);
    EXPECT_EQ(localFiles(), serverFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedDelete,
    ::testing::Values(
        DeleteFailure{"LockedByAnotherUser",
                      [](FakeCloudServer& s) { s.state().lockFile(ConnectorTestSettings::ACCOUNT, "/alice/A/a1", "bob"); },
                      [](FakeCloudServer& s) { s.state().lockFile(ConnectorTestSettings::ACCOUNT, "/alice/A/a1", ""); },
                      true},
        DeleteFailure{"ConnectionDropped",
                      [](FakeCloudServer& s) { s.faults().add("/app/explorer/deletefile", FakeFault::drop()); },
                      [](FakeCloudServer&) {}, false},
        DeleteFailure{"ServerError",
                      [](FakeCloudServer& s) {
                          s.faults().add("/app/explorer/deletefile", FakeFault::reply(500, "Internal Server Error"));
                      },
                      [](FakeCloudServer&) {}, false}),
    [](const ::testing::TestParamInfo<DeleteFailure>& info) { return std::string(info.param.name); });

TEST_F(UploadScenario, ADeleteAnsweredNotFoundCountsAsDone)
{
    startWith({{"A/a1", "one"}, {"A/a2", "two"}});
    localRemove("A/a1");
    // Someone deletes it on the server between the check and the delete.
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        // The item is removed on the server as the delete request is read, so the delete finds
        // nothing to remove.
        if (r.path() == "/app/explorer/deletefile")
            server.state().removeItem(ConnectorTestSettings::ACCOUNT, serverPath("A/a1"));
    });
    // Captures the "Sync" log for the cycle, so a failure line written for this delete would be
    // counted.
    ScopedLogCapture logs({"Sync"});
    syncCycle();
    server.setRequestObserver(nullptr);

    EXPECT_EQ(logs->count("FS Remote Delete FAILED"), 0u);
    EXPECT_EQ(worker->getFailedUploadSteps(), 0);
    // No recheck was asked for, unlike the refused delete of a locked file.
    EXPECT_TRUE(server.state().recheckedPaths().empty());
    EXPECT_TRUE(recordedDeleted("A/a1"));
    EXPECT_EQ(localFiles(), serverFiles());
}

// ---- the approval covers what it was asked for ----------------------------------------------------

TEST_F(UploadScenario, AnApprovalCoversOnlyTheDeletionsTheUserWasAskedAbout)
{
    map()["skipdeleteapproval"] = "0";
    // With ten files, deleting two is 20 percent against the 10 set here, and the worker asks
    // before sending them.
    map()["deleteapprovalpct"] = "10";
    restartWorker();
    Files files;
    for (int i = 0; i < 10; ++i)
        files["A/f" + std::to_string(i)] = "content " + std::to_string(i);
    startWith(files);

    localRemove("A/f0");
    localRemove("A/f1");
    syncCycle();
    ASSERT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 1u);
    // The prompt carries the number of deletions it asks about.
    EXPECT_EQ(ui->events().back().number, 2);
    EXPECT_TRUE(serverHas("A/f0"));

    // The user says yes to those two, but meanwhile a third file went: that one was never shown.
    worker->deleteApproved(2);
    localRemove("A/f2");
    syncCycle();
    ASSERT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 2u);
    EXPECT_EQ(ui->events().back().number, 3);
    EXPECT_TRUE(serverHas("A/f0"));
    EXPECT_TRUE(serverHas("A/f2"));

    // This approval matches the 3 shown, so all three go without a third prompt.
    worker->deleteApproved(3);
    syncCycle();
    EXPECT_FALSE(serverHas("A/f0"));
    EXPECT_FALSE(serverHas("A/f1"));
    EXPECT_FALSE(serverHas("A/f2"));
    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 2u);
}

// ---- what the echo records is what went up --------------------------------------------------------

TEST_F(UploadScenario, AnEditMadeAfterTheUploadBeforeItsEchoIsSentAgain)
{
    startWith({{"A/a1", "one"}});
    localWrite("A/a1", "version 2");
    std::atomic<bool> edited{false};
    // Runs once, at the first delta request read after an upload, which is the round that brings
    // the upload's echo.
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        if (r.path() != "/app/sync/getsyncdelta" || requestsTo("/upload") == 0 || edited.exchange(true))
            return;
        // The same size, a later time: only the time tells the scan.
        localWrite("A/a1", "version 3");
        // "version 3" has the same 9 bytes as "version 2", so only the modification time, 5000
        // seconds later, shows the scan a change.
        struct utimbuf later {};
        later.actime = later.modtime = ::time(nullptr) + 5000;
        ::utime(local("A/a1").c_str(), &later);
    });
    syncCycle();
    server.setRequestObserver(nullptr);

    EXPECT_EQ(serverContent("A/a1"), "version 2");
    // The echo must not mark the file as in step, since its content is no longer what was sent.
    EXPECT_EQ(scanChanges(), (std::map<std::string, int>{{"My Files/A/a1", 0}})) << "not recorded as in step";
    // The next cycle finds the change and sends version 3.
    syncCycle();
    EXPECT_EQ(serverContent("A/a1"), "version 3");
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(UploadScenario, AFileChangedWhileItWasSentIsSentAgainEvenWithTheSameSizeAndSecond)
{
    startWith({{"A/a1", "one"}});
    localWrite("A/a1", "version 2");
    std::atomic<bool> edited{false};
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        // Runs once, while the first upload request is being read, before the worker has the
        // server's answer.
        if (r.path() != "/upload" || edited.exchange(true))
            return;
        // The upload's bytes are on their way; the file changes before the server answers, in a
        // way only the nanoseconds of its time show.
        struct stat st {};
        ::stat(local("A/a1").c_str(), &st);
        // "VERSION 3" has the same 9 bytes as "version 2".
        std::ofstream(local("A/a1"), std::ios::binary | std::ios::trunc) << "VERSION 3";
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        // Keeps the access time and the seconds of the modification time and changes only its
        // nanoseconds: a stored 500 becomes 600, any other value becomes 500, so the time always
        // differs from the one read before.
        times[1].tv_nsec = st.st_mtim.tv_nsec == 500 ? 600 : 500;
        ::utimensat(AT_FDCWD, local("A/a1").c_str(), times, 0);
    });
    syncCycle();
    server.setRequestObserver(nullptr);

    EXPECT_EQ(serverContent("A/a1"), "version 2");
    EXPECT_EQ(scanChanges(), (std::map<std::string, int>{{"My Files/A/a1", 0}}));
    // No folder notice is needed: the worker comes back for it on its own.
    retryAfterBackOff();
    EXPECT_EQ(serverContent("A/a1"), "VERSION 3");
    EXPECT_TRUE(scanChanges().empty());
    EXPECT_TRUE(conflictCopiesOf("A/a1").empty());
}

// ---- failed uploads ---------------------------------------------------------------------------------

TEST_F(UploadScenario, AServerErrorOnOneUploadIsReportedTheOthersGoAndItIsSentAgainLater)
{
    startWith({{"A/a1", "one"}});
    // This upload is refused once with a 500 answer; A/good in the same folder must still go.
    localWrite("A/bad", "refused once");
    localWrite("A/good", "fine");
    server.state().failUploadOf(ConnectorTestSettings::ACCOUNT, serverPath("A/bad"), 500, "Internal Server Error");
    // Drops older alerts so the count below sees only this cycle's.
    takeAlerts();
    syncCycle();

    EXPECT_FALSE(steps->lastUploadResult);
    EXPECT_FALSE(serverHas("A/bad"));
    EXPECT_TRUE(hasActivity(FSActivity::UPLOAD_ERROR, "File Upload Failed: Internal Server Error"));
    // Exactly one alert for the refused file.
    EXPECT_EQ(countOf(alertTexts(), "Internal Server Error error for My Files/A/bad"), 1u);
    EXPECT_TRUE(worker->isLoggedIn()) << "the step logged in again";
    EXPECT_EQ(scanChanges().count("My Files/A/bad"), 1u) << "not recorded";

    retryAfterBackOff();
    EXPECT_EQ(serverContent("A/bad"), "refused once");
    EXPECT_EQ(serverContent("A/good"), "fine");
    EXPECT_TRUE(activities(FSActivity::UPLOAD_ERROR).empty()) << "a good step clears the upload errors";
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(UploadScenario, AFileGoneSinceTheScanIsSkippedWithAnErrorAndTheOthersStillGo)
{
    startWith({{"A/a1", "one"}});
    localWrite("A/b-gone", "vanishes");
    localWrite("A/c-stays", "stays");
    localWrite("B/other", "other folder");
    // The queue is emptied and a sync requested so the scan below runs before the upload step,
    // leaving room to remove the file in between.
    worker->getQueue().clear();
    worker->requestSync();
    worker->restartFolderCheckActivity();
    ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
    // Listed by the scan, gone before its upload: sorted before the others, it must not end the walk.
    ASSERT_EQ(::unlink(local("A/b-gone").c_str()), 0);
    // Two seconds and a pass let the upload step run on the list the scan left.
    advance(2);
    pass();

    EXPECT_FALSE(steps->lastUploadResult) << "the step left work for later";
    EXPECT_FALSE(serverHas("A/b-gone"));
    EXPECT_EQ(serverContent("A/c-stays"), "stays");
    EXPECT_EQ(serverContent("B/other"), "other folder");
    EXPECT_TRUE(hasActivity(FSActivity::UPLOAD_ERROR,
                            "Mismatch in Local File Size and Expected Size, maybe file size changed"));

    // The file comes back with other content and is sent on the retry.
    localWrite("A/b-gone", "back again");
    retryAfterBackOff();
    EXPECT_EQ(serverContent("A/b-gone"), "back again");
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(UploadScenario, AFullServerAlertsOnceStopsTheRoundsUploadsAndFailsNoneForGood)
{
    // Runs once with a single upload thread and once with three; each round uses its own folder,
    // Q1 or Q3, so the second start does not meet the first one's files.
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " upload threads");
        map()["maxthreads"] = std::to_string(threads);
        restartWorker();
        const std::string folder = "Q" + std::to_string(threads);
        startWith({{folder + "/seed", "seed"}});
        for (int i = 0; i < 4; ++i)
            localWrite(folder + "/f" + std::to_string(i), "ten bytes!");
        // Five bytes of room: none of the four ten-byte files fits.
        server.state().setQuota(ConnectorTestSettings::ACCOUNT, server.state().usedBytes(ConnectorTestSettings::ACCOUNT) + 5);
        server.requests().clear();
        takeAlerts();
        syncCycle();

        EXPECT_EQ(countOf(alertTexts(), "Failed to upload file, Disk Quota Exceeded"), 1u);
        // At most one refused request per thread may already be under way when the server reports
        // it is full.
        EXPECT_LE(requestsTo("/upload"), static_cast<std::size_t>(threads)) << "no upload after the server said full";
        EXPECT_EQ(activities(FSActivity::UPLOAD_ERROR).size(), requestsTo("/upload"))
            << "only the uploads the server refused are errors";
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(serverHas(folder + "/f" + std::to_string(i)));

        // A quota of -1 lifts the limit, and the retry must send all four files.
        server.state().setQuota(ConnectorTestSettings::ACCOUNT, -1);
        retryAfterBackOff();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(serverContent(folder + "/f" + std::to_string(i)), "ten bytes!");
        EXPECT_TRUE(activities(FSActivity::UPLOAD_ERROR).empty());
        EXPECT_TRUE(scanChanges().empty());
    }
}

TEST_F(UploadScenario, ALoginLostMidRoundIsRenewedAndWhatFailedGoesAgain)
{
    // One upload thread, so the session expiring at the first upload request hits that upload.
    map()["maxthreads"] = "1";
    restartWorker();
    startWith({{"A/a1", "one"}});
    localWrite("A/n1", "first");
    localWrite("A/n2", "second");
    std::atomic<bool> expired{false};
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        // exchange(true) makes this happen only at the first upload request.
        if (r.path() == "/upload" && !expired.exchange(true))
            server.state().expireAllSessions();
    });
    // Captures the "root" log, where the renewed login is written.
    ScopedLogCapture logs({"root"});
    syncCycle();
    server.setRequestObserver(nullptr);

    EXPECT_FALSE(serverHas("A/n1")) << "its session was gone";
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_TRUE(worker->getConnector()->isAuthenticated());
    EXPECT_GE(logs->count("Authenticated OK"), 1u);
    // After a renewed login the interval is the normal sync frequency, not a longer back-off.
    EXPECT_EQ(worker->getCurInterval(), worker->getSyncFrequency()) << "a renewed login waits no longer";

    retryAfterBackOff();
    EXPECT_EQ(serverContent("A/n1"), "first");
    EXPECT_EQ(serverContent("A/n2"), "second");
    EXPECT_EQ(localFiles(), serverFiles());
}

TEST_F(UploadScenario, ARefusedNewLoginAfterTheStepAsksTheUserAgain)
{
    startWith({{"A/a1", "one"}});
    localWrite("A/n1", "first");
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        // At every upload request the sessions expire and the password changes, so the worker
        // cannot log in again with what it has.
        if (r.path() == "/upload") {
            server.state().expireAllSessions();
            server.state().with([](FakeServerData& d) { d.account(ConnectorTestSettings::ACCOUNT)->password = "changed"; });
        }
    });
    takeAlerts();
    syncCycle();
    server.setRequestObserver(nullptr);

    EXPECT_FALSE(worker->isLoggedIn());
    EXPECT_EQ(countOf(alertTexts(), "Login Failed, relogin"), 1u);
    EXPECT_GE(ui->count(Ombrix::Sync::SHOW_2FA_DIALOG), 1u);
    EXPECT_FALSE(serverHas("A/n1"));
}

// ---- shutdown and restart -----------------------------------------------------------------------------

TEST_F(UploadScenario, AStopMidRoundSendsNothingMoreAndANewWorkerFinishesTheJob)
{
    // One upload thread keeps the requests in order, so the stop falls at the second of the four
    // uploads.
    map()["maxthreads"] = "1";
    restartWorker();
    startWith({{"A/a1", "one"}, {"A/gone", "to delete"}});
    for (int i = 0; i < 4; ++i)
        localWrite("N/f" + std::to_string(i), "file " + std::to_string(i));
    localRemove("A/gone");
    // The worker is asked to stop while the second upload request is being read.
    stopAtUpload(2);
    syncCycle();
    server.setRequestObserver(nullptr);
    EXPECT_EQ(uploadRequests.load(), 2) << "nothing is sent after the stop";

    restartWorker();
    syncCycle();
    EXPECT_EQ(serverFiles(), localFiles());
    // A/a1 and the four N files; A/gone is deleted.
    EXPECT_EQ(serverFiles().size(), 5u);
    EXPECT_FALSE(serverHas("A/gone"));
    // An upload that may have reached the server before the stop is sent again without making a
    // conflict copy.
    EXPECT_TRUE(conflictCopiesOf("N/f0").empty());
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(UploadScenario, AChunkedUploadCutOffAtShutdownStartsAfreshNextTime)
{
    startWith({{"A/a1", "one"}});
    // Two full chunks and 7 more bytes, so the file takes three upload requests.
    std::string big(static_cast<std::size_t>(Ombrix::Sync::FSWorker::kChunkSize) * 2 + 7, 'b');
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>('a' + (i / 4096) % 26);
    localWrite("A/big.bin", big);
    // The stop comes while the first chunk is being read, before the second is sent.
    stopAtUpload(1);
    syncCycle();
    server.setRequestObserver(nullptr);
    EXPECT_EQ(uploadRequests.load(), 1) << "the stop is seen before the next chunk";
    EXPECT_FALSE(serverHas("A/big.bin"));
    EXPECT_TRUE(activities(FSActivity::UPLOAD_ERROR).empty()) << "cut short is not failed";

    restartWorker();
    syncCycle();
    EXPECT_EQ(serverContent("A/big.bin"), big);
    // The server holds no unfinished upload once the new worker has sent the whole file.
    EXPECT_EQ(server.state().pendingUploadCount(), 0u);
    EXPECT_TRUE(scanChanges().empty());
}

// ---- the pending-change test of the apply step ---------------------------------------------------------

TEST_F(UploadScenario, InSendListFindsAPendingChangeByItsPathOrDirectlyInAFolder)
{
    // The records go straight into the change list, with no scan or server involved.
    worker->getChangeList().push_back(recordAt(1, "My Files/A/a1"));
    auto gone = recordAt(1, "My Files/B/b1");
    gone->isDeleted = 1;
    worker->getChangeList().push_back(gone);
    // The second argument asks about a folder: then a pending record directly in that folder
    // counts, otherwise only a record at the path itself.
    EXPECT_TRUE(worker->inSendList("My Files/A/a1", false));
    EXPECT_TRUE(worker->inSendList("My Files/A", true));
    EXPECT_TRUE(worker->inSendList("My Files/B", true)) << "deleted records count too";
    // Both records lie two levels below "My Files", so neither is directly in it.
    EXPECT_FALSE(worker->inSendList("My Files", true)) << "only directly in the folder";
    EXPECT_FALSE(worker->inSendList("My Files/A", false));
    // Cleared so the hand-made records are not left in the worker's list.
    worker->getChangeList().clear();
}

} // namespace
} // namespace EngineTest
