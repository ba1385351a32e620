// The two-way cycle where timing, names or what the server sends could cost the user an edit, a
// file or a folder: edits made while a download is placed, same-second edits, swapped names, a
// server that names the sync folder itself, long names, left-over temporary files, names in
// either Unicode normal form, and another device's upload taken for our own.
#include "SyncScenarioFixture.h"

#include <ConflictCopyName.h>
#include <FilePlacer.h>
#include <TemporaryNoteStore.h>

#include <AttributeManager.h>
#include <NameNormalizer.h>

#include <FakeRecordedRequest.h>
#include <FakeSyncFault.h>
#include <RawDb.h>

#include <Poco/File.h>

#include <atomic>

#include <fcntl.h>
#include <fstream>

namespace EngineTest {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kNFD = "cafe\xCC\x81";  // café, e + combining acute
const std::string kNFC = "caf\xC3\xA9";   // café, precomposed

class CycleSafety : public SyncScenarioFixture {
protected:
    std::size_t downloads() { return server.requests().countTo("/core/downloadfile"); }
    std::size_t uploads() { return server.requests().countTo("/upload"); }

    void TearDown() override
    {
        Ombrix::Sync::FilePlacer::setBeforeReplaceHook({});
        SyncScenarioFixture::TearDown();
    }

    // The user writes `rel` while the server's version of it is being placed: an edit of the synced
    // file, or a file of the user's own where the server adds one (the name was free when the item
    // was looked at). `calls`: how often the placement was about to take the name.
    void writeWhilePlacing(const std::string& rel, const std::string& mine, const std::string& theirs, int& calls)
    {
        startWith({{"A/a1", "one"}, {"A/a2", "two"}});
        serverPut(rel, theirs);
        serverPut("A/a2", "server two");
        const std::string target = local(rel);
        calls = 0;
        Ombrix::Sync::FilePlacer::setBeforeReplaceHook([&](const std::string& placing) {
            if (placing == target && calls++ == 0)
                writeAsUserEdit(target, mine);
        });

        ASSERT_TRUE(syncOnce());

        expectBothVersions(rel, mine, theirs);
        EXPECT_EQ(localRead("A/a2"), "server two") << "the other file is placed as usual";
        EXPECT_TRUE(conflictCopiesOf("A/a2").empty());
        EXPECT_TRUE(hasActivity(Ombrix::Sync::FSActivity::CONFLICT, "My Files/" + rel));
        // The user's bytes are not taken for the synced version: the scan holds them for the copy.
        int conflicts = 0;
        EXPECT_TRUE(scanChanges(&conflicts).empty());
        EXPECT_EQ(conflicts, 1);
        // No temporary file is left beside it, nor a note of one.
        for (const auto& [path, content] : localFiles())
            EXPECT_NE(path[path.rfind('/') + 1], '.') << path;
        std::vector<Ombrix::Sync::TemporaryNoteStore::Note> notes;
        EXPECT_TRUE(db->readTemporaryNotes(syncPath, notes));
        EXPECT_TRUE(notes.empty());
    }

    // The server edits a file; the user saves it again while the new version is being placed.
    void editWhilePlacing()
    {
        int edits = 0;
        writeWhilePlacing("A/a1", "saved while the download was placed", std::string(300000, 's'), edits);
        EXPECT_EQ(edits, 1);
    }

    // The server adds a file; the user makes one of the same name while it is being placed.
    void createWhilePlacing()
    {
        int calls = 0;
        writeWhilePlacing("A/new", "made here meanwhile", "the server's new file", calls);
        EXPECT_GE(calls, 1);
    }

    // The conflict copies beside `rel` as the client recognises them (a cut base too).
    Files copiesOf(const std::string& rel) const
    {
        const std::string folder = rel.substr(0, rel.rfind('/') + 1);
        Files copies;
        for (const auto& [path, content] : localFiles()) {
            if (path.compare(0, folder.size(), folder) == 0 && path.find('/', folder.size()) == std::string::npos &&
                Ombrix::Sync::isConflictCopyName(path.substr(folder.size()), rel.substr(folder.size())))
                copies[path] = content;
        }
        return copies;
    }

