// Applying the server's changes to the sync folder, as a user lives it: the server creates, edits,
// moves and deletes while this computer changed nothing, or changed the same files too; an item
// that cannot be placed (a link, a missing cache file) is set aside alone and placed later; and the
// end of a round that cannot finish (merge, save, stop) saves nothing, touches no user's file and
// is repeated by the next round.
#include "SyncScenarioFixture.h"

#include <FileSizeLimit.h>
#include <RawDb.h>

#include <FakeSyncFault.h>

#include <regex>
#include <sys/stat.h>

namespace EngineTest {
namespace {

using Files = std::map<std::string, std::string>;

class EndSyncScenario : public SyncScenarioFixture {
protected:
    // The user's version under the file's name, the server's in one conflict copy beside it.
    void expectBothVersions(const std::string& rel, const std::string& mine, const std::string& theirs)
    {
        EXPECT_EQ(localRead(rel), mine);
        const auto copies = conflictCopiesOf(rel);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies.begin()->second, theirs);
    }
};

ino_t inodeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(EndSyncScenario, ServerCreatesAndEditsArriveAlsoWhenTheSizeStaysTheSame)
{
    startWith({{"A/a1", "one"}, {"A/a2", "two"}, {"B/b1", "three"}});
    const std::string before = storedStatus();
    takeAlerts();

    serverPut("A/a1", "one, longer now");
    serverPut("A/a2", "TWO"); // same size, other bytes
    serverPut("C/D/c1", "new file in new folders");
    serverFolder("E");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_EQ(localRead("A/a2"), "TWO");
    struct stat st {};
    EXPECT_EQ(::stat(local("E").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(storedStatus(), before);
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::DOWNLOAD, "My Files/C/D/c1"));
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "3 changed ");
    // The placed file carries the server's time, and the cache is empty again.
    const auto node = server.state().node(ConnectorTestSettings::ACCOUNT, serverPath("C/D/c1"));
    ASSERT_EQ(::stat(local("C/D/c1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, node->modified.epochTime());
    EXPECT_FALSE(Poco::File(dataPath + "/.cache/My Files").exists());
    // What arrived is recorded as it lies on disk: the next scan has nothing to send back.
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(EndSyncScenario, EachRoundEmptiesOnlyItsOwnFolderOfTheCache)
{
    // A data folder the user chose may share its ".cache" with other programs.
    startWith({{"A/a1", "one"}});
    const std::string foreign = dataPath + "/.cache/other program/keep.txt";
    TestSupport::writeFile(foreign, "not ours");
    server.state().putFile(ConnectorTestSettings::ACCOUNT, "/EXTERNAL/nas/n.txt", "network file");
    db->updateExternalPaths({"/EXTERNAL/nas"});
    serverPut("A/a2", "two");

    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localRead("A/a2"), "two");
    EXPECT_EQ(TestSupport::readFile(path("Network Folders/nas/n.txt")), "network file");
    EXPECT_FALSE(Poco::File(dataPath + "/.cache/Network Folders/nas").exists());
    EXPECT_FALSE(Poco::File(dataPath + "/.cache/My Files/A").exists());
    EXPECT_EQ(TestSupport::readFile(foreign), "not ours");
}

TEST_F(EndSyncScenario, ServerMoveMovesTheUnchangedLocalCopyInsteadOfLeavingItBehind)
{
    startWith({{"A/a1", "one"}, {"B/b1", "three"}, {"B/b2", "four"}});
    const ino_t file = inodeOf(local("A/a1"));
    const ino_t folderFile = inodeOf(local("B/b1"));

    serverMove("A/a1", "C/renamed");
    serverMove("B", "D");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_EQ(localFiles(), (Files{{"C/renamed", "one"}, {"D/b1", "three"}, {"D/b2", "four"}}));
    // The very files moved: nothing stays behind for the next scan to upload as new.
    EXPECT_EQ(inodeOf(local("C/renamed")), file);
    EXPECT_EQ(inodeOf(local("D/b1")), folderFile);
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/C/renamed")->size, 3);
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(EndSyncScenario, ServerMoveOfAFileEditedHereLeavesTheEditWhereItIsAndBringsTheServersVersion)
{
    startWith({{"A/a1", "one"}});

    localWrite("A/a1", "edited here");
    serverMove("A/a1", "B/a1");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), (Files{{"A/a1", "edited here"}, {"B/a1", "one"}}));
    // The edit has no record any more: the next scan sends it up as a new file.
    EXPECT_EQ(scanChanges(), (std::map<std::string, int>{{"My Files/A/a1", 0}}));
}

TEST_F(EndSyncScenario, ServerDeletesRemoveUnchangedFilesAndFolders)
{
    startWith({{"A/a1", "one"}, {"A/a2", "two"}, {"B/b1", "three"}, {"B/sub/b2", "four"}});

    serverRemove("A/a1");
    serverRemove("B");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_FALSE(localExists("B"));
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::DELETE, "My Files/A/a1"));
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::DELETE, "My Files/B"));
    const auto record = db->getFSSyncRecordFromLocalFullPath("My Files/A/a1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->isDeleted, 1);
}

