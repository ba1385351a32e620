// Hidden files in the sync folder: only a name the client noted making, still holding the very
// file it made, is ever removed as its leftover; every other file is the user's, whatever its name.
#include "SyncScenarioFixture.h"

#include <FilePlacer.h>
#include <RawDb.h>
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

    // Makes `path` as a placement does (noted, then made, then its identity noted), with `content`;
    // `written`: its identity taken again once written, as a placement does before it may leave
    // the file behind (otherwise the run ends while it writes).
    static void makeNoted(const std::string& path, const std::string& content, bool written = false)
    {
        ASSERT_TRUE(TemporaryNotes::note(path));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        TemporaryNotes::identify(path, fd);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        if (written)
            TemporaryNotes::identify(path, fd);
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

// A file system without birth times (emulated by the note's BIRTH stored as 0, as such a file
// system leaves it): the run ends with its hidden file noted, the leftover goes, the user writes a
// file of their own under that name, and the file system hands back the freed inode number. The
// next start must take the user's file for what it is.
TEST_F(OwnTemporaryFiles, WithoutBirthTimesAReusedInodeNumberNeverMakesTheUsersFileALeftover)
{
    startWith({{"A/a1", "one"}});
    const std::string name = local("A/.report.odt.4242.part");
    restartAfterAKill([&] { makeNoted(name, "half a download"); });
    EXPECT_FALSE(localExists("A/.report.odt.4242.part")) << "with its birth time the leftover is proven ours";

    worker->shutdown();
    worker.reset();
    {
        const auto notes = TemporaryNotes::attach(syncPath, *db);
        makeNoted(name, "half a download");
    }
    TestSupport::RawDb raw(dir / "syncclient.db");
    raw.exec("UPDATE TEMPNOTES SET BIRTH = 0;");
    // The leftover goes (not by the client: its note stays), the user's own file takes the name.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    TestSupport::writeFile(name, "the user's report");
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    // ext4 hands the freed number back at once; wherever it did not, the note is made to say so.
    raw.exec("UPDATE TEMPNOTES SET INODE = " + std::to_string(static_cast<long long>(st.st_ino)) + ";");
    ASSERT_EQ(raw.count("SELECT COUNT(*) FROM TEMPNOTES"), 1);

    ASSERT_TRUE(startDriven());
    steps->real = true;
    EXPECT_EQ(TestSupport::readFile(name), "the user's report") << "the start kept the user's file";
    syncCycle();
    EXPECT_EQ(TestSupport::readFile(name), "the user's report") << "and so did a scan";
    EXPECT_TRUE(notesLeft().empty()) << "a note that proves nothing is dropped";
}

// Where the file system keeps no birth time, every piece that makes hidden names still leaves none
// behind of its own, and what a killed run left goes at the next start only while it is exactly as
// the run last left it.
TEST_F(OwnTemporaryFiles, WithoutBirthTimesTheClientsOwnHiddenFilesStillGoAndNoOtherFile)
{
    struct NoBirthTimes {
        NoBirthTimes() { TemporaryNotes::ignoreBirthTimes(true); }
        ~NoBirthTimes() { TemporaryNotes::ignoreBirthTimes(false); }
    } noBirthTimes;
    const bool acrossFileSystems = dataFolderOnAnotherFileSystem();
    startWith({{"A/a1", "one"}, {"A/b", "b's"}});

    // Killed runs: each leaves a noted name, as the piece that made it left it.
    localWrite("A/b", "edited here, not sent yet");
    std::string aside;
    const std::string written = local("A/.a1.4242.part");
    const std::string midway = local("A/.a1.4243.part");
    restartAfterAKill([&] {
        makeNoted(written, "a whole download", true);
        makeNoted(midway, "half a download");
        aside = Ombrix::Sync::FilePlacer::setAside(local("A/b"));
        ASSERT_FALSE(aside.empty());
    });
    EXPECT_FALSE(localExists("A/.a1.4242.part")) << "left as the run last identified it: ours";
    EXPECT_EQ(TestSupport::readFile(midway), "half a download") << "written since: not provably ours, kept";
    EXPECT_EQ(localRead("A/b"), "edited here, not sent yet") << "the item that stepped aside is back";
    struct stat st {};
    EXPECT_NE(::lstat(aside.c_str(), &st), 0);
    EXPECT_TRUE(notesLeft().empty());
    ASSERT_EQ(::unlink(midway.c_str()), 0);

    // Runs that go on: placements (copied across file systems where the cache lies on another, by
    // rename or by link), downloads straight into the folder, an item stepping aside while
    // items trade places.
    serverPut("A/a1", "server edit");
    serverPut("A/new", "new from the server");
    syncCycle();
    serverMove("A/a1", "A/tmp");
    serverMove("A/b", "A/a1");
    serverMove("A/tmp", "A/b");
    syncCycle();
    if (acrossFileSystems) {
        // A new name is taken by a link to the copy, which changes the copy's change time.
        TestSupport::writeFile(dataPath + "/copy", "linked in");
        std::string error;
        ASSERT_EQ(Ombrix::Sync::FilePlacer::place(dataPath + "/copy", local("A/linked"), false, error),
                  Ombrix::Sync::FilePlacer::Outcome::Placed)
            << error;
    }
    Files expected = serverFiles();
    if (acrossFileSystems)
        expected["A/linked"] = "linked in";
    EXPECT_EQ(localFiles(), expected) << "no hidden file of the client's is left";
    EXPECT_TRUE(notesLeft().empty());
}

} // namespace
} // namespace EngineTest
