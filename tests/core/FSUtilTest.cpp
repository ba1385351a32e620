/*
 * Checks the path and name helpers the sync engine uses on local disk, each test building its own
 * tree in a TempDir. The string helpers are pure: they trim one trailing separator or split a path
 * at its last slash. The existence checks compare names byte for byte after Unicode normalisation.
 * probeExactName gives a quick answer that must never contradict caseSensitiveFileExists, and
 * answers Unsure when only reading the folder can settle it. The wipe and permission helpers are
 * checked for never reaching through symbolic links, and the platform helpers are shown to do
 * nothing on this platform.
 */
#include "FSUtil.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Ombrix::Sync;
using TestSupport::TempDir;
using TestSupport::writeFile;

namespace {

// lstat reports a link's own mode, not its target's. The mask keeps the permission, setuid, setgid
// and sticky bits and drops the file type, so a regular 0100644 becomes 0644. If lstat fails, the
// zeroed struct gives 0.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(FSUtil, RemoveEndingSlash)
{
    // Only one trailing separator of either kind is removed: "a//" becomes "a/". A lone separator
    // is kept, and "" stays "".
    const std::pair<std::string, std::string> cases[] = {
        {"a/", "a"}, {"a\\", "a"}, {"a//", "a/"}, {"/", "/"}, {"\\", "\\"}, {"", ""}, {"a/b", "a/b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(out, FSUtilRemoveEndingSlash(in)) << in;
}

TEST(FSUtil, SplitFolder)
{
    struct Case {
        std::string path, name, parent;
    };
    // The name is the text after the last '/', and the parent is everything up to and including
    // that slash. Without a slash the whole path is the name and the parent stays empty. A
    // trailing slash gives an empty name. "a//b" keeps the doubled slash in its parent.
    const Case cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b/"}, {"c.txt", "c.txt", ""}, {"/a/b/", "", "/a/b/"},
        {"/c.txt", "c.txt", "/"},         {"a//b", "b", "a//"},
    };
    for (const Case& c : cases) {
        // The parent starts empty on each pass because the function appends to it. The name is
        // preset so that the "/a/b/" case shows it overwritten with "".
        std::string name = "old", parent;
        FSUtilSplitFolder(c.path, name, parent);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.parent, parent) << c.path;
    }
    // The parent is appended to; an empty path changes nothing.
    std::string name = "keep", parent = "pre:";
    FSUtilSplitFolder("x/y", name, parent);
    EXPECT_EQ("pre:x/", parent);
    FSUtilSplitFolder("", name, parent);
    // "y" is left over from splitting "x/y": the empty path overwrote nothing.
    EXPECT_EQ("y", name);
    EXPECT_EQ("pre:x/", parent);
}

// A name matches only when it differs in Unicode normal form, never when it differs in letter
// case.
TEST(FSUtil, CaseSensitiveExistenceComparesNormalisedNames)
{
    TempDir dir;
    writeFile(dir / "Readme.txt", "r");
    writeFile(dir / "Cafe\xCC\x81.txt", "decomposed");   // e + combining acute
    writeFile(dir / "na\xC3\xAFve.txt", "composed");      // precomposed i with diaeresis
    fs::create_directory(dir / "Sub");

    EXPECT_TRUE(caseSensitiveFileExists(dir / "Readme.txt"));
    EXPECT_FALSE(caseSensitiveFileExists(dir / "readme.txt"));
    EXPECT_FALSE(caseSensitiveFileExists(dir / "README.TXT"));
    EXPECT_TRUE(caseSensitiveFileExists(dir / "Caf\xC3\xA9.txt"));    // composed asks, decomposed stored
    EXPECT_TRUE(caseSensitiveFileExists(dir / "nai\xCC\x88ve.txt"));  // decomposed asks, composed stored
    // A trailing separator on a real folder is accepted.
    EXPECT_TRUE(caseSensitiveFileExists(dir / "Sub/"));
    EXPECT_FALSE(caseSensitiveFileExists(dir / "sub"));
    EXPECT_FALSE(caseSensitiveFileExists(dir / "missing/Readme.txt"));
    // A path that treats a file as a folder does not exist.
    EXPECT_FALSE(caseSensitiveFileExists(dir / "Readme.txt/x"));
}

TEST(FSUtil, NameProbeSettlesUsualNamesByLookUpAndAgreesWithTheFolder)
{
    // The quick answer must never differ from reading the folder; where it cannot be sure
    // (another spelling of the same text may be on disk) it says so and the folder is read.
    TempDir dir;
    writeFile(dir / "Readme.txt", "r");
    writeFile(dir / "Cafe\xCC\x81.txt", "decomposed");
    // A name without letters has no other case spelling, so the probe can answer Present.
    writeFile(dir / "2024", "caseless");
    writeFile(dir / "\xE6\x95\xB0\xE6\x8D\xAE", "caseless CJK");
    writeFile(dir / "\xD0\x9F\xD1\x80\xD0\xB8.doc", "Cyrillic");
    writeFile(dir / "\xE2\x84\xAA" "elvin", "Kelvin sign");
    writeFile(dir / "K2.txt", "k");
    // This name is not valid UTF-8, so it cannot be normalised.
    writeFile(dir / "bad\xFF", "not UTF-8");
    fs::create_directory(dir / "Sub");
    // The trailing slash is needed because probeExactName takes the folder and name separately,
    // while the exists check gets them joined.
    const std::string folder = dir.path() + "/";

    struct Case {
        const char* name;
        bool exists;
        NameProbe probe;
    };
    const Case cases[] = {
        {"Readme.txt", true, NameProbe::Present},
        {"readme.txt", false, NameProbe::Absent},
        {"Sub", true, NameProbe::Present},
        {"2024", true, NameProbe::Present},
        {"2025", false, NameProbe::Absent},
        {"\xE6\x95\xB0\xE6\x8D\xAE", true, NameProbe::Present},
        {"\xD0\x9F\xD1\x80\xD0\xB8.doc", true, NameProbe::Present},
        {"\xD0\xBF\xD1\x80\xD0\xB8.doc", false, NameProbe::Unsure},  // lower case: other spellings possible
        {"Caf\xC3\xA9.txt", true, NameProbe::Unsure},                  // stored decomposed
        {"Kelvin", true, NameProbe::Unsure},                            // stored with the Kelvin sign
        {"K2.txt", true, NameProbe::Present},
        {"k2.txt", false, NameProbe::Absent},
        {"bad\xFF", true, NameProbe::Unsure},
        {"BAD\xFF", false, NameProbe::Absent},
        {"..", false, NameProbe::Unsure},
    };
    // Each name is checked both ways, so any Present or Absent answer is tested against the slow
    // check on the same folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.probe, probeExactName(folder, c.name));
        EXPECT_EQ(c.exists, caseSensitiveFileExists(folder + c.name));
    }
    // Absent is also returned when the folder is missing or is a file.
    EXPECT_EQ(NameProbe::Absent, probeExactName(folder + "missing/", "Readme.txt"));
    EXPECT_EQ(NameProbe::Absent, probeExactName(folder + "Readme.txt/", "x"));
}