TEST_F(EndSyncScenario, BothEditedKeepsTheUsersFileAndPutsTheServersVersionBesideIt)
{
    startWith({{"A/report.txt", "original"}});

    localWrite("A/report.txt", "my local edit");
    serverPut("A/report.txt", "the server's edit");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localRead("A/report.txt"), "my local edit");
    EXPECT_EQ(serverRead("A/report.txt"), "the server's edit");
    const auto copies = conflictCopiesOf("A/report.txt");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, "the server's edit");
    EXPECT_TRUE(std::regex_match(copies.begin()->first,
                                 std::regex(R"(A/report\(Conflict_Web_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\)\.txt)")))
        << copies.begin()->first;
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::CONFLICT, "My Files/A/report.txt"));
    EXPECT_EQ(takeAlerts().back().message, "1 conflicts ");
    // The scan holds the user's version back while the copy lies beside it, and counts it.
    int conflicts = 0;
    EXPECT_TRUE(scanChanges(&conflicts).empty());
    EXPECT_EQ(conflicts, 1);
}

TEST_F(EndSyncScenario, SameSizeLocalEditThatNoScanHasSeenIsAConflictNotOverwritten)
{
    startWith({{"A/a1", "aaaa"}});

    localWrite("A/a1", "bbbb");
    serverPut("A/a1", "cccc");
    ASSERT_TRUE(syncOnce());

    expectBothVersions("A/a1", "bbbb", "cccc");
}

TEST_F(EndSyncScenario, WithChecksumsOnAnEditThatKeptSizeAndTimeIsStillAConflict)
{
    worker->shutdown();
    map()["checkcrc"] = "1";
    ASSERT_TRUE(startDriven());
    startWith({{"A/a1", "aaaa"}});
    struct stat before {};
    ASSERT_EQ(::stat(local("A/a1").c_str(), &before), 0);

    std::ofstream(local("A/a1"), std::ios::binary | std::ios::trunc) << "bbbb";
    struct utimbuf same {};
    same.actime = same.modtime = before.st_mtime;
    ASSERT_EQ(::utime(local("A/a1").c_str(), &same), 0);
    serverPut("A/a1", "cccc");
    ASSERT_TRUE(syncOnce());

    expectBothVersions("A/a1", "bbbb", "cccc");
}

TEST_F(EndSyncScenario, LocalFileAlreadyHoldingTheServersVersionIsKeptWithoutACopy)
{
    startWith({{"A/a1", "aaaa"}});

    localWrite("A/a1", "same");
    serverPut("A/a1", "same");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_TRUE(conflictCopiesOf("A/a1").empty());
}

TEST_F(EndSyncScenario, EditedHereAndDeletedThereKeepsTheLocalEdit)
{
    startWith({{"A/a1", "one"}, {"A/a2", "two"}});

    localWrite("A/a1", "edited here");
    serverRemove("A/a1");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localRead("A/a1"), "edited here");
    EXPECT_FALSE(hasActivity(Ombrix::Sync::FSActivity::DELETE, "My Files/A/a1"));
    // The record is gone on the server's side: the next scan sees the file as new and uploads it.
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/A/a1")->isDeleted, 1);
    EXPECT_EQ(scanChanges(), (std::map<std::string, int>{{"My Files/A/a1", 0}}));
}

TEST_F(EndSyncScenario, DeletedHereAndEditedThereBringsTheServersVersionBack)
{
    startWith({{"A/a1", "one"}});

    localRemove("A/a1");
    serverPut("A/a1", "edited there");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_EQ(localRead("A/a1"), "edited there");
}

