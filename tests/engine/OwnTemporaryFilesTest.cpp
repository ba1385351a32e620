// Hidden files in the sync folder: only a name the client noted making, still holding the very
// file it made, is ever removed as its leftover; every other file is the user's, whatever its name.
#include "SyncScenarioFixture.h"

#include <FilePlacer.h>
#include <TemporaryNotes.h>

#include <fcntl.h>
#include <unistd.h>

namespace EngineTest {
namespace {

using Ombrix::Sync::TemporaryNotes;

class OwnTemporaryFiles : public SyncScenarioFixture {
protected:
    void TearDown() override
    {
        Ombrix::Sync::FilePlacer::setBeforeReplaceHook({});
        SyncScenarioFixture::TearDown();
    }

    std::vector<TemporaryNotes::Note> notesLeft()
    {
        std::vector<TemporaryNotes::Note> notes;
        EXPECT_TRUE(db->readTemporaryNotes(syncPath, notes));
        return notes;
    }

    // Makes `path` as a placement does (noted, then made, then its identity noted), with `content`.
    static void makeNoted(const std::string& path, const std::string& content)
    {
        ASSERT_TRUE(TemporaryNotes::note(path));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        TemporaryNotes::identify(path, fd);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }

    // Stops the worker, lets `leave` make what a run killed midway would have left (its notes in
    // the sync database), and starts a new worker over the same folder and database.
    void restartAfterAKill(const std::function<void()>& leave)
    {
        worker->shutdown();
        worker.reset();
        {
            const auto notes = TemporaryNotes::attach(syncPath, *db);
            leave();
        }
        ASSERT_TRUE(startDriven());
        steps->real = true;
    }
};

// Download managers and editors write names like these; hidden files are never uploaded, so their
// bytes exist nowhere else.
TEST_F(OwnTemporaryFiles, UsersHiddenFilesOfThePlacementsFormSurviveCyclesAndARestart)
{
    startWith({{"A/a1", "one"}, {"A/a2", "two"}});
    const Files mine{
        {".notes.123.part", "notes"},
        {"A/.report.2024.part", "a report"},
        {"A/.movie.mkv.1.part", "half a movie"},
        // Exactly the name a placement beside a1 takes first in this process.
        {"A/.a1." + std::to_string(::getpid()) + ".part", "the user's, by chance"},
    };
    for (const auto& [rel, content] : mine)
        localWrite(rel, content);

    for (int cycle = 0; cycle < 3; ++cycle)
        syncCycle();
    restartWorker();
    serverPut("A/a1", "server edit");
    syncCycle();
    // Placements across file systems write hidden files of that form beside their targets.
    if (dataFolderOnAnotherFileSystem()) {
        serverPut("A/a1", "server edit, copied across");
        serverPut("A/a2", "server edit of a2, copied across");
        syncCycle();
        syncCycle();
    }

    Files expected = mine;
    expected["A/a1"] = serverRead("A/a1");
    expected["A/a2"] = serverRead("A/a2");
    EXPECT_EQ(localFiles(), expected);
    for (const auto& [rel, content] : mine)
        EXPECT_FALSE(serverHas(rel)) << rel;
    EXPECT_TRUE(notesLeft().empty());
}

TEST_F(OwnTemporaryFiles, WhatAKilledRunLeftGoesAtStartOnlyWhileItIsTheFileNoted)
{
    startWith({{"A/a1", "one"}});
    const std::string leftover = local("A/.a1.4242.part");
    const std::string replaced = local("A/.b.4242.part");
    const std::string unproven = local("A/.c.4242.part");
    const std::string neverMade = local("A/.d.4242.part");
    restartAfterAKill([&] {
        // Noted and made, killed before it was renamed into place.
        makeNoted(leftover, "half a download");
        // Noted and made; since then the user's own file took the name (the old file still lives
        // elsewhere, so the new one cannot get its inode).
        makeNoted(replaced, "ours");
        ASSERT_EQ(::rename(replaced.c_str(), (dir / "elsewhere").c_str()), 0);
        TestSupport::writeFile(replaced, "the user's file");
        // Noted, killed before the file was made; a file of the user's has the name now.
        ASSERT_TRUE(TemporaryNotes::note(unproven));
        TestSupport::writeFile(unproven, "the user's, never noted");
        // Noted, killed before anything was made.
        ASSERT_TRUE(TemporaryNotes::note(neverMade));
    });

    EXPECT_FALSE(localExists("A/.a1.4242.part")) << "the noted leftover goes at start";
    EXPECT_EQ(TestSupport::readFile(replaced), "the user's file");
    EXPECT_EQ(TestSupport::readFile(unproven), "the user's, never noted");
    EXPECT_FALSE(localExists("A/.d.4242.part"));
    EXPECT_TRUE(notesLeft().empty()) << "notes that prove nothing are dropped";

    syncCycle();
    syncCycle();
    EXPECT_EQ(localFiles(),
              (Files{{"A/a1", "one"}, {"A/.b.4242.part", "the user's file"}, {"A/.c.4242.part", "the user's, never noted"}}));
}

// A swap killed after one item stepped aside: the item holds the user's file (an edit not sent yet
// included), and goes back where the records, never saved, still have it.
TEST_F(OwnTemporaryFiles, AnItemKilledWhileSteppedAsideGoesBackWhereItStood)
{
    startWith({{"A/a", "content of a"}, {"A/b", "b's"}});
    localWrite("A/a", "edited here, not sent yet");
    std::string aside;
    restartAfterAKill([&] {
        aside = Ombrix::Sync::FilePlacer::setAside(local("A/a"));
        ASSERT_FALSE(aside.empty());
        ASSERT_FALSE(localExists("A/a"));
    });
    EXPECT_EQ(localRead("A/a"), "edited here, not sent yet");
    struct stat st {};
    EXPECT_NE(::lstat(aside.c_str(), &st), 0);
    EXPECT_TRUE(notesLeft().empty());

    syncCycle();
    EXPECT_EQ(serverRead("A/a"), "edited here, not sent yet");
    EXPECT_EQ(localFiles(), serverFiles());
}

// While a placement copies a download across file systems, a scan that meets its hidden file
// neither removes it nor takes it for the user's; once placed, neither file nor note is left.
TEST_F(OwnTemporaryFiles, APlacementUnderWayIsPassedOverByAScanAndLeavesNothing)
{
    if (!dataFolderOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system for the cache";
    startWith({{"A/a1", "one"}});
    serverPut("A/a1", std::string(200000, 's'));
    std::map<std::string, int> seen;
    std::size_t hiddenWhilePlacing = 0;
    Ombrix::Sync::FilePlacer::setBeforeReplaceHook([&](const std::string& target) {
        if (target != local("A/a1"))
            return;
        for (const auto& [rel, content] : localFiles())
            hiddenWhilePlacing += rel.rfind("A/.a1.", 0) == 0 ? 1 : 0;
        EXPECT_EQ(notesLeft().size(), 1u);
        seen = scanChanges();
    });
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(hiddenWhilePlacing, 1u);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(localFiles(), (Files{{"A/a1", std::string(200000, 's')}}));
    EXPECT_TRUE(notesLeft().empty());
}

} // namespace
} // namespace EngineTest
