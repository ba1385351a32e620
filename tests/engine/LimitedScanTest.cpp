#include "ScanFixture.h"

#include "FailingLister.h"
#include "LogCapture.h"

#include <cstdio>
#include <functional>
#include <set>
#include <unistd.h>
#include <vector>

using namespace Ombrix::Sync;
using EngineTest::FailingLister;
using EngineTest::ScanFixture;
using EngineTest::kNFC;
using EngineTest::kNFD;

namespace {

// A pass limited to the folders the monitor saw change must find there what a whole pass finds,
// while it lists nothing else: "My Files/other" is never touched and never listed.
class LimitedScan : public ScanFixture {
protected:
    void SetUp() override
    {
        ScanFixture::SetUp();
        seedTree();
    }

    void seedTree()
    {
        write("My Files/docs/a.bin", "a");
        write("My Files/docs/b.bin", "bb");
        write("My Files/docs/old/c.bin", "ccc");
        write("My Files/docs/old/sub/d.bin", "dddd");
        write("My Files/other/e.bin", "eeeee");
        ::mkdir(path("My Files/dest").c_str(), 0755);
        seed({folderRecord("My Files/docs"), fileRecord("My Files/docs/a.bin"), fileRecord("My Files/docs/b.bin"),
              folderRecord("My Files/docs/old"), fileRecord("My Files/docs/old/c.bin"),
              folderRecord("My Files/docs/old/sub"), fileRecord("My Files/docs/old/sub/d.bin"),
              folderRecord("My Files/other"), fileRecord("My Files/other/e.bin"), folderRecord("My Files/dest")});
    }

    void reset()
    {
        ASSERT_EQ(std::system(("rm -rf '" + path("My Files") + "' '" + outside() + "'").c_str()), 0);
        ::mkdir(path("My Files").c_str(), 0755);
        db->resetSyncData(true);
        db->setStatusSet("/alice", "");
        seed({folderRecord("My Files")});
        seedTree();
    }

    std::string outside() const { return dir / "outside"; }

    void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    ScanScope scopeOf(const std::vector<std::string>& folders, const std::vector<std::string>& subtrees = {})
    {
        ScanScope scope = ScanScope::nothing();
        for (const auto& f : folders)
            scope.folders.insert(path(f));
        for (const auto& s : subtrees)
            scope.subtrees.insert(path(s));
        return scope;
    }

    // One change on disk each, with the folders the monitor names for it.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> folders;
        std::vector<std::string> subtrees;
        std::size_t changes; // what the whole pass finds, so that no case compares two empty lists
    };

    std::vector<Case> changeCases()
    {
        return {
            {"new file", [&] { write("My Files/docs/new.bin", "new"); }, {"My Files/docs"}, {}, 1},
            {"edited file", [&] { write("My Files/docs/a.bin", "edited"); }, {"My Files/docs"}, {}, 1},
            {"deleted file", [&] { std::remove(path("My Files/docs/a.bin").c_str()); }, {"My Files/docs"}, {}, 1},
            {"new folder tree",
             [&] {
                 write("My Files/docs/fresh/x/y.bin", "y");
                 write("My Files/docs/fresh/z.bin", "z");
             },
             {"My Files/docs"},
             {"My Files/docs/fresh"},
             4},
            {"new folder tree named only as a changed folder's entry",
             [&] { write("My Files/docs/fresh/x/y.bin", "y"); }, {"My Files/docs"}, {}, 3},
            {"deleted folder tree", [&] { run("rm -rf '" + path("My Files/docs/old") + "'"); },
             {"My Files/docs", "My Files/docs/old"}, {}, 4},
            {"folder moved out of the sync folder",
             [&] { ASSERT_EQ(std::rename(path("My Files/docs/old").c_str(), outside().c_str()), 0); },
             {"My Files/docs"}, {}, 4},
            {"folder moved in",
             [&] {
                 TestSupport::writeFile(outside() + "/in/f.bin", "f");
                 ASSERT_EQ(std::rename((outside() + "/in").c_str(), path("My Files/docs/in").c_str()), 0);
             },
             {"My Files/docs"},
             {"My Files/docs/in"},
             2},
            {"folder moved to another folder",
             [&] { ASSERT_EQ(std::rename(path("My Files/docs/old").c_str(), path("My Files/dest/old").c_str()), 0); },
             {"My Files/docs", "My Files/dest"},
             {"My Files/dest/old"},
             8},
            {"every entry of a folder deleted",
             [&] { run("rm -rf '" + path("My Files/docs/old/c.bin") + "' '" + path("My Files/docs/old/sub") + "'"); },
             {"My Files/docs/old"}, {}, 4},
            {"file became a folder",
             [&] {
                 std::remove(path("My Files/docs/a.bin").c_str());
                 write("My Files/docs/a.bin/inner.bin", "i");
             },
             {"My Files/docs"}, {}, 3},
            {"folder became a file",
             [&] {
                 run("rm -rf '" + path("My Files/docs/old") + "'");
                 write("My Files/docs/old", "now a file");
             },
             {"My Files/docs"}, {}, 5},
            {"every other file of a crowded folder deleted, one edited",
             [&] {
                 std::vector<Ombrix::Sync::FSSyncRecordPtr> records;
                 for (int i = 0; i < 40; ++i) {
                     const std::string file = "My Files/docs/many " + std::to_string(i) + ".bin";
                     write(file, std::string(static_cast<std::size_t>(i % 7 + 1), 'm'));
                     records.push_back(fileRecord(file));
                 }
                 seed(records);
                 for (int i = 0; i < 40; i += 2)
                     std::remove(path("My Files/docs/many " + std::to_string(i) + ".bin").c_str());
                 write("My Files/docs/many 1.bin", "edited, and longer");
             },
             {"My Files/docs"}, {}, 21},
            {"the sync folder and its top folder with the changed one",
             [&] {
                 write("My Files/docs/b.bin", "changed");
                 write("My Files/top/t.bin", "t");
             },
             {"", "My Files", "My Files/docs"}, {}, 3},
        };
    }