TEST_F(EndSyncScenario, FolderDeletedThereKeepsANewFileMadeInsideItHere)
{
    startWith({{"A/a1", "one"}, {"A/a2", "two"}, {"B/b1", "three"}});

    localWrite("A/new.txt", "made here, never synced");
    localWrite("A/a2", "changed here");
    serverRemove("A");
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localFiles(), (Files{{"A/a2", "changed here"}, {"A/new.txt", "made here, never synced"},
                                   {"B/b1", "three"}}));
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::SKIP, "never synced"));
}

TEST_F(EndSyncScenario, EveryConflictCopyStaysAndNoneOverwritesAnother)
{
    startWith({{"A/notes.md", "v0"}});

    for (const std::string round : {"1", "2"}) {
        localWrite("A/notes.md", "local " + round);
        serverPut("A/notes.md", "server " + round);
        ASSERT_TRUE(syncOnce());
    }

    // The manual clock stands still: both copies were made in the same second.
    const auto copies = conflictCopiesOf("A/notes.md");
    ASSERT_EQ(copies.size(), 2u);
    std::set<std::string> contents;
    for (const auto& [name, content] : copies) {
        EXPECT_EQ(name.substr(name.size() - 3), ".md") << name;
        contents.insert(content);
    }
    EXPECT_EQ(contents, (std::set<std::string>{"server 1", "server 2"}));
    EXPECT_EQ(localRead("A/notes.md"), "local 2");
}

TEST_F(EndSyncScenario, TheWorkersLoopRunsTheStepAsTheEndOfItsServerRound)
{
    startWith({{"A/a1", "one"}});
    steps->reachServer = false;
    steps->roundResult = [this](int) { return fetchAndDownload() && endSync(); };
    serverPut("A/a1", "changed on the web");

    worker->checkForFSChanges();
    advance(2);
    pass();

    EXPECT_EQ(steps->rounds, 1);
    EXPECT_EQ(localFiles(), serverFiles());
    EXPECT_EQ(worker->getFailedRounds(), 0);
    EXPECT_TRUE(worker->getDeltaRecords().empty());
}

// ---- what the step never touches ---------------------------------------------------------------

FakeXmlReply::Fields serverRecord(const std::string& id, const std::string& name, const std::string& fullPath,
                                  bool deleted, const std::string& flags = "", const std::string& type = "1")
{
    return {{"id", id},         {"updateversion", "999"}, {"updatepeer", "server"}, {"createversion", "1"},
            {"createpeer", "server"}, {"isdeleted", deleted ? "1" : "0"}, {"type", type}, {"flags", flags},
            {"name", name},     {"parent", "/alice/A"},   {"fullpath", fullPath}, {"size", "0"},
            {"modified", "2024-01-01T00:00:00Z"}, {"attribs", ""}, {"friendly", "Web"}};
}

TEST_F(EndSyncScenario, ARecordTheServerFlagsSkipOrNamesSkipNeverDeletesALocalPath)
{
    startWith({{"A/a1", "one"}});
    localWrite("A/SKIP", "a user's file that happens to be called SKIP");
    ASSERT_EQ(::mkdir(path("SKIP").c_str(), 0755), 0);
    server.state().addDeltaFault(FakeSyncFault::extraRecords(
        {serverRecord("6f1c0a52-0d0e-4c1b-9a53-3e1f2a4b5c6d", "SKIP", "/alice/A/SKIP", true),
         serverRecord("7f1c0a52-0d0e-4c1b-9a53-3e1f2a4b5c6d", "", "", true, "SKIP")}));
    serverPut("A/a2", "two");

    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localRead("A/SKIP"), "a user's file that happens to be called SKIP");
    EXPECT_TRUE(Poco::File(path("SKIP")).exists());
    EXPECT_EQ(localRead("A/a2"), "two");
}

TEST_F(EndSyncScenario, ARecordTheClientCannotUseIsSkippedWithAnEntryAndTheRestArrives)
{
    startWith({{"A/a1", "one"}});
    server.state().addDeltaFault(FakeSyncFault::extraRecords(
        {serverRecord("00000000-0000-0000-0000-000000000000", "ghost", "/alice/A/ghost", false, "", "0")}));
    serverPut("A/a2", "two");

    ASSERT_TRUE(syncOnce());

    EXPECT_FALSE(localExists("A/ghost"));
    EXPECT_EQ(localRead("A/a2"), "two");
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::SKIP, "cannot be used"));
}

