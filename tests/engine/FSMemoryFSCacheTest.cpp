/*
 * Tests how FSMemoryFSCache::initFromPath walks a folder tree on disk into its folders map. That
 * map is keyed by full on-disk path, with one FSChildren per folder holding the folder's details
 * and its entries by name. Each test builds a tree in a TempDir and runs the walk, sometimes
 * through a DirectoryLister that fails or reorders. It then checks folders, entries, fileCount,
 * skipped and the listed and partial flags. Cases cover hidden folders, composed and decomposed
 * spellings of one name, refused and non-UTF-8 names, links, special files, unlistable folders,
 * the stop flag, progress logging, and the per-folder callback with its order and early end.
 */
#include "FSMemoryFSCache.h"

#include "FailingLister.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ombrix::Sync;
using EngineTest::FailingLister;
using TestSupport::TempDir;
using TestSupport::writeFile;

namespace {

const std::string kNFC = "caf\xC3\xA9";  // café, precomposed
const std::string kNFD = "cafe\xCC\x81"; // café, e + combining acute

// Looks a child up by the name the tree stores it under, and throws with that name so a missing
// entry fails the test with a readable message instead of a null dereference.
const FSEntry& entryOf(const FSChildren& children, const std::string& name)
{
    const FSEntry* entry = children.find(name);
    if (!entry)
        throw std::runtime_error("no entry " + name);
    return *entry;
}

// Keys of folders are full on-disk paths, so callers pass dir / "relative path", never a relPath;
// throws with the path when the folder was never recorded.
const FSChildren& folderAt(const FSMemoryFSCache& tree, const std::string& path)
{
    auto it = tree.folders.find(path);
    if (it == tree.folders.end())
        throw std::runtime_error("no folder " + path);
    return *it->second;
}

} // namespace

TEST(FSMemoryFSCache, ReadsFoldersAndEntriesWithTheirDetails)
{
    TempDir dir;
    // The upper-case "PDF" is expected back lowered as "pdf", and the five bytes written give size
    // 5.
    writeFile(dir / "My Files/docs/Report.PDF", "12345");
    // A name with no dot must give an empty extension.
    writeFile(dir / "My Files/noext", "");
    // The hidden folder shows up as an entry of My Files but gets no FSChildren of its own, so its
    // file is neither listed nor counted.
    writeFile(dir / "My Files/.hidden/inside.txt", "x");
    ::mkdir((dir / "My Files/empty").c_str(), 0755);

    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);

    ASSERT_EQ(tree.folders.size(), 4u); // root, My Files, docs, empty; never the hidden folder
    const FSChildren& root = folderAt(tree, dir.path());
    EXPECT_TRUE(root.listed);
    // Relative paths are measured from the walked root, so the root's own relPath and name are
    // both empty.
    EXPECT_EQ(root.folder.relPath, "");
    EXPECT_EQ(root.folder.name, "");

    const FSChildren& docs = folderAt(tree, dir / "My Files/docs");
    EXPECT_EQ(docs.folder.name, "docs");
    EXPECT_EQ(docs.folder.relPath, "My Files/docs");
    EXPECT_EQ(docs.folder.parentRelPath, "My Files");
    const FSEntry& pdf = entryOf(docs, "Report.PDF");
    EXPECT_EQ(pdf.type, FS_FILE);
    EXPECT_EQ(pdf.size, 5);
    EXPECT_EQ(pdf.extension, "pdf");
    EXPECT_EQ(pdf.parentPath(), "My Files/docs");
    EXPECT_FALSE(pdf.hidden || pdf.link || pdf.failed);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "My Files/docs/Report.PDF").c_str(), &st), 0);
    // Only whole seconds are compared, so a sub-second difference in the stored time would not be
    // caught here.
    EXPECT_EQ(pdf.modified.epochTime(), st.st_mtim.tv_sec);

    const FSChildren& mine = folderAt(tree, dir / "My Files");
    EXPECT_EQ(entryOf(mine, "noext").extension, "");
    const FSEntry& hidden = entryOf(mine, ".hidden");
    EXPECT_EQ(hidden.type, FS_DIRECTORY);
    EXPECT_TRUE(hidden.hidden);
    EXPECT_EQ(tree.fileCount, 2); // the hidden folder's file is never read
    // Leaving out a hidden folder is not a refusal: nothing lands in skipped.
    EXPECT_TRUE(tree.skipped.empty());
}

