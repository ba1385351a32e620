// The two-way cycle where timing, names or what the server sends could cost the user an edit, a
// file or a folder: edits made while a download is placed, same-second edits, swapped names, a
// server that names the sync folder itself, long names, left-over temporary files, names in
// either Unicode normal form, and another device's upload taken for our own.
#include "SyncScenarioFixture.h"

#include <SentItem.h>

#include <AttributeManager.h>

#include <FakeSyncFault.h>

#include <Poco/File.h>

namespace EngineTest {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kNFD = "cafe\xCC\x81";  // café, e + combining acute
const std::string kNFC = "caf\xC3\xA9";   // café, precomposed

class CycleSafety : public SyncScenarioFixture {
protected:
    std::size_t downloads() { return server.requests().countTo("/core/downloadfile"); }
    std::size_t uploads() { return server.requests().countTo("/upload"); }

    // The user's version under the file's name, the server's in one conflict copy beside it.
    void expectBothVersions(const std::string& rel, const std::string& mine, const std::string& theirs)
    {
        EXPECT_EQ(localRead(rel), mine);
        const auto copies = conflictCopiesOf(rel);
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
    // As the upload step leaves it: our bytes went up with our file's time...
    Ombrix::Sync::SentItem sent;
    sent.known = true;
    sent.size = 5;
    struct stat st {};
    ASSERT_EQ(::stat(local("A/a1").c_str(), &st), 0);
    sent.modified = Poco::Timestamp::fromEpochTime(st.st_mtime).utcTime();
    sent.fileTime = Ombrix::Sync::AttributeManager::getUTCTimeStrFromUTCTimestamp(sent.modified);
    worker->addSentFile("/alice/A/a1", sent);
    // ... and another device put its own five bytes there before the echo came.
    serverPut("A/a1", "them!");

    ASSERT_TRUE(syncOnce());

    expectBothVersions("A/a1", "mine!", "them!");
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
    int named = 0;
    for (const auto& activity : activities(Ombrix::Sync::FSActivity::SKIP))
        named += activity->fullPath == "/alice" ? 1 : 0;
    EXPECT_EQ(named, 2);
    // And the cycle after it (a scan, with deletions sent without asking) finds nothing lost.
    syncCycle();

    EXPECT_EQ(localFiles(), (Files{{"A/a1", "one"}, {"b", "two"}, {"c", "three"}}));
    EXPECT_EQ(serverFiles(), localFiles());
    EXPECT_EQ(server.requests().countTo("/app/explorer/deletefile"), 0u);
}

} // namespace
} // namespace EngineTest