TEST_F(EndSyncScenario, AFolderReplacedByALinkNeverLetsTheServerWriteOrDeleteOutsideTheSyncFolder)
{
    startWith({{"A/a1", "one"}, {"B/b1", "two"}});
    TestSupport::TempDir outside;
    std::ofstream(outside / "b1") << "two"; // looks like the synced file, but lives elsewhere
    std::ofstream(outside / "keep") << "outside";
    Poco::File(local("B")).remove(true);
    ASSERT_EQ(::symlink(outside.path().c_str(), local("B").c_str()), 0);
    const std::string before = storedStatus();
    takeAlerts();

    serverPut("B/new", "must not land outside");
    serverRemove("B/b1");
    serverPut("A/a2", "the rest still arrives");
    EXPECT_TRUE(syncOnce());

    EXPECT_FALSE(Poco::File(outside / "new").exists());
    EXPECT_TRUE(Poco::File(outside / "b1").exists());
    EXPECT_TRUE(Poco::File(outside / "keep").exists());
    // The item that cannot be placed is set aside alone: the rest is applied and saved.
    EXPECT_EQ(localRead("A/a2"), "the rest still arrives");
    EXPECT_NE(storedStatus(), before);
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/B/new"), nullptr) << "no record of what is not here";
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::ERROR, "My Files/B/new"));
    std::size_t alerts = 0;
    for (const auto& alert : takeAlerts())
        alerts += alert.message.find("My Files/B/new could not be synced") != std::string::npos ? 1 : 0;
    EXPECT_EQ(alerts, 1u);

    // Tried again on its own after its back-off, without a word more while it still fails ...
    advance(worker->getSyncFrequency());
    EXPECT_TRUE(syncOnce());
    EXPECT_FALSE(Poco::File(outside / "new").exists());
    EXPECT_TRUE(takeAlerts().empty());
    // ... and placed once the folder is a folder again.
    ASSERT_EQ(::unlink(local("B").c_str()), 0);
    localMkdir("B");
    advance(2 * worker->getSyncFrequency());
    EXPECT_TRUE(syncOnce());
    EXPECT_EQ(localRead("B/new"), "must not land outside");
    EXPECT_NE(db->getFSSyncRecordFromLocalFullPath("My Files/B/new"), nullptr);
}

TEST_F(EndSyncScenario, AStopDuringTheStepSavesNothing)
{
    startWith({{"A/a1", "one"}});
    const std::string before = storedStatus();
    serverPut("A/a2", "two");
    ASSERT_TRUE(fetchAndDownload());

    worker->shutdown();
    EXPECT_FALSE(endSync());
    EXPECT_EQ(storedStatus(), before);
}

TEST(ConflictCopyName, KeepsTheExtensionAndTheDeviceLettersAndDigits)
{
    using Ombrix::Sync::conflictCopyName;
    using Ombrix::Sync::getValidFriendlyName;
    const std::string t = "2015-03-03-14-05-09";
    const struct {
        std::string file, friendly;
        int counter;
        std::string expected;
    } cases[] = {
        {"report.docx", "Laptop-1", 1, "report(Conflict_Laptop1_2015-03-03-14-05-09).docx"},
        {"README", "Laptop-1", 1, "README(Conflict_Laptop1_2015-03-03-14-05-09)"},
        {"archive.tar.gz", "pc", 1, "archive.tar(Conflict_pc_2015-03-03-14-05-09).gz"},
        {"notes.md", "--", 1, "notes(Conflict__2015-03-03-14-05-09).md"},
        {"notes.md", "pc", 2, "notes(Conflict_pc_2015-03-03-14-05-09-2).md"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conflictCopyName(c.file, getValidFriendlyName(c.friendly), t, c.counter), c.expected) << c.file;
}

// ---- a round that cannot finish -------------------------------------------------------------

TEST_F(EndSyncScenario, MergeForcedToFailStoresNoStatusAndTheNextRoundAsksForTheSameDelta)
{
    startWith({{"A/a1", "one"}});
    const std::string before = storedStatus();
    serverPut("A/a2", "new");

    ASSERT_TRUE(fetchAndDownload());
    worker->getDeltaRecords().push_back(nullptr);
    EXPECT_FALSE(endSync());
    EXPECT_EQ(storedStatus(), before);
    EXPECT_FALSE(localExists("A/a2"));
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::ERROR, "Failed to apply DeltaRecord Set"));

    ASSERT_TRUE(syncOnce());
    const auto statuses = server.state().with([](FakeServerData& d) { return d.sync.receivedStatuses; });
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 1], statuses[statuses.size() - 2]);
    EXPECT_EQ(localFiles(), serverFiles());
    // A finished round clears the errors of the failed one.
    EXPECT_TRUE(activities(Ombrix::Sync::FSActivity::ERROR).empty());
}