TEST(FSMemoryFSCache, MissingRootGivesOnlyTheRootUnlisted)
{
    TempDir dir;
    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    FSMemoryFSCache tree;
    // The root does not exist; the walk still records an FSChildren for it, left unlisted and
    // empty, and logs the listing error exactly once.
    tree.initFromPath(dir / "nowhere", true);
    ASSERT_EQ(tree.folders.size(), 1u);
    EXPECT_FALSE(tree.folders.begin()->second->listed);
    EXPECT_TRUE(tree.folders.begin()->second->children.empty());
    EXPECT_EQ(log->count("Error listing children for Path : "), 1u);
}

TEST(FSMemoryFSCache, DecomposedNamesAreKeptInComposedFormAndStayOpenable)
{
    TempDir dir;
    // Both the folder and the file are spelled decomposed on disk.
    writeFile(dir / ("My Files/" + kNFD + "/" + kNFD + ".txt"), "abc");

    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);

    const FSChildren& mine = folderAt(tree, dir / "My Files");
    // The child is keyed by the composed spelling, while diskName gives back the decomposed one
    // actually on disk.
    ASSERT_EQ(mine.children.count(kNFC), 1u);
    EXPECT_EQ(mine.diskName(entryOf(mine, kNFC)), kNFD);
    // The folder is reachable under its real on-disk path, while its names are composed.
    const FSChildren& sub = folderAt(tree, dir / ("My Files/" + kNFD));
    EXPECT_EQ(sub.folder.relPath, "My Files/" + kNFC);
    EXPECT_TRUE(sub.listed);
    const FSEntry& file = entryOf(sub, kNFC + ".txt");
    EXPECT_FALSE(file.failed);
    EXPECT_EQ(file.size, 3);
    // The openable path is fullPath joined with diskName, not with the composed map key.
    EXPECT_EQ(::access((sub.folder.fullPath + "/" + sub.diskName(file)).c_str(), R_OK), 0);
}

TEST(FSMemoryFSCache, TwoSpellingsOfOneFolderNameGiveOneListing)
{
    TempDir dir;
    // Two real folders whose names differ only in normalization both map to the same composed key.
    writeFile(dir / ("My Files/" + kNFD + "/a.txt"), "a");
    writeFile(dir / ("My Files/" + kNFC + "/b.txt"), "b");

    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);

    // One child for both spellings, and below only one FSChildren carries the composed relPath;
    // which disk folder supplied it is not checked.
    EXPECT_EQ(folderAt(tree, dir / "My Files").children.size(), 1u);
    std::size_t withThatPath = 0;
    for (const auto& [path, children] : tree.folders)
        withThatPath += children->folder.relPath == "My Files/" + kNFC ? 1 : 0;
    EXPECT_EQ(withThatPath, 1u);
}

TEST(FSMemoryFSCache, SecondSpellingThatCannotBeReadLeavesTheFirstOneOpenable)
{
    // Lists in reverse byte order, so the composed spelling comes first.
    class ReverseLister : public DirectoryLister {
    public:
        // Wraps the system lister and reorders its names; every other call goes through the base
        // class.
        void list(const std::string& path, std::vector<std::string>& names) override
        {
            DirectoryLister::system()->list(path, names);
            std::sort(names.rbegin(), names.rend());
        }
    };
    TempDir dir;
    writeFile(dir / ("My Files/" + kNFC + ".txt"), "readable");
    // The decomposed spelling is a dangling link, so reading it fails; it is listed second and
    // must not replace the readable entry already kept.
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / ("My Files/" + kNFD + ".txt")).c_str()), 0);

    FSMemoryFSCache tree(std::make_shared<ReverseLister>());
    tree.initFromPath(dir.path(), true);

    const FSChildren& mine = folderAt(tree, dir / "My Files");
    const FSEntry& kept = entryOf(mine, kNFC + ".txt");
    EXPECT_FALSE(kept.failed);
    // The kept entry still opens under its own composed spelling.
    EXPECT_EQ(mine.diskName(kept), kNFC + ".txt");
}

TEST(FSMemoryFSCache, FolderUnderTwoSpellingsIsMarkedPartialWithEverythingBelow)
{
    TempDir dir;
    // The composed spelling holds a subfolder, so "partial" must reach below the merged folder
    // too.
    writeFile(dir / ("My Files/" + kNFC + "/sub/a.txt"), "a");
    writeFile(dir / ("My Files/" + kNFD + "/b.txt"), "b");
    writeFile(dir / "My Files/other/c.txt", "c");

    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);

    for (const auto& [path, children] : tree.folders) {
        const std::string& rel = children->folder.relPath;
        SCOPED_TRACE(rel);
        // rfind(x, 0) == 0 is a prefix test: the merged folder and its "sub" must be partial,
        // while root, My Files and other must not.
        EXPECT_EQ(children->partial, rel.rfind("My Files/" + kNFC, 0) == 0);
    }
}

