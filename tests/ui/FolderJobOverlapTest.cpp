// Which local folders a new job may take: the other jobs and the sync folder's synced trees,
// compared on real folders (links resolved) by whole path components.

#include "FolderJobOverlap.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using Ombrix::Sync::FolderJobOverlap;
using Kind = FolderJobOverlap::Kind;

namespace {

// Builds a real folder tree in a temp folder, with PhotoLink as a directory symlink to
// home/Photos, so every check runs against the file system and resolves links.
class FolderJobOverlapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Music2 and Sync2 are siblings whose names only extend Music and Sync; they exist to
        // prove that matching compares whole path components, not text prefixes.
        for (const char* folder : {"home/Music", "home/Music2", "home/Photos/2024", "home/Sync/My Files/a",
                                   "home/Sync/Shared with Me", "home/Sync/Team Folders", "home/Sync/Work",
                                   "home/Sync2"})
            std::filesystem::create_directories(dir / folder);
        std::filesystem::create_directory_symlink(dir / "home/Photos", dir / "home/PhotoLink");
    }
    // Turns job paths into absolute paths under the temp folder, and always uses home/Sync as the
    // sync folder with "Team Folders" as its team-folder name.
    FolderJobOverlap overlap(std::vector<std::string> jobs) const
    {
        std::vector<std::string> full;
        for (const auto& job : jobs)
            full.push_back(dir / job);
        return FolderJobOverlap(dir / "home/Sync", "Team Folders", full);
    }
    TestSupport::TempDir dir;
};

} // namespace

// SameAsJob covers the same folder after a trailing slash, "." or a link is resolved; NearJob
// covers a folder inside a job or one that holds a job, even a folder that does not exist yet; a
// name that merely begins with a job's text, such as Mus or Photos2, gives None.
TEST_F(FolderJobOverlapTest, ComparesWithEveryJobByWholeComponents)
{
    const FolderJobOverlap rules = overlap({"home/Music", "home/Photos"});
    struct Case {
        const char* folder;
        Kind kind;
        const char* other;
    } cases[] = {
        {"home/Music", Kind::SameAsJob, "home/Music"},
        {"home/Music/", Kind::SameAsJob, "home/Music"},
        {"home/./Music", Kind::SameAsJob, "home/Music"},
        {"home/Photos/2024", Kind::NearJob, "home/Photos"},
        {"home/Photos/2025-not-there-yet", Kind::NearJob, "home/Photos"},
        {"home", Kind::NearJob, "home/Music"},
        {"home/PhotoLink", Kind::SameAsJob, "home/Photos"},
        {"home/PhotoLink/2024", Kind::NearJob, "home/Photos"},
        {"home/Music2", Kind::None, ""},
        {"home/Mus", Kind::None, ""},
        {"home/Photos2", Kind::None, ""},
    };
    for (const Case& c : cases) {
        const FolderJobOverlap::Result result = rules.check(dir / c.folder);
        EXPECT_EQ(result.kind, c.kind) << c.folder;
        // other is the matched job as an absolute path, or an empty string when no job matched.
        EXPECT_EQ(result.other, *c.other ? dir / c.other : std::string()) << c.folder;
    }
}

// Component matching must hold in both directions: neither the shorter nor the longer name may
// count as inside the other.
TEST_F(FolderJobOverlapTest, AJobBesideAnotherWithALongerNameIsNoOverlapEitherWay)
{
    EXPECT_EQ(overlap({"home/Music2"}).check(dir / "home/Music").kind, Kind::None);
    EXPECT_EQ(overlap({"home/Music"}).check(dir / "home/Music2").kind, Kind::None);
    EXPECT_EQ(overlap({"home/Sync"}).check(dir / "home/Sync2").kind, Kind::None);
}

// The same folder and a nested folder get different texts, the sync folder gets the class
// constant, and no overlap gives an empty message.
TEST_F(FolderJobOverlapTest, TheMessagesSayWhichKindOfOverlap)
{
    const FolderJobOverlap rules = overlap({"home/Music"});
    EXPECT_EQ(rules.check(dir / "home/Music").message, "This folder has already been added for backup");
    EXPECT_EQ(rules.check(dir / "home/Music/a").message, "Selected folder or sub folder has already been added");
    EXPECT_EQ(rules.check(dir / "home").message, "Selected folder or sub folder has already been added");
    EXPECT_EQ(rules.check(dir / "home/Sync").message, FolderJobOverlap::NEAR_SYNC_FOLDER);
    EXPECT_EQ(rules.check(dir / "home/Music2").message, "");
}

TEST_F(FolderJobOverlapTest, TheFirstJobInTheDatabaseOrderDecides)
{
    // home holds both; the inner job comes first and is named.
    const FolderJobOverlap::Result result = overlap({"home/Photos/2024", "home/Music"}).check(dir / "home/Photos");
    // Only the first overlapping job in the given order is reported, not the nearest one or all of
    // them.
    EXPECT_EQ(result.kind, Kind::NearJob);
    EXPECT_EQ(result.other, dir / "home/Photos/2024");
}

// The sync folder, any folder that holds it, and anything inside My Files, Shared with Me or the
// team-folder tree are refused, including Team Folders/x, which does not exist; another subfolder
// such as Work, or a sibling such as Sync2, is allowed.
TEST_F(FolderJobOverlapTest, KeepsOutOfTheSyncFoldersSyncedTreesButNotFromBesideThem)
{
    const FolderJobOverlap rules = overlap({});
    struct Case {
        const char* folder;
        Kind kind;
    } cases[] = {
        {"home/Sync", Kind::NearSyncFolder},
        {"home/Sync/", Kind::NearSyncFolder},
        {"home", Kind::NearSyncFolder},
        {"home/Sync/My Files", Kind::NearSyncFolder},
        {"home/Sync/My Files/a", Kind::NearSyncFolder},
        {"home/Sync/Shared with Me", Kind::NearSyncFolder},
        {"home/Sync/Team Folders/x", Kind::NearSyncFolder},
        {"home/Sync/Work", Kind::None},
        {"home/Sync/My Files2", Kind::None},
        {"home/Sync2", Kind::None},
        {"home/Music", Kind::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules.check(dir / c.folder).kind, c.kind) << c.folder;
}

TEST_F(FolderJobOverlapTest, ALinkIntoTheSyncedTreesIsFollowed)
{
    // A link into My Files is resolved before the check, so both the link and paths below it are
    // refused.
    std::filesystem::create_directory_symlink(dir / "home/Sync/My Files", dir / "home/MyFilesLink");
    EXPECT_EQ(overlap({}).check(dir / "home/MyFilesLink").kind, Kind::NearSyncFolder);
    EXPECT_EQ(overlap({}).check(dir / "home/MyFilesLink/a").kind, Kind::NearSyncFolder);
}

TEST_F(FolderJobOverlapTest, WithoutASyncFolderOnlyTheJobsCount)
{
    // An empty sync-folder path turns off only the sync-folder rule; the job rules still apply.
    const FolderJobOverlap rules("", "Team Folders", {dir / "home/Music"});
    EXPECT_EQ(rules.check(dir / "home/Sync/My Files").kind, Kind::None);
    EXPECT_EQ(rules.check(dir / "home/Music").kind, Kind::SameAsJob);
}