TEST(FSUtil, CaseSensitiveExistenceIsFalseInAFolderThatCannotBeRead)
{
    // Root can list any folder, so the locked state could not be produced.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the owner of every right reads any folder";
    TempDir dir;
    writeFile(dir / "locked/Readme.txt", "r");
    // With only the execute bit set, the folder can be passed through but not listed. The name
    // comparison, which lists the folder, therefore reports false even though the file is there.
    fs::permissions(dir / "locked", fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_FALSE(caseSensitiveFileExists(dir / "locked/Readme.txt"));
    // The rights are restored so that TempDir can delete the tree.
    fs::permissions(dir / "locked", fs::perms::owner_all, fs::perm_options::replace);
}

TEST(FSUtil, WipeRemovesFoldersOnly)
{
    TempDir dir;
    writeFile(dir / "plain.txt", "p");
    writeFile(dir / "tree/a/b/c.txt", "c");
    writeFile(dir / "tree/d.txt", "d");

    // A plain file is refused and left in place, and a missing path also returns false.
    EXPECT_FALSE(greedyRecursiveWipe(dir / "plain.txt"));
    EXPECT_TRUE(fs::exists(dir / "plain.txt"));
    EXPECT_FALSE(greedyRecursiveWipe(dir / "missing"));
    EXPECT_TRUE(greedyRecursiveWipe(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));

    // A real folder named with a trailing separator is still wiped.
    writeFile(dir / "tree2/a/b.txt", "b");
    EXPECT_TRUE(greedyRecursiveWipe(dir / "tree2/"));
    EXPECT_FALSE(fs::exists(dir / "tree2"));
}

// A link inside the tree goes as a link; a link as the tree itself is refused. Whatever lies
// outside the tree survives.
TEST(FSUtil, WipeNeverFollowsLinksOutOfTheTree)
{
    TempDir dir;
    writeFile(dir / "outside/precious.txt", "keep me");
    writeFile(dir / "tree/own.txt", "o");
    // One folder link and one file link inside the tree point outside it, and a third link stands
    // as a tree of its own.
    fs::create_directory_symlink(dir / "outside", dir / "tree/link-to-folder");
    fs::create_symlink(dir / "outside/precious.txt", dir / "tree/link-to-file");
    fs::create_directory_symlink(dir / "outside", dir / "top-link");

    // Named with a trailing separator or a final dot, the path resolves through the link.
    for (const char* form : {"", "/", "//", "/."}) {
        EXPECT_FALSE(greedyRecursiveWipe(dir / "top-link" + form)) << form;
        EXPECT_TRUE(fs::is_symlink(dir / "top-link")) << form;
        EXPECT_EQ("keep me", TestSupport::readFile(dir / "outside/precious.txt")) << form;
    }

    // The links inside the tree are removed as links, so their targets survive.
    EXPECT_TRUE(greedyRecursiveWipe(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ("keep me", TestSupport::readFile(dir / "outside/precious.txt"));
}

// Owner-only, without making every file executable and without touching what links point at.
TEST(FSUtil, CustomPermissionsAreOwnerOnlyAndKeepTheExecuteBit)
{
    TempDir dir;
    const std::string root = dir / "data";
    writeFile(root + "/doc.txt", "d");
    writeFile(root + "/run.sh", "#!/bin/sh\n");
    writeFile(root + "/sub/deeper/note.txt", "n");
    writeFile(dir / "outside/target.txt", "t");
    // The starting modes are set explicitly, so the umask cannot decide the outcome.
    fs::permissions(root + "/doc.txt", fs::perms(0644));
    fs::permissions(root + "/run.sh", fs::perms(0755));
    fs::permissions(root + "/sub/deeper/note.txt", fs::perms(0666));
    fs::permissions(root + "/sub", fs::perms(0755));
    fs::permissions(dir / "outside", fs::perms(0755));
    fs::permissions(dir / "outside/target.txt", fs::perms(0644));
    fs::create_symlink(dir / "outside/target.txt", root + "/file-link");
    fs::create_directory_symlink(dir / "outside", root + "/folder-link");

    // Folders become 0700. Files become 0600, or 0700 if they had an execute bit. Links are not
    // followed, so the outside folder keeps 0755 and its file keeps 0644.
    setCustomPermissions(root);

    EXPECT_EQ(0700u, modeOf(root));
    EXPECT_EQ(0700u, modeOf(root + "/sub"));
    EXPECT_EQ(0700u, modeOf(root + "/sub/deeper"));
    EXPECT_EQ(0600u, modeOf(root + "/doc.txt"));
    EXPECT_EQ(0600u, modeOf(root + "/sub/deeper/note.txt"));
    EXPECT_EQ(0700u, modeOf(root + "/run.sh"));
    EXPECT_EQ(0755u, modeOf(dir / "outside"));
    EXPECT_EQ(0644u, modeOf(dir / "outside/target.txt"));

    // A missing path is ignored.
    setCustomPermissions(dir / "missing");
}

TEST(FSUtil, PlatformHelpersAreNeutralHere)
{
    // On this platform the path comes back unchanged, "//server/share" is not treated as a UNC
    // path, and the Windows delete returns false without removing anything.
    EXPECT_EQ("/home/u/Sync/a b", getLongPrefix("/home/u/Sync/a b"));
    EXPECT_FALSE(isUNCPath("//server/share"));
    TempDir dir;
    writeFile(dir / "f/x", "x");
    EXPECT_FALSE(DeleteDirectoryWin32(dir / "f", true));
    EXPECT_TRUE(fs::exists(dir / "f/x"));
}