TEST(FSMemoryFSCache, RefusedNames)
{
    struct Case {
        std::string name;
        bool disableDotDot;
        // "entry" is a child of My Files; "skipped" is absent and recorded once in skipped by full
        // path; "dropped" is absent and recorded nowhere.
        const char* expect; // "entry", "skipped" or "dropped"
    };
    // "x..y" is refused only while disableDotDot is true and kept as an entry otherwise.
    const Case cases[] = {
        {"~$report.docx", true, "dropped"}, {"a:b", true, "dropped"},        {"q?.txt", true, "dropped"},
        {" lead.txt", true, "skipped"},     {"trail.txt ", true, "skipped"}, {"x.tmp.part", true, "skipped"},
        {".cache", true, "skipped"},        {"x..y", true, "skipped"},       {"x..y", false, "entry"},
        {"plain.txt", true, "entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TempDir per case, so each tree holds just the one file under test.
        TempDir dir;
        writeFile(dir / ("My Files/" + c.name), "x");
        FSMemoryFSCache tree;
        tree.initFromPath(dir.path(), c.disableDotDot);
        const bool entry = folderAt(tree, dir / "My Files").children.count(c.name) == 1;
        const bool skipped = tree.skipped.size() == 1 && tree.skipped[0] == dir / ("My Files/" + c.name);
        EXPECT_EQ(entry, std::string(c.expect) == "entry");
        EXPECT_EQ(skipped, std::string(c.expect) == "skipped");
        if (std::string(c.expect) == "dropped") {
            EXPECT_TRUE(tree.skipped.empty());
        }
        // A second walk starts afresh: nothing is refused twice.
        tree.initFromPath(dir.path(), c.disableDotDot);
        // The count must match the first walk's, so skipped is cleared at the start of a walk, not
        // appended to.
        EXPECT_EQ(tree.skipped.size(), skipped ? 1u : 0u);
    }
}

TEST(FSMemoryFSCache, NameThatIsNotUTF8IsSkippedAndTheWalkGoesOn)
{
    TempDir dir;
    writeFile(dir / "My Files/bad\xFF\xFEname.txt", "x");
    writeFile(dir / "My Files/good.txt", "y");
    writeFile(dir / "My Files/zz/deeper.txt", "z");

    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);

    ASSERT_EQ(tree.skipped.size(), 1u);
    // The recorded path spells the bytes that are not UTF-8 as escaped text, not as the raw bytes.
    EXPECT_EQ(tree.skipped[0], dir / "My Files/bad\\xFF\\xFEname.txt");
    const FSChildren& mine = folderAt(tree, dir / "My Files");
    // Two children, good.txt and zz: the bad name is not kept as an entry.
    EXPECT_EQ(mine.children.size(), 2u);
    // The skip did not end the walk: zz was still listed.
    EXPECT_EQ(folderAt(tree, dir / "My Files/zz").children.count("deeper.txt"), 1u);
}

TEST(FSMemoryFSCache, LinksAreNotFollowedAndTheWalkEnds)
{
    TempDir dir;
    TempDir outside;
    writeFile(outside / "secret.txt", "s");
    writeFile(dir / "My Files/a/file.txt", "f");
    // "loop" points back at My Files, "out" at a tree outside, and "dangling" at nothing.
    ASSERT_EQ(::symlink((dir / "My Files").c_str(), (dir / "My Files/a/loop").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "My Files/out").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "My Files/dangling").c_str()), 0);

    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);

    // Links are recorded as entries but never get an FSChildren, so the loop cannot recurse and
    // the outside tree is never read.
    EXPECT_EQ(tree.folders.size(), 3u); // root, My Files, a
    const FSEntry& loop = entryOf(folderAt(tree, dir / "My Files/a"), "loop");
    // The type follows the link's target while link marks it as a link.
    EXPECT_EQ(loop.type, FS_DIRECTORY);
    EXPECT_TRUE(loop.link);
    const FSChildren& mine = folderAt(tree, dir / "My Files");
    EXPECT_TRUE(entryOf(mine, "out").link);
    const FSEntry& dangling = entryOf(mine, "dangling");
    EXPECT_TRUE(dangling.failed);
    EXPECT_EQ(dangling.type, FS_FILE);
    // Only a/file.txt counts: link and failed entries add nothing to fileCount.
    EXPECT_EQ(tree.fileCount, 1);
}

TEST(FSMemoryFSCache, SpecialFilesAreUnreadableEntries)
{
    TempDir dir;
    ::mkdir((dir / "My Files").c_str(), 0755);
    // A FIFO is neither a regular file nor a folder.
    ASSERT_EQ(::mkfifo((dir / "My Files/pipe").c_str(), 0644), 0);
    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);
    // The FIFO is kept as an entry but marked failed and left out of fileCount.
    EXPECT_TRUE(entryOf(folderAt(tree, dir / "My Files"), "pipe").failed);
    EXPECT_EQ(tree.fileCount, 0);
}

