/*
 * Tests how the runner moves its sync folder and how copyWithTimeStamps copies a tree. The fixture
 * fills the sync folder with files, adds three folder jobs and one file entry, and then each test
 * calls changeSyncFolder. The tests check the new folder setting, both in memory and in the stored
 * config, and the copied contents and timestamps. They also check which job paths and file entries
 * are re-keyed. A failed or refused move must leave the old setting, files and jobs as they were.
 */
#include "RunnerFixture.h"

#include "VariantRow.h"

#include <Poco/File.h>

#include <filesystem>
#include <unistd.h>

using namespace Ombrix::Sync;
using AppTest::RunnerFixture;

namespace fs = std::filesystem;

namespace {

// Fixture that fills the sync folder with files in two top-level folders, adds folder jobs both
// inside and outside it, and adds an offline file entry under one job.
class RunnerFolder : public RunnerFixture {
protected:
    void SetUp() override
    {
        RunnerFixture::SetUp();
        build();
        TestSupport::writeFile(path("My Files/a.txt"), "aaa");
        TestSupport::writeFile(path("My Files/deep/b.txt"), "bbbb");
        TestSupport::writeFile(path("Shared with Me/c.txt"), "c");
        // The file is backdated 48 hours, so the timestamp check after a move shows the
        // modification time was copied rather than set at copy time.
        fs::last_write_time(path("My Files/a.txt"), fs::file_time_type::clock::now() - std::chrono::hours(48));
        // Jobs under "/Sync" move with it; "/Sync2" only shares the first letters.
        addJob(path("My Files/deep"), "/alice/deep", 0, "1h");
        addJob(syncPath + "2/job", "/alice/two", 0, "1h");
        // This job is added with 1 as its third argument. The expected list after a move keeps it
        // at its old path.
        addJob(path("backup"), "/alice/backup", 1, "1h");
        // A file entry that belongs to the deep job, so a move has to re-key it together with the
        // job.
        FOOfflineEntry entry;
        entry.fullPath = path("My Files/deep/b.txt");
        entry.parent = path("My Files/deep");
        entry.name = "b.txt";
        entry.type = 1;
        entry.localLinkPath = path("My Files/deep");
        ASSERT_TRUE(jobs().FOAddRecord(entry));
    }
    // Reads the setting back from the config file, which checks that the new folder was persisted
    // and not only held in memory.
    std::string storedLocation()
    {
        Ombrix::Data::VariantRow row;
        row.read(configPath);
        return row["syncfolderlocation"].getString();
    }
    std::vector<std::string> jobFolders()
    {
        FOOfflineDB::JobList list;
        jobs().getAllFOJobRecord(list);
        std::vector<std::string> folders;
        for (const auto& job : list)
            folders.push_back(job->localLinkPath);
        // The list is sorted so the comparison does not depend on the order the database returns.
        std::sort(folders.begin(), folders.end());
        return folders;
    }
};

TEST_F(RunnerFolder, MoveToAFolderOfTheSameNameCopiesIntoItAndMovesTheJobsBelowIt)
{
    // The target ends in a folder with the same name as the current sync folder. The contents must
    // land directly in it, not in a nested Sync folder.
    const std::string target = dir / "elsewhere/Sync";
    ASSERT_TRUE(runner->changeSyncFolder(target));
    EXPECT_EQ(target, runner->getSyncFolder());
    EXPECT_EQ(target, storedLocation());
    EXPECT_EQ("aaa", TestSupport::readFile(target + "/My Files/a.txt"));
    EXPECT_EQ("bbbb", TestSupport::readFile(target + "/My Files/deep/b.txt"));
    EXPECT_EQ("c", TestSupport::readFile(target + "/Shared with Me/c.txt"));
    EXPECT_EQ(fs::last_write_time(path("My Files/a.txt")), fs::last_write_time(target + "/My Files/a.txt"));
    EXPECT_FALSE(Poco::File(target + "/Sync").exists());
    EXPECT_TRUE(Poco::File(path("My Files/a.txt")).exists());   // the old folder stays
    std::vector<std::string> expected{target + "/My Files/deep", path("backup"), syncPath + "2/job"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, jobFolders());
    // The moved job kept its file entry, re-keyed with it.
    const auto entry = jobs().getFORecord(target + "/My Files/deep/b.txt");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(target + "/My Files/deep", entry->localLinkPath);
    EXPECT_EQ(target + "/My Files/deep", entry->parent);
    EXPECT_EQ(nullptr, jobs().getFORecord(path("My Files/deep/b.txt")));
}

TEST_F(RunnerFolder, MoveToAFolderOfAnotherNameStillCopiesIntoTheNewFolderItself)
{
    const std::string target = dir / "Renamed";
    ASSERT_TRUE(runner->changeSyncFolder(target));
    EXPECT_EQ("aaa", TestSupport::readFile(target + "/My Files/a.txt"));
    EXPECT_FALSE(Poco::File(target + "/Sync").exists());
    // Nothing may be copied into the old folder either.
    EXPECT_FALSE(Poco::File(dir / "Sync/Sync").exists());
    EXPECT_EQ(target, runner->getSyncFolder());
}

TEST_F(RunnerFolder, FailedCopyKeepsTheOldFolderSettingsAndJobs)
{
    const std::string target = dir / "blocked/Sync";
    // A folder where a file of the copy has to go.
    Poco::File(target + "/My Files/a.txt").createDirectories();
    const auto before = jobFolders();
    // The copy fails here, so the whole move must be undone as far as settings and jobs go.
    EXPECT_FALSE(runner->changeSyncFolder(target));
    EXPECT_EQ(syncPath, runner->getSyncFolder());
    EXPECT_NE(target, storedLocation());
    EXPECT_EQ(before, jobFolders());
    // The file entry is still keyed by its old path.
    EXPECT_NE(nullptr, jobs().getFORecord(path("My Files/deep/b.txt")));
}

TEST_F(RunnerFolder, MoveIntoItselfOrIntoAParentIsRefused)
{
    // A target inside the sync folder itself.
    EXPECT_FALSE(runner->changeSyncFolder(path("My Files/Sync")));
    // The parent folder that holds the sync folder.
    EXPECT_FALSE(runner->changeSyncFolder(dir.path()));
    EXPECT_FALSE(runner->changeSyncFolder("relative/Sync"));
    EXPECT_EQ(syncPath, runner->getSyncFolder());
    // A refused move leaves no partial copy behind.
    EXPECT_FALSE(Poco::File(path("My Files/Sync/My Files")).exists());
}

TEST(CopyWithTimeStamps, LinksAreCopiedAsLinksAndTheHiddenIconFilesAreLeftOut)
{
    TestSupport::TempDir dir;
    const std::string src = dir / "src";
    TestSupport::writeFile(src + "/keep.txt", "k");
    TestSupport::writeFile(src + "/desktop.ini", "i");
    TestSupport::writeFile(src + "/sub/sync.ico", "i");
    TestSupport::writeFile(src + "/sub/inner.txt", "n");
    fs::last_write_time(src + "/sub/inner.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
    ASSERT_EQ(0, ::symlink("..", (src + "/sub/loop").c_str()));   // an endless walk if followed
    ASSERT_EQ(0, ::symlink("keep.txt", (src + "/alias").c_str()));
    Poco::File(dir / "dest").createDirectories();

    // A folder source is copied as a folder of the same name inside the destination, as the next
    // line's path shows.
    ASSERT_TRUE(copyWithTimeStamps(src, dir / "dest"));
    const std::string out = dir / "dest/src";
    EXPECT_EQ("k", TestSupport::readFile(out + "/keep.txt"));
    EXPECT_FALSE(Poco::File(out + "/desktop.ini").exists());
    EXPECT_FALSE(Poco::File(out + "/sub/sync.ico").exists());
    EXPECT_EQ(fs::last_write_time(src + "/sub/inner.txt"), fs::last_write_time(out + "/sub/inner.txt"));
    EXPECT_TRUE(fs::is_symlink(out + "/sub/loop"));
    // The link's own text is copied as it stands and is not resolved to the folder it points at.
    EXPECT_EQ("..", fs::read_symlink(out + "/sub/loop").string());
    EXPECT_EQ("keep.txt", fs::read_symlink(out + "/alias").string());

    // A single file, a missing source, and a destination inside the source.
    Poco::File(dir / "single").createDirectories();
    EXPECT_TRUE(copyWithTimeStamps(src + "/keep.txt", dir / "single"));
    EXPECT_EQ("k", TestSupport::readFile(dir / "single/keep.txt"));
    EXPECT_FALSE(copyWithTimeStamps(dir / "missing", dir / "single"));
    // A destination inside the source is refused.
    EXPECT_FALSE(copyWithTimeStamps(src, src + "/sub"));
}

} // namespace
