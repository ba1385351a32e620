// A first sync places each file as soon as its download is complete, while the others still
// download: with the apply step's checks, its records and its activity rows in its order, and a
// round that ends before its apply step leaves the sync folder as it found it.
#include "SyncScenarioFixture.h"

#include <FakeFault.h>
#include <FakeRecordedRequest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <unistd.h>

namespace EngineTest {
namespace {

using Files = std::map<std::string, std::string>;

class PlacedAhead : public SyncScenarioFixture {
protected:
    void SetUp() override
    {
        SyncScenarioFixture::SetUp();
        // One transfer at a time: each file is complete before the next download starts.
        map()["maxthreads"] = "1";
        restartWorker();
    }

    void TearDown() override
    {
        server.setRequestObserver(nullptr);
        SyncScenarioFixture::TearDown();
    }

    static Files someFiles(int count)
    {
        Files files;
        for (int i = 0; i < count; ++i)
            files[(i % 2 == 0 ? "A/f" : "B/deeper/f") + std::to_string(i)] = "content " + std::to_string(i);
        return files;
    }

    // The files of `files` in the sync folder now.
    int placedOf(const Files& files) const
    {
        int placed = 0;
        for (const auto& [rel, content] : files)
            placed += localExists(rel) ? 1 : 0;
        return placed;
    }
};

TEST_F(PlacedAhead, AFirstSyncPlacesFilesWhileOthersDownloadAndRecordsThemAsTheApplyStepDoes)
{
    const Files files = someFiles(12);
    for (const auto& [rel, content] : files)
        serverPut(rel, content);
    // When the last download is asked for, the files that came before it are in place already.
    std::atomic<int> downloads{0};
    std::atomic<int> placedBeforeLast{-1};
    server.setRequestObserver([&](const FakeRecordedRequest& request) {
        if (request.path() == "/core/downloadfile" && ++downloads == static_cast<int>(files.size()))
            placedBeforeLast = placedOf(files);
    });

    ASSERT_TRUE(syncOnce());
    server.setRequestObserver(nullptr);

    EXPECT_GE(placedBeforeLast.load(), static_cast<int>(files.size()) - 2);
    EXPECT_EQ(localFiles(), files);
    EXPECT_FALSE(storedStatus().empty());
    // One row per file, written in the apply step's order: the log lists the newest first.
    std::vector<std::string> rows;
    for (const auto& activity : activities(Ombrix::Sync::FSActivity::DOWNLOAD))
        rows.push_back(activity->fullPath);
    EXPECT_EQ(rows.size(), files.size());
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    // Recorded as the apply step records: nothing looks changed, nothing goes up, nothing comes again.
    EXPECT_TRUE(scanChanges().empty());
    server.requests().clear();
    syncCycle();
    EXPECT_EQ(server.requests().countTo("/core/downloadfile"), 0u);
    EXPECT_EQ(server.requests().countTo("/upload"), 0u);
    EXPECT_EQ(localFiles(), files);
}

TEST_F(PlacedAhead, NamesTheUserAlreadyFilledAreLeftToTheApplyStep)
{
    const Files files = someFiles(10);
    for (const auto& [rel, content] : files)
        serverPut(rel, content);
    localWrite("A/f0", "the user's own");
    localWrite("A/f2", files.at("A/f2"));

    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(localRead("A/f0"), "the user's own");
    const Files copies = conflictCopiesOf("A/f0");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, files.at("A/f0"));
    EXPECT_TRUE(conflictCopiesOf("A/f2").empty()) << "the same bytes are no conflict";
    for (const auto& [rel, content] : files)
        EXPECT_EQ(localRead(rel), rel == "A/f0" ? "the user's own" : content) << rel;
    EXPECT_EQ(localFiles().size(), files.size() + 1);
}

// A first sync writes each new file straight into its folder, reached from the sync folder
// without following a link: a link standing where a folder should be lets nothing through, and
// the files of the other folders arrive.
TEST_F(PlacedAhead, ALinkWhereAFolderShouldBeLetsNothingThroughAndTheRestArrives)
{
    const Files files = someFiles(8);
    for (const auto& [rel, content] : files)
        serverPut(rel, content);
    TestSupport::TempDir outside;
    localMkdir("");
    ASSERT_EQ(::symlink(outside.path().c_str(), local("B").c_str()), 0);

    syncOnce();

    EXPECT_TRUE(TestSupport::listFolder(outside.path()).empty());
    for (const auto& [rel, content] : files) {
        if (rel.rfind("A/", 0) == 0) {
            EXPECT_EQ(localRead(rel), content) << rel;
        } else {
            EXPECT_EQ(db->getFSSyncRecordFromLocalFullPath("My Files/" + rel), nullptr) << "no record of " << rel;
        }
    }
}

TEST_F(PlacedAhead, ARoundThatFailsAfterFilesWerePlacedAheadTakesThemBackButLeavesTheUsersEdit)
{
    const Files files = someFiles(8);
    for (const auto& [rel, content] : files)
        serverPut(rel, content);
    // The fifth or sixth download comes short; before the seventh the user edits a file that was placed.
    std::atomic<int> downloads{0};
    std::mutex editedMutex;
    std::string edited;
    server.setRequestObserver([&](const FakeRecordedRequest& request) {
        if (request.path() != "/core/downloadfile")
            return;
        const int n = ++downloads;
        if (n == 5)
            server.faults().add("/core/downloadfile", FakeFault::wrongLength(-4));
        if (n == 7) {
            std::lock_guard<std::mutex> lock(editedMutex);
            for (const auto& [rel, content] : files) {
                if (edited.empty() && localExists(rel)) {
                    localWrite(rel, "edited meanwhile");
                    edited = rel;
                }
            }
        }
    });
    const std::string before = storedStatus();

    syncOnce();
    server.setRequestObserver(nullptr);

    ASSERT_FALSE(edited.empty()) << "no file was placed ahead";
    EXPECT_EQ(storedStatus(), before) << "the failed round saved nothing";
    EXPECT_EQ(localFiles(), (Files{{edited, "edited meanwhile"}})) << "all but the user's file went back";

    // The next round: what arrived before comes from the cache, the user's file stays beside the
    // server's version.
    server.requests().clear();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(server.requests().countTo("/core/downloadfile"), 2u) << "the broken download and the edited file only";
    EXPECT_EQ(localRead(edited), "edited meanwhile");
    const Files copies = conflictCopiesOf(edited);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, files.at(edited));
    for (const auto& [rel, content] : files) {
        if (rel != edited) {
            EXPECT_EQ(localRead(rel), content) << rel;
        }
    }
    EXPECT_NE(storedStatus(), before);
}

} // namespace
} // namespace EngineTest