    // Everything a pass leaves for the upload, in a form that compares whole.
    static std::set<std::string> summary(const Result& result)
    {
        std::set<std::string> out;
        for (const auto& c : result.changes)
            out.insert(c->localFullPath + " type=" + std::to_string(c->type) + " deleted=" +
                       std::to_string(c->isDeleted) + " size=" + std::to_string(c->size) + " id=" + c->id.toString() +
                       " remote=" + c->fullPath + " parent=" + c->parent);
        for (const auto& e : result.emptied)
            out.insert("emptied " + e.localPath + " " + e.remotePath + " " + std::to_string(e.vanished));
        for (const auto& [local, disk] : result.diskPaths)
            out.insert("disk " + local + " " + disk);
        if (result.limited)
            out.insert("limited");
        out.insert("conflicts " + std::to_string(result.conflicts));
        return out;
    }

    // A whole pass after one record spelled decomposed was added (a deleted folder's, which
    // changes nothing else): such a record anywhere makes the pass load every record at once.
    Result scanLoadingEveryRecord()
    {
        auto marker = folderRecord("My Files/gone-" + kNFD);
        marker->isDeleted = 1;
        seed({marker});
        EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
        Result result = scan();
        EXPECT_EQ(log->count("DB Store Load complete"), 1u);
        return result;
    }

    // Runs the whole pass and the limited one on the same folder and records; the lister of the
    // limited one is returned to tell what it listed.
    std::shared_ptr<FailingLister> expectSameAsWhole(const ScanScope& scope, Result* limitedOut = nullptr)
    {
        const Result whole = scan();
        auto lister = std::make_shared<FailingLister>();
        const Result limited = scan(lister, scope);
        EXPECT_EQ(summary(limited), summary(whole));
        if (limitedOut)
            *limitedOut = limited;
        return lister;
    }
};

} // namespace

TEST_F(LimitedScan, FindsWhatAWholePassFindsInItsFoldersAndListsNothingElse)
{
    for (const Case& c : changeCases()) {
        SCOPED_TRACE(c.what);
        c.change();
        Result limited;
        const auto lister = expectSameAsWhole(scopeOf(c.folders, c.subtrees), &limited);
        EXPECT_EQ(limited.changes.size() + limited.emptied.size(), c.changes);
        EXPECT_EQ(lister->timesListed(path("My Files/other")), 0);
        // The folders above the scope's are listed once each (for a second spelling), never walked.
        EXPECT_LE(lister->timesListed(syncPath), c.folders.front().empty() ? 2 : 1);
        reset();
    }
}

TEST_F(LimitedScan, WholePassReadingRecordsFolderByFolderFindsWhatTheFullLoadFinds)
{
    for (const Case& c : changeCases()) {
        SCOPED_TRACE(c.what);
        c.change();
        const Result byFolder = scan();
        const Result fullLoad = scanLoadingEveryRecord();
        EXPECT_EQ(summary(byFolder), summary(fullLoad));
        EXPECT_EQ(byFolder.changes.size() + byFolder.emptied.size(), c.changes);
        reset();
    }
}

TEST_F(LimitedScan, WholePassThatTurnsToTheFullLoadReportsEachRefusedNameOnce)
{
    // The walk folder by folder has started (and may have met the name) when the pass finds a
    // decomposed record and walks again for the full load: the name is still refused once.
    write("My Files/docs/ lead.bin", "x");
    const Result result = scanLoadingEveryRecord();
    EXPECT_EQ(skipsWith("Skipping file/folder with bad characters", path("My Files/docs/ lead.bin")), 1u);
    EXPECT_TRUE(result.changes.empty());
}