    // The user's version under the file's name, the server's in one conflict copy beside it.
    void expectBothVersions(const std::string& rel, const std::string& mine, const std::string& theirs)
    {
        EXPECT_EQ(localRead(rel), mine);
        const auto copies = copiesOf(rel);
        ASSERT_EQ(copies.size(), 1u) << rel;
        EXPECT_EQ(copies.begin()->second, theirs);
    }
};

TEST_F(CycleSafety, ANewFileIsNeverDownloadedBackWhicheverNormalFormItsNameHas)
{
    startWith({{"A/a1", "one"}});
    for (const std::string& name : {kNFD + " new.txt", kNFC + " other.txt"}) {
        SCOPED_TRACE(name);
        localWrite("A/" + name, "made here");
        server.requests().clear();
        syncCycle();
        EXPECT_GE(uploads(), 1u);
        EXPECT_EQ(downloads(), 0u) << "what was just sent came straight back";
        EXPECT_EQ(localRead("A/" + name), "made here");
        EXPECT_TRUE(conflictCopiesOf("A/" + name).empty());
    }
    EXPECT_EQ(localFiles().size(), 3u);
    EXPECT_EQ(serverFiles().size(), 3u);
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(CycleSafety, AnotherDevicesSameSizeUploadToAPathWeJustSentIsNoEchoOfOurs)
{
    startWith({{"A/a1", "one"}});
    localWrite("A/a1", "mine!");
    // Between our upload and the round that brings its echo, another device puts its own five
    // bytes there.
    std::atomic<bool> sent{false};
    std::atomic<bool> replaced{false};
    server.setRequestObserver([&](const FakeRecordedRequest& request) {
        if (request.path() == "/upload")
            sent = true;
        else if (sent && request.path() == "/app/sync/getsyncdelta" && !replaced.exchange(true))
            serverPut("A/a1", "them!");
    });
    syncCycle();
    server.setRequestObserver(nullptr);
    ASSERT_TRUE(replaced);

    expectBothVersions("A/a1", "mine!", "them!");
    EXPECT_EQ(serverRead("A/a1"), "them!");
    // The record is not ours: the scan sees the user's file as changed (held back while the copy
    // lies beside it), not as synced.
    int conflicts = 0;
    EXPECT_TRUE(scanChanges(&conflicts).empty());
    EXPECT_EQ(conflicts, 1);
}

TEST_F(CycleSafety, OurOwnUploadsEchoWithTheTimeWeGaveItIsTakenAsOurs)
{
    startWith({{"A/a1", "one"}});
    localWrite("A/a1", "mine!");
    server.requests().clear();
    syncCycle();
    EXPECT_EQ(serverRead("A/a1"), "mine!");
    EXPECT_EQ(downloads(), 0u);
    EXPECT_TRUE(conflictCopiesOf("A/a1").empty());
    EXPECT_TRUE(scanChanges().empty());
}

TEST_F(CycleSafety, ARecordForTheSyncFolderItselfIsRefusedAndDeletesNothingHereOrThere)
{
    map()["skipdeleteapproval"] = "1";
    restartWorker();
    startWith({{"A/a1", "one"}, {"b", "two"}});
    const auto record = [](const std::string& id, const std::string& type, const std::string& deleted) {
        return FakeXmlReply::Fields{{"id", id}, {"updateversion", "99"}, {"createversion", "1"}, {"isdeleted", deleted},
                                    {"type", type}, {"name", "alice"}, {"parent", "/"}, {"fullpath", "/alice"},
                                    {"size", "1"}, {"modified", "2026-01-01 00:00:00"}};
    };
    // The folder deleted, and the folder replaced by a file.
    server.state().addDeltaFault(FakeSyncFault::extraRecords(
        {record("44444444-2a8b-4a5e-9d0e-1b2c3d4e5f60", "0", "1"),
         record("55555555-2a8b-4a5e-9d0e-1b2c3d4e5f60", "1", "0")}));
    serverPut("c", "three"); // the change that makes the worker ask for a delta

    ASSERT_TRUE(syncOnce());
    // Refused, with an entry naming it (one per path: both records name the same one).
    int named = 0;
    for (const auto& activity : activities(Ombrix::Sync::FSActivity::SKIP))
        named += activity->fullPath == "/alice" ? 1 : 0;
    EXPECT_EQ(named, 1);
    // And the cycle after it (a scan, with deletions sent without asking) finds nothing lost.
    syncCycle();

    EXPECT_EQ(localFiles(), (Files{{"A/a1", "one"}, {"b", "two"}, {"c", "three"}}));
    EXPECT_EQ(serverFiles(), localFiles());
    EXPECT_EQ(server.requests().countTo("/app/explorer/deletefile"), 0u);
}

TEST_F(CycleSafety, AnEditWhileADownloadIsPlacedAcrossFileSystemsKeepsTheUsersBytes)
{
    if (!dataFolderOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system for the cache";
    editWhilePlacing();
}

TEST_F(CycleSafety, AnEditWhileADownloadIsPlacedOnOneFileSystemKeepsTheUsersBytes)
{
    editWhilePlacing();
}

TEST_F(CycleSafety, AFileMadeWhereANewDownloadIsPlacedKeepsTheUsersBytes)
{
    createWhilePlacing();
}

TEST_F(CycleSafety, AFileMadeWhereANewDownloadIsPlacedAcrossFileSystemsKeepsTheUsersBytes)
{
    if (!dataFolderOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system for the cache";
    createWhilePlacing();
}

// 250 bytes of ASCII, and 85 CJK characters (255 bytes): the longest names a file system takes.
const std::string kLongAscii = std::string(246, 'n') + ".txt";
std::string longCjk()
{
    std::string name;
    for (int i = 0; i < 85; ++i)
        name += "\xE6\x96\x87"; // 文
    return name;
}

TEST(LongNames, ConflictCopyNamesFitAndAreStillRecognised)
{
    using Ombrix::Sync::conflictCopyName;
    using Ombrix::Sync::isConflictCopyName;
    ASSERT_EQ(longCjk().size(), 255u);
    for (const std::string& name : {kLongAscii, longCjk(), std::string("short.txt")}) {
        SCOPED_TRACE(name);
        std::set<std::string> names;
        for (int counter = 1; counter <= 12; ++counter) {
            const std::string copy = conflictCopyName(name, "laptop", "2026-01-02-03-04-05", counter);
            ASSERT_FALSE(copy.empty());
            EXPECT_LE(copy.size(), 255u);
            EXPECT_TRUE(isConflictCopyName(copy, name)) << copy;
            // Cut at a character boundary, extension and marker whole.
            std::string valid;
            EXPECT_TRUE(Ombrix::Sync::NameNormalizer::toNFC(copy, valid)) << "not UTF-8: " << copy;
            const std::string extension = name.find('.') == std::string::npos ? ")" : name.substr(name.rfind('.'));
            EXPECT_EQ(copy.substr(copy.size() - extension.size()), extension);
            EXPECT_NE(copy.find("(Conflict_laptop_2026-01-02-03-04-05"), std::string::npos);
            names.insert(copy);
        }
        EXPECT_EQ(names.size(), 12u) << "every counter gives its own name";
    }
    // A cut base is recognised only where the cut was needed: a short name holding the start of
    // the base is somebody's own file.
    EXPECT_FALSE(isConflictCopyName(std::string(10, 'n') + "(Conflict_x_1).txt", kLongAscii));
    EXPECT_FALSE(isConflictCopyName("short(Conflict_).txt", "short.txt"));
}

TEST_F(CycleSafety, LongNamesAreDownloadedAcrossFileSystemsAndGetConflictCopies)
{
    if (!dataFolderOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system for the cache";
    const std::string cjk = longCjk();
    startWith({{"A/" + kLongAscii, "one"}, {"A/" + cjk, "two"}});

    for (const std::string& name : {kLongAscii, cjk}) {
        localWrite("A/" + name, "mine " + std::to_string(name.size()));
        serverPut("A/" + name, "theirs");
    }
    ASSERT_TRUE(syncOnce());

    for (const std::string& name : {kLongAscii, cjk}) {
        SCOPED_TRACE(name);
        expectBothVersions("A/" + name, "mine " + std::to_string(name.size()), "theirs");
        for (const auto& [path, content] : copiesOf("A/" + name))
            EXPECT_LE(path.size(), std::string("A/").size() + 255);
    }
    int conflicts = 0;
    EXPECT_TRUE(scanChanges(&conflicts).empty());
    EXPECT_EQ(conflicts, 2);
}

// Files that merely have the form of a placement's hidden file, its very name under this process
// id included (ids come round again), were never noted as made by the client: they are the user's.
TEST_F(CycleSafety, FilesOfThePlacementsOwnFormNeverBlockAPlacementAndAreNeverRemoved)
{
    if (!dataFolderOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system for the cache";
    startWith({{"A/a1", "one"}});
    const std::string mine = "A/.a1." + std::to_string(::getpid()) + ".part";
    const std::string other = "A/.a1.99999.part";
    TestSupport::writeFile(local(mine), "half a download");
    TestSupport::writeFile(local(other), "another half");
    serverPut("A/a1", "server edit");

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead("A/a1"), "server edit");
    EXPECT_EQ(localRead(mine), "half a download") << "a clash picks another name, it overwrites nothing";

    syncCycle();
    EXPECT_EQ(localFiles(), (Files{{"A/a1", "server edit"}, {mine, "half a download"}, {other, "another half"}}));
    EXPECT_EQ(serverFiles(), (Files{{"A/a1", "server edit"}})) << "no hidden file is ever uploaded";
}

TEST_F(CycleSafety, FilesSwappedOrRotatedOnTheServerFollowHereWithoutConflictCopies)
{
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::string>> serverMoves; // in order
        Files after;
    };
    const Files before{{"A/a", "content of a"}, {"A/b", "b's"}, {"A/c", "the c file"}};
    for (const Case& c : {
             Case{"a and b swapped through a third name",
                  {{"A/a", "A/t"}, {"A/b", "A/a"}, {"A/t", "A/b"}},
                  {{"A/a", "b's"}, {"A/b", "content of a"}, {"A/c", "the c file"}}},
             Case{"a to b, b to c, c to a",
                  {{"A/a", "A/t"}, {"A/c", "A/a"}, {"A/b", "A/c"}, {"A/t", "A/b"}},
                  {{"A/a", "the c file"}, {"A/b", "content of a"}, {"A/c", "b's"}}},
         }) {
        SCOPED_TRACE(c.label);
        for (const auto& [rel, content] : before)
            serverPut(rel, content);
        ASSERT_TRUE(syncOnce());
        ASSERT_EQ(localFiles(), before);

        for (const auto& [from, to] : c.serverMoves)
            serverMove(from, to);
        ASSERT_TRUE(syncOnce());

        EXPECT_EQ(localFiles(), c.after);
        EXPECT_EQ(serverFiles(), c.after);
        // The records say what the disk holds: nothing to send, no conflict held back.
        for (const auto& [rel, content] : c.after)
            EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/" + rel)->size,
                      static_cast<Poco::Int64>(content.size()))
                << rel;
        int conflicts = 0;
        EXPECT_TRUE(scanChanges(&conflicts).empty());
        EXPECT_EQ(conflicts, 0);
    }
}

TEST_F(CycleSafety, ASwapOnTheServerOfAFileEditedHereKeepsTheEditAndBothServerVersions)
{
    startWith({{"A/a", "content of a"}, {"A/b", "b's"}, {"A/c", "the c file"}});
    localWrite("A/a", "edited here");
    serverMove("A/a", "A/t");
    serverMove("A/b", "A/a");
    serverMove("A/t", "A/b");
    ASSERT_TRUE(syncOnce());

    // The edit stays under its name and the server's file now there goes beside it; the untouched
    // file takes the version that moved onto its name.
    expectBothVersions("A/a", "edited here", "b's");
    EXPECT_EQ(localRead("A/b"), "content of a");
    EXPECT_TRUE(copiesOf("A/b").empty());
    EXPECT_EQ(localRead("A/c"), "the c file");
    EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/A/b")->size, 12);
    int conflicts = 0;
    EXPECT_TRUE(scanChanges(&conflicts).empty());
    EXPECT_EQ(conflicts, 1);
}

TEST_F(CycleSafety, ASameSizeEditInTheSameSecondAsTheSyncedVersionIsSeenAndNeverOverwritten)
{
    struct Case {
        std::string label;
        long nanoseconds; // of the second save, in the same second as the first
    };
    for (const Case& c : {Case{"a file system of whole seconds", 0}, Case{"half a second later", 500000000}}) {
        SCOPED_TRACE(c.label);
        const std::string rel = "A/" + std::to_string(c.nanoseconds);
        serverPut(rel, "start");
        ASSERT_TRUE(syncOnce());
        localWrite(rel, "save one");
        syncCycle();
        ASSERT_EQ(serverRead(rel), "save one");
        struct stat first {};
        ASSERT_EQ(::stat(local(rel).c_str(), &first), 0);

        std::ofstream(local(rel), std::ios::binary | std::ios::trunc) << "save two";
        const struct timespec times[2] = {{first.st_mtim.tv_sec, c.nanoseconds}, {first.st_mtim.tv_sec, c.nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, local(rel).c_str(), times, 0), 0);
        EXPECT_EQ(scanChanges(), (std::map<std::string, int>{{"My Files/" + rel, 0}})) << "the scan sees the edit";

        serverPut(rel, "theirs!!");
        ASSERT_TRUE(syncOnce());
        expectBothVersions(rel, "save two", "theirs!!");
    }
}

TEST_F(CycleSafety, AFineFileTimeLeftBehindByAClientThatDoesNotKeepItIsNotRead)
{
    startWith({{"A/a1", "one"}});
    const auto record = db->getFSSyncRecordFromLocalFullPath("My Files/A/a1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fileModFine.compare(0, record->fileModTime.size() + 1, record->fileModTime + "."), 0)
        << record->fileModFine;
    // Such a client saw the file touched (same bytes, a new time) and wrote the new time alone.
    const struct timespec touched[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, local("A/a1").c_str(), touched, 0), 0);
    const std::string newTime = Ombrix::Sync::AttributeManager::getUTCTimeStrFromUTCTimestamp(
        Poco::Timestamp::fromEpochTime(1700000000).utcTime());
    TestSupport::RawDb(dir / "syncclient.db")
        .exec("UPDATE OBJECT SET FILEMOD='" + newTime + "' WHERE LOCALFULLPATH='My Files/A/a1';");
    EXPECT_TRUE(scanChanges().empty());
}

} // namespace
} // namespace EngineTest