TEST_F(EndSyncScenario, SaveFailingOnALockedDatabaseStoresNothingAndTheRepeatChangesNoFileTwice)
{
    startWith({{"A/a1", "one"}, {"A/a2", "two"}});
    const std::string before = storedStatus();
    localWrite("A/a2", "mine");
    serverPut("A/a1", "server edit");
    serverPut("A/a2", "theirs");
    db->setBusyTimeout(50);

    ASSERT_TRUE(fetchAndDownload());
    {
        // Another process holds the write lock: reading works, the save does not.
        TestSupport::RawDb other(dir / "syncclient.db");
        other.exec("BEGIN IMMEDIATE;");
        EXPECT_FALSE(endSync());
        other.exec("ROLLBACK;");
    }
    EXPECT_EQ(storedStatus(), before);
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/A/a1")->size, 3);

    ASSERT_TRUE(syncOnce());
    EXPECT_NE(storedStatus(), before);
    EXPECT_EQ(localRead("A/a1"), "server edit");
    EXPECT_EQ(localRead("A/a2"), "mine");
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/A/a1")->size, 11);
    // Both rounds kept the server's version of a2 beside the user's; no byte was lost.
    for (const auto& [name, content] : conflictCopiesOf("A/a2"))
        EXPECT_EQ(content, "theirs") << name;
    EXPECT_FALSE(conflictCopiesOf("A/a2").empty());
}

TEST_F(EndSyncScenario, CacheFileMissingAtPlacementLeavesTheUsersFileAndTriesTheItemAgainLater)
{
    startWith({{"A/a1", "one"}});
    serverPut("A/a1", "server edit");
    serverPut("A/a2", "two");

    ASSERT_TRUE(fetchAndDownload());
    ASSERT_EQ(::unlink((dataPath + "/.cache/My Files/A/a1").c_str()), 0);
    EXPECT_TRUE(endSync());

    EXPECT_EQ(localRead("A/a1"), "one");
    EXPECT_EQ(localRead("A/a2"), "two");
    EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::ERROR, "Error copying file"));
    // Its old record stays, so that nothing takes the user's file for the server's new version.
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/A/a1")->size, 3);

    advance(worker->getSyncFrequency());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead("A/a1"), "server edit");
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/A/a1")->size, 11);
}

TEST_F(EndSyncScenario, DiskFullWhilePlacingLeavesTheUsersFileUntouched)
{
    // A cache on another file system makes the placement copy the file; /dev/shm is one.
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(syncPath.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system for the cache";
    const std::string otherData = "/dev/shm/ombrix-endsync-" + std::to_string(::getpid());
    Poco::File(otherData).createDirectories();
    struct Cleanup {
        std::string path;
        ~Cleanup() { Poco::File(path).remove(true); }
    } cleanup{otherData};
    worker->shutdown();
    worker = std::make_unique<Ombrix::Sync::FSWorker>(syncPath, otherData, db, false);
    worker->setMonitorEnabled(false);
    worker->setThreadEnabled(false);
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));

    startWith({{"A/a1", "one"}});
    const std::string before = storedStatus();
    serverPut("A/a1", std::string(4096, 'x'));

    ASSERT_TRUE(fetchAndDownload());
    {
        TestSupport::FileSizeLimit full(1024);
        EXPECT_FALSE(endSync());
    }
    EXPECT_EQ(localFiles(), (Files{{"A/a1", "one"}})); // no half file, no left-over temp file
    EXPECT_EQ(storedStatus(), before);

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead("A/a1"), std::string(4096, 'x'));
}

TEST_F(EndSyncScenario, UsersOwnUploadEchoedByTheServerIsNeitherCopiedNorAConflict)
{
    startWith({{"A/a1", "one"}});
    // As the upload step leaves it: the user's file went up, the server now echoes it.
    localWrite("A/a1", "uploaded edit");
    serverPut("A/a1", "uploaded edit");
    worker->addSentPath("/alice/A/a1");
    takeAlerts();

    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localRead("A/a1"), "uploaded edit");
    EXPECT_TRUE(conflictCopiesOf("A/a1").empty());
    EXPECT_TRUE(worker->getSentPaths().empty());
    EXPECT_EQ(takeAlerts().back().message, "1 uploaded ");
}

} // namespace
} // namespace EngineTest