TEST_F(LimitedScan, StoredNamesInAnotherNormalFormAreNeverTakenForNewOrGone)
{
    // Records written by another device may spell a path decomposed: a per-folder look-up by
    // its composed spelling would miss them, so the pass looks at the whole folder instead. Names
    // beyond ASCII that are stored composed keep the pass limited.
    struct Case {
        const char* what;
        std::string recordName;
        std::string diskName;
        bool wholePass;
    };
    const Case cases[] = {{"decomposed record, composed on disk", kNFD, kNFC, true},
                          {"composed record, decomposed on disk", kNFC, kNFD, false},
                          {"composed record and disk", kNFC, kNFC, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string recordFolder = "My Files/" + c.recordName;
        const std::string diskFolder = "My Files/" + c.diskName;
        write(diskFolder + "/" + c.diskName + ".bin", "four");
        write(diskFolder + "/kept.bin", "kept");
        seed({folderRecord(recordFolder),
              fileRecord(recordFolder + "/" + c.recordName + ".bin", diskFolder + "/" + c.diskName + ".bin"),
              fileRecord(recordFolder + "/kept.bin", diskFolder + "/kept.bin")});
        write(diskFolder + "/" + c.diskName + ".bin", "longer content");
        write(diskFolder + "/added.bin", "added");

        Result limited;
        const auto lister = expectSameAsWhole(scopeOf({diskFolder}), &limited);
        // The edit reaches the existing record; nothing is deleted, only the added file is new.
        ASSERT_EQ(limited.changes.size(), 2u);
        for (const auto& change : limited.changes)
            EXPECT_EQ(change->isDeleted, 0) << change->localFullPath;
        const auto edited = limited.change(recordFolder + "/" + c.recordName + ".bin");
        ASSERT_TRUE(edited);
        EXPECT_EQ(edited->size, 14);
        EXPECT_EQ(lister->timesListed(path("My Files/other")), c.wholePass ? 1 : 0);
        reset();
    }
}

TEST_F(LimitedScan, FolderGoneOutsideOrUnreadableChangesNothing)
{
    run("ln -s '" + dir.path() + "' '" + path("My Files/docs/link") + "'");
    // Gone without its parent in the scope, outside the sync folder, a path through "..", a link.
    run("rm -rf '" + path("My Files/docs/old") + "'");
    ScanScope scope = scopeOf({"My Files/docs/old", "My Files/docs/link"});
    scope.folders.insert(dir / "elsewhere");
    scope.folders.insert(dir.path());
    scope.folders.insert(path("My Files/docs/../other"));
    scope.folders.insert(syncPath + "-twin/My Files");
    auto lister = std::make_shared<FailingLister>();
    EXPECT_TRUE(scan(lister, scope).changes.empty());
    EXPECT_EQ(lister->timesListed(path("My Files/other")), 0);

    // A folder that cannot be listed is unknown, not empty.
    std::remove(path("My Files/docs/a.bin").c_str());
    lister = std::make_shared<FailingLister>();
    lister->failAtOnce.insert(path("My Files/docs"));
    EXPECT_TRUE(scan(lister, scopeOf({"My Files/docs"})).changes.empty());
}

TEST_F(LimitedScan, SkipEntriesOutsideTheScopeStayAndThoseInsideAreNotRepeated)
{
    write("My Files/other/x.php", "<?php");
    write("My Files/docs/y.php", "<?php");
    scan();
    ASSERT_EQ(skipsWith("Skipping Banned Extension", "My Files/other/x.php"), 1u);
    ASSERT_EQ(skipsWith("Skipping Banned Extension", "My Files/docs/y.php"), 1u);

    std::remove(path("My Files/docs/y.php").c_str());
    write("My Files/docs/old/z.php", "<?php");
    for (int pass = 0; pass < 2; ++pass) {
        scan(DirectoryLister::system(), scopeOf({"My Files/docs", "My Files/docs/old"}));
        EXPECT_EQ(skipsWith("Skipping Banned Extension", "My Files/other/x.php"), 1u);
        EXPECT_EQ(skipsWith("Skipping Banned Extension", "My Files/docs/y.php"), 0u);
        EXPECT_EQ(skipsWith("Skipping Banned Extension", "My Files/docs/old/z.php"), 1u);
    }
}

TEST_F(LimitedScan, FolderBelowOneOnDiskUnderTwoSpellingsKeepsTheRecordsOfBoth)
{
    // Only one of the two folders is read by a whole pass: what sits in the other one is not gone.
    // A pass limited to a folder below them must know it as well.
    write("My Files/" + kNFC + "/docs/a.bin", "a");
    write("My Files/" + kNFD + "/docs/b.bin", "b");
    seed({folderRecord("My Files/" + kNFC), folderRecord("My Files/" + kNFC + "/docs"),
          fileRecord("My Files/" + kNFC + "/docs/a.bin"),
          fileRecord("My Files/" + kNFC + "/docs/b.bin", "My Files/" + kNFD + "/docs/b.bin")});
    for (const std::string& spelling : {kNFC, kNFD}) {
        SCOPED_TRACE(spelling == kNFC ? "composed" : "decomposed");
        Result limited;
        expectSameAsWhole(scopeOf({"My Files/" + spelling + "/docs"}), &limited);
        for (const auto& c : limited.changes)
            EXPECT_EQ(c->isDeleted, 0) << c->localFullPath;
        EXPECT_TRUE(limited.emptied.empty());
    }
}
