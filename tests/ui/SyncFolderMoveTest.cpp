/*
 * Checks the helper that moves the sync folder. It builds the target by appending the folder name
 * to the chosen parent folder. It sorts a proposed move into allowed or one refusal kind, and
 * gives each refusal a message. Paths are compared after normalizing "." and ".." and trailing
 * separators, and, as the last test shows, after resolving directory links on disk.
 */
#include <SyncFolderMove.h>
#include <TempDir.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Ombrix::Sync;
using Refusal = SyncFolderMove::Refusal;

TEST(SyncFolderMoveTest, TargetIsTheBrandedFolderInsideTheChosenOne)
{
    // A trailing separator on the parent, or the root itself, still yields exactly one separator
    // before the name.
    EXPECT_EQ(SyncFolderMove::target("/data", "OmbrixSync"), "/data/OmbrixSync");
    EXPECT_EQ(SyncFolderMove::target("/data/", "OmbrixSync"), "/data/OmbrixSync");
    EXPECT_EQ(SyncFolderMove::target("/", "OmbrixSync"), "/OmbrixSync");
}

TEST(SyncFolderMoveTest, RefusalTable)
{
    struct Case {
        const char* current;
        const char* target;
        const char* name;
        Refusal expected;
    };
    // Trailing slashes and "./x/.." normalize away, so those cases are still SameFolder. A target
    // below the current folder is InsideCurrent, and the reverse is ContainsCurrent. "Sync" and
    // "Sync2" share leading characters but not a path component, so neither contains the other. A
    // name holding a separator, "..", or nothing is BadFolderName, whatever the paths.
    const std::vector<Case> cases = {
        {"/home/u/OmbrixSync", "/data/OmbrixSync", "OmbrixSync", Refusal::None},
        {"/home/u/OmbrixSync", "/home/u/OmbrixSync", "OmbrixSync", Refusal::SameFolder},
        {"/home/u/OmbrixSync/", "/home/u/OmbrixSync", "OmbrixSync", Refusal::SameFolder},
        {"/home/u/OmbrixSync", "/home/u/./x/../OmbrixSync", "OmbrixSync", Refusal::SameFolder},
        {"/home/u/OmbrixSync", "/home/u/OmbrixSync/OmbrixSync", "OmbrixSync", Refusal::InsideCurrent},
        {"/home/u/OmbrixSync", "/home/u/OmbrixSync/My Files/OmbrixSync", "OmbrixSync", Refusal::InsideCurrent},
        {"/home/u/OmbrixSync/OmbrixSync", "/home/u/OmbrixSync", "OmbrixSync", Refusal::ContainsCurrent},
        {"/OmbrixSync/x/y", "/OmbrixSync", "OmbrixSync", Refusal::ContainsCurrent},
        // A shared prefix of names is not containment.
        {"/home/u/Sync", "/home/u/Sync2", "Sync2", Refusal::None},
        {"/home/u/Sync2", "/home/u/Sync", "Sync", Refusal::None},
        {"/home/u/OmbrixSync", "/data/a/b", "a/b", Refusal::BadFolderName},
        {"/home/u/OmbrixSync", "/data/..", "..", Refusal::BadFolderName},
        {"/home/u/OmbrixSync", "/data/", "", Refusal::BadFolderName},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncFolderMove::check(c.current, c.target, c.name), c.expected) << c.current << " -> " << c.target;
    // Every refusal must have a message and None must have none, so a caller can test the message
    // for emptiness.
    for (auto r : {Refusal::BadFolderName, Refusal::SameFolder, Refusal::InsideCurrent, Refusal::ContainsCurrent})
        EXPECT_FALSE(SyncFolderMove::message(r).empty());
    EXPECT_TRUE(SyncFolderMove::message(Refusal::None).empty());
}

// A link to the sync folder is the sync folder.
TEST(SyncFolderMoveTest, LinksAreResolved)
{
    TestSupport::TempDir temp;
    const auto root = std::filesystem::path(temp.path());
    std::filesystem::create_directories(root / "real" / "OmbrixSync");
    // "alias" is a directory link to "real", so both names reach the same folder on disk.
    std::filesystem::create_directory_symlink(root / "real", root / "alias");
    // Through the link, alias/OmbrixSync is real/OmbrixSync itself, hence SameFolder.
    EXPECT_EQ(SyncFolderMove::check((root / "real" / "OmbrixSync").string(), (root / "alias" / "OmbrixSync").string(),
                                    "OmbrixSync"),
              Refusal::SameFolder);
    // The current folder is "real" and the target resolves to real/OmbrixSync, which lies below
    // it, hence InsideCurrent.
    EXPECT_EQ(SyncFolderMove::check((root / "real").string(), (root / "alias" / "OmbrixSync").string(), "OmbrixSync"),
              Refusal::InsideCurrent);
}
