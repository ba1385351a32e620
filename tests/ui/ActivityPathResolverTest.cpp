/*
 * Checks that ActivityPathResolver maps activity paths to files on disk only inside the sync
 * folder and the job folders. existing() returns the on-disk path of an entry that is there, or an
 * empty string for a missing, escaping or malformed path. inSyncFolder() builds a path even for a
 * missing entry, but accepts relative names only. Composed and decomposed spellings of a name
 * count as one entry, and the spelling found on disk is the one returned.
 */
#include <ActivityPathResolver.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using Ombrix::Sync::ActivityPathResolver;
using TestSupport::TempDir;

namespace {

// "é" composed (as the engine stores names) and decomposed (as another device may write them).
const std::string kComposed = "caf\xC3\xA9";
const std::string kDecomposed = "cafe\xCC\x81";

} // namespace

TEST(ActivityPathResolver, StaysInsideTheSyncFolderAndTheJobsFolders)
{
    TempDir sync;
    TempDir job;
    TempDir outside;
    TestSupport::writeFile(sync / "My Files/a.txt", "x");
    TestSupport::writeFile(sync / ("My Files/" + kDecomposed + "/menu.txt"), "x");
    TestSupport::writeFile(job / "docs/plan.odt", "x");
    TestSupport::writeFile(outside / "secret.txt", "x");
    // The link points out of the sync folder, so any path through it must resolve to nothing even
    // though its target file exists.
    std::filesystem::create_symlink(outside.path(), sync / "My Files/link");
    ActivityPathResolver paths(sync.path(), {job.path()});

    struct Case {
        std::string path;
        std::string existing;
    };
    // Absolute paths under the sync or job folders are accepted. A '..' step is rejected even when
    // it leads back inside, as 'My Files/../My Files/a.txt' shows, and a leading slash makes a
    // name absolute and so outside both folders.
    const std::vector<Case> cases{
        {"My Files/a.txt", sync / "My Files/a.txt"},
        {"My Files//./a.txt", sync / "My Files/a.txt"},
        {"My Files", sync / "My Files"},
        {"My Files/" + kComposed + "/menu.txt", sync / ("My Files/" + kDecomposed + "/menu.txt")},
        {"My Files/missing.txt", ""},
        {"", ""},
        {"../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt", ""},
        {"My Files/../My Files/a.txt", ""},
        {"My Files/link/secret.txt", ""},
        {sync / "My Files/a.txt", sync / "My Files/a.txt"},
        {job / "docs/plan.odt", job / "docs/plan.odt"},
        {job.path(), job.path()},
        {job / "../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt", ""},
        {outside / "secret.txt", ""},
        {"/My Files/a.txt", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths.existing(c.path), c.existing) << c.path;

    EXPECT_EQ(paths.inSyncFolder("My Files/missing.txt"), sync / "My Files/missing.txt");
    EXPECT_EQ(paths.inSyncFolder("My Files/" + kComposed + "/new.txt"),
              sync / ("My Files/" + kDecomposed + "/new.txt"));
    EXPECT_EQ(paths.inSyncFolder("My Files/link/secret.txt"), "");
    EXPECT_EQ(paths.inSyncFolder("../x"), "");
    EXPECT_EQ(paths.inSyncFolder(sync / "My Files/a.txt"), "") << "conflict rows are relative";

    // With no sync folder and no job folders, nothing resolves.
    ActivityPathResolver none("", {});
    EXPECT_EQ(none.existing("My Files/a.txt"), "");
    EXPECT_EQ(none.inSyncFolder("My Files/a.txt"), "");
}