TEST(FSMemoryFSCache, FolderThatCannotBeListedIsKeptUnlistedWithoutEntries)
{
    TempDir dir;
    writeFile(dir / "My Files/locked/a.txt", "a");
    writeFile(dir / "My Files/broken/a.txt", "a");
    writeFile(dir / "My Files/broken/b.txt", "b");
    writeFile(dir / "My Files/fine/c.txt", "c");
    auto lister = std::make_shared<FailingLister>();
    // "locked" fails before giving any name, "broken" after giving some of them.
    lister->failAtOnce.insert(dir / "My Files/locked");
    lister->failMidway.insert(dir / "My Files/broken");

    FSMemoryFSCache tree(lister);
    tree.initFromPath(dir.path(), true);

    for (const char* name : {"My Files/locked", "My Files/broken"}) {
        SCOPED_TRACE(name);
        const FSChildren& failed = folderAt(tree, dir / name);
        EXPECT_FALSE(failed.listed);
        // A listing that broke midway is thrown away whole: no half-filled children survive.
        EXPECT_TRUE(failed.children.empty());
    }
    EXPECT_TRUE(folderAt(tree, dir / "My Files/fine").listed);
    // My Files still has all three folders as entries, whatever happened when listing them.
    EXPECT_EQ(folderAt(tree, dir / "My Files").children.size(), 3u);
}

TEST(FSMemoryFSCache, RaisedStopFlagEndsTheWalk)
{
    TempDir dir;
    writeFile(dir / "My Files/a/b.txt", "b");
    std::atomic<bool> stop{true};
    FSMemoryFSCache tree;
    // The flag is already raised before the call, so not even the root is recorded.
    tree.initFromPath(dir.path(), true, &stop);
    EXPECT_TRUE(tree.folders.empty());
}

TEST(FSMemoryFSCache, ProgressLineEveryHundredFolders)
{
    TempDir dir;
    for (int i = 0; i < 250; ++i)
        ::mkdir((dir / ("d" + std::to_string(i))).c_str(), 0755);
    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    FSMemoryFSCache tree;
    tree.initFromPath(dir.path(), true);
    // 250 folders plus the root give 251.
    EXPECT_EQ(tree.folders.size(), 251u);
    // One line per hundred folders processed: 251 / 100 gives 2 lines.
    EXPECT_EQ(log->count("... FCA Processed: "), 2u);
}

TEST(FSMemoryFSCache, WalkInPathOrderHandsEachFolderOnceWhenReadAndCanBeEnded)
{
    // Sibling "a b" sorts between "a" and "a/x": the order is the paths', not a depth-first one.
    TempDir dir;
    // Seven folders in all: root, a, a/x, a/x/y, "a b", a-c and b; with ' ' and '-' sorting before
    // '/', path order runs root, a, "a b", a-c, a/x, a/x/y, b.
    for (const char* file : {"a/x/1", "a/x/y/2", "a b/3", "a-c/4", "b/5", "a/6"})
        writeFile(dir / file, "f");
    auto lister = std::make_shared<FailingLister>();
    // b fails before any name, so it is handed over unlisted and empty.
    lister->failAtOnce.insert(dir / "b");

    FSMemoryFSCache tree(lister);
    std::vector<std::string> handed;
    tree.initFromPath(dir.path(), true, nullptr, [&](const FSChildrenPtr& folder) {
        handed.push_back(folder->folder.fullPath);
        // Handed once read to its end, or once it proved unreadable.
        EXPECT_EQ(folder->listed, folder->folder.relPath != "b") << folder->folder.relPath;
        EXPECT_EQ(folder->children.empty(), folder->folder.relPath == "b") << folder->folder.relPath;
        return true;
    });
    std::vector<std::string> inOrder;
    for (const auto& [path, folder] : tree.folders)
        inOrder.push_back(path);
    // The callback sees folders in exactly the order in which the finished folders map iterates.
    EXPECT_EQ(handed, inOrder);
    EXPECT_EQ(handed.size(), 7u);

    handed.clear();
    tree.initFromPath(dir.path(), true, nullptr, [&](const FSChildrenPtr& folder) {
        handed.push_back(folder->folder.relPath);
        // Returning false on the third call ends the walk right after "a b"; the same tree is
        // reused, so this walk also starts from scratch.
        return handed.size() < 3;
    });
    EXPECT_EQ(handed, (std::vector<std::string>{"", "a", "a b"}));
}
