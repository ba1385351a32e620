/*
 * Tests the scan of the local sync folder against the records kept in the database, using the
 * helpers of ScanFixture: each test writes files under the sync path, seeds the records it expects
 * to exist, runs one pass with scan() and checks the changes in the Result it returns. A
 * FailingLister can be passed to scan() to fail or reorder the listing of chosen folders. Tests
 * that loop over cases clear the database and re-seed "My Files" at the end of each round, so that
 * no round sees another round's records or files.
 */
#include "ScanFixture.h"

#include "FailingLister.h"
#include "LogCapture.h"

#include <cstdio>
#include <set>
#include <unistd.h>

using namespace Ombrix::Sync;
using EngineTest::FailingLister;
using EngineTest::ScanFixture;
using EngineTest::kNFC;
using EngineTest::kNFD;
using EngineTest::kSpellingCases;

namespace {

class FolderScan : public ScanFixture {};

} // namespace

// Only what lies below a top folder such as "My Files" becomes a record, so "top-level.bin" adds
// nothing and exactly two changes come back. Type 0 is the folder and type 1 the file, the local
// "My Files" maps to the remote "/alice", and a new record's id is the UUID made from its local
// path.
TEST_F(FolderScan, NewFolderAndFileBecomeRecordsButFilesAtTheTopNever)
{
    write("My Files/docs/a.bin", "hello");
    write("top-level.bin", "never synchronised");

    const Result result = scan();

    ASSERT_EQ(result.changes.size(), 2u);
    const auto folder = result.change("My Files/docs");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, 0);
    EXPECT_EQ(folder->size, 0);
    EXPECT_EQ(folder->fullPath, "/alice/docs");
    EXPECT_EQ(folder->parent, "/alice");
    EXPECT_EQ(folder->id, Ombrix::Util::createUUIDFromString("My Files/docs"));
    const auto file = result.change("My Files/docs/a.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, 1);
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->fullPath, "/alice/docs/a.bin");
    EXPECT_EQ(file->parent, "/alice/docs");
    EXPECT_EQ(file->localParent, "My Files/docs");
    EXPECT_EQ(file->friendlyName, "laptop");
    EXPECT_EQ(file->isDeleted, 0);
    // The return value of stat is not checked; if it failed, st stays zeroed and the expected time
    // is built from zero.
    struct stat st {};
    ::stat(path("My Files/docs/a.bin").c_str(), &st);
    // Microseconds since 1970, as a UTC time value.
    const Poco::Int64 micros = static_cast<Poco::Int64>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    // Multiplying microseconds by 10 gives 100-nanosecond ticks, and the constant is the fixed
    // offset of the expected time type. For example, a file changed one second after 1970 gives
    // 10,000,000 plus that offset.
    EXPECT_EQ(file->modified, micros * 10 + 122192928000000000LL);
}

// With records seeded for every file and folder on disk, the pass reports nothing. The log capture
// listens only to the FolderCacheActivity logger, and its summary line must appear exactly once.
TEST_F(FolderScan, NothingChangedGivesNoChanges)
{
    write("My Files/docs/a.bin", "hello");
    write("My Files/b.txt", "text");
    seed({folderRecord("My Files/docs"), fileRecord("My Files/docs/a.bin"), fileRecord("My Files/b.txt")});
    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});

    EXPECT_TRUE(scan().changes.empty());
    EXPECT_EQ(log->count("Changes: 0 items"), 1u);
}

// Removing a whole folder reports the folder and every record below it, down to "sub/b.bin", and
// each of them comes back marked deleted. "kept.bin" is unchanged, so it is not among the changes.
TEST_F(FolderScan, RemovedFileAndRemovedFolderAreMarkedDeleted)
{
    write("My Files/gone.bin", "x");
    write("My Files/old/a.bin", "a");
    write("My Files/old/sub/b.bin", "b");
    write("My Files/kept.bin", "k");
    seed({fileRecord("My Files/gone.bin"), folderRecord("My Files/old"), fileRecord("My Files/old/a.bin"),
          folderRecord("My Files/old/sub"), fileRecord("My Files/old/sub/b.bin"), fileRecord("My Files/kept.bin")});
    std::remove(path("My Files/gone.bin").c_str());
    ASSERT_EQ(std::system(("rm -rf '" + path("My Files/old") + "'").c_str()), 0);

    const Result result = scan();

    std::set<std::string> deleted;
    for (const auto& c : result.changes) {
        EXPECT_EQ(c->isDeleted, 1) << c->localFullPath;
        deleted.insert(c->localFullPath);
    }
    EXPECT_EQ(deleted, (std::set<std::string>{"My Files/gone.bin", "My Files/old", "My Files/old/a.bin",
                                              "My Files/old/sub", "My Files/old/sub/b.bin"}));
}

// A rename is not seen as a move. The old record keeps its id and is marked deleted, and the new
// path gets a fresh id made from that new path.
TEST_F(FolderScan, RenamedFileIsOneDeleteAndOneNewRecord)
{
    write("My Files/a.bin", "content");
    const auto old = fileRecord("My Files/a.bin");
    seed({old});
    ASSERT_EQ(std::rename(path("My Files/a.bin").c_str(), path("My Files/b.bin").c_str()), 0);

    const Result result = scan();

    ASSERT_EQ(result.changes.size(), 2u);
    const auto before = result.change("My Files/a.bin");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->id, old->id);
    EXPECT_EQ(before->isDeleted, 1);
    const auto after = result.change("My Files/b.bin");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, Ombrix::Util::createUUIDFromString("My Files/b.bin"));
    EXPECT_EQ(after->isDeleted, 0);
}

// Each case seeds the record under one spelling while the disk holds another; the second argument
// of fileRecord gives the name on disk.
TEST_F(FolderScan, NamesInEitherNormalFormMatchTheirRecords)
{
    for (const auto& c : kSpellingCases) {
        SCOPED_TRACE(c.what);
        const std::string folderRecordPath = "My Files/" + c.recordName;
        const std::string recordPath = folderRecordPath + "/" + c.recordName + ".bin";
        const std::string diskPath = "My Files/" + c.diskName + "/" + c.diskName + ".bin";
        write(diskPath, "four");
        const auto folder = folderRecord(folderRecordPath);
        const auto file = fileRecord(recordPath, diskPath);
        seed({folder, file});

        // Unchanged: neither deleted nor added a second time.
        EXPECT_TRUE(scan().changes.empty());

        // Edited: the edit reaches the existing record (and with it the server's name).
        write(diskPath, "longer content");
        const Result edited = scan();
        ASSERT_EQ(edited.changes.size(), 1u);
        EXPECT_EQ(edited.changes[0]->id, file->id);
        EXPECT_EQ(edited.changes[0]->isDeleted, 0);
        // 14 is the byte length of "longer content".
        EXPECT_EQ(edited.changes[0]->size, 14);

        ASSERT_EQ(std::system(("rm -rf '" + path("My Files/" + c.diskName) + "'").c_str()), 0);
        // The reset, a fresh status set for "/alice" and the re-seeded "My Files" record put the
        // database back in the state the next round expects.
        db->resetSyncData(true);
        db->setStatusSet("/alice", "");
        seed({folderRecord("My Files")});
    }
}

TEST_F(FolderScan, FolderOnDiskUnderTwoSpellingsKeepsTheRecordsOfBoth)
{
    // Only one of the two folders is read (they are one name once normalised): the records of
    // what sits in the other one are not gone, whichever of the two the listing gives first.
    write("My Files/" + kNFC + "/a.bin", "a");
    write("My Files/" + kNFC + "/sub/c.bin", "c");
    write("My Files/" + kNFD + "/b.bin", "b");
    write("My Files/" + kNFD + "/deep/d.bin", "d");
    // The records for b.bin and d.bin use the composed spelling in their record paths but point to
    // the decomposed folder on disk. The records of both folders must therefore survive, whichever
    // folder is read.
    seed({folderRecord("My Files/" + kNFC), fileRecord("My Files/" + kNFC + "/a.bin"),
          folderRecord("My Files/" + kNFC + "/sub"), fileRecord("My Files/" + kNFC + "/sub/c.bin"),
          fileRecord("My Files/" + kNFC + "/b.bin", "My Files/" + kNFD + "/b.bin"),
          folderRecord("My Files/" + kNFC + "/deep"),
          fileRecord("My Files/" + kNFC + "/deep/d.bin", "My Files/" + kNFD + "/deep/d.bin")});

    // The composed name sorts before the decomposed one: both listing orders are tried.
    for (const auto order : {FailingLister::Order::Ascending, FailingLister::Order::Descending}) {
        SCOPED_TRACE(order == FailingLister::Order::Ascending ? "composed first" : "decomposed first");
        auto lister = std::make_shared<FailingLister>();
        lister->order = order;
        // A fresh lister is used for each order. No change may be a deletion and the emptied list
        // must stay empty, in both orders.
        const Result result = scan(lister);
        for (const auto& c : result.changes)
            EXPECT_EQ(c->isDeleted, 0) << c->localFullPath;
        EXPECT_TRUE(result.emptied.empty());
    }
}

// This adds a second sync folder whose local top folder was never created. The pass then reports
// no changes, even for the new file under "My Files", and drops that sync folder and its record
// while keeping "/alice" and its records.
TEST_F(FolderScan, MissingTopFolderCleansItsRecordsAndEndsThePass)
{
    db->setStatusSet("/SHARED/bob/proj", "");
    seed({folderRecord("Shared with Me/bob/proj", "/SHARED/bob/proj")}, "/SHARED/bob/proj");
    write("My Files/new.bin", "n");

    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    EXPECT_TRUE(scan().changes.empty());
    EXPECT_TRUE(log->waitFor("FC: Top Level Path doesn't exist: Quitting Activity "));
    std::vector<std::string> folders;
    db->getSyncFolders(folders);
    EXPECT_EQ(folders, std::vector<std::string>{"/alice"});
    EXPECT_FALSE(db->getFSSyncRecordFromLocalFullPath("Shared with Me/bob/proj"));
    EXPECT_TRUE(db->getFSSyncRecordFromLocalFullPath("My Files"));

    // The next pass scans normally.
    EXPECT_TRUE(scan().change("My Files/new.bin"));
}

// Unlike a missing top folder, a missing sync root changes nothing: no changes are reported, and
// the sync folder list and the records stay as they were.
TEST_F(FolderScan, MissingSyncFolderTouchesNothing)
{
    write("My Files/a.bin", "a");
    seed({fileRecord("My Files/a.bin")});
    ASSERT_EQ(std::system(("rm -rf '" + syncPath + "'").c_str()), 0);

    EXPECT_TRUE(scan().changes.empty());
    std::vector<std::string> folders;
    db->getSyncFolders(folders);
    EXPECT_EQ(folders, std::vector<std::string>{"/alice"});
    EXPECT_TRUE(db->getFSSyncRecordFromLocalFullPath("My Files/a.bin"));
}

// A refused listing throws before any name is read, and a broken-off one throws after the first
// name. In both cases the folder's records, including those of the unread "sub", must not be
// deleted.
TEST_F(FolderScan, FolderThatCannotBeListedKeepsItsRecords)
{
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway ? "listing breaks off" : "listing refused");
        write("My Files/docs/a.bin", "a");
        write("My Files/docs/b.bin", "b");
        write("My Files/docs/sub/c.bin", "c");
        seed({folderRecord("My Files/docs"), fileRecord("My Files/docs/a.bin"), fileRecord("My Files/docs/b.bin"),
              folderRecord("My Files/docs/sub"), fileRecord("My Files/docs/sub/c.bin")});
        write("My Files/other/new.bin", "n");

        auto lister = std::make_shared<FailingLister>();
        (midway ? lister->failMidway : lister->failAtOnce).insert(path("My Files/docs"));
        const Result result = scan(lister);

        // Nothing below the unreadable folder is deleted; the rest of the pass goes on.
        for (const auto& c : result.changes)
            EXPECT_EQ(c->isDeleted, 0) << c->localFullPath;
        EXPECT_TRUE(result.change("My Files/other/new.bin"));

        ASSERT_EQ(std::system(("rm -rf '" + path("My Files/docs") + "' '" + path("My Files/other") + "'").c_str()), 0);
        db->resetSyncData(true);
        db->setStatusSet("/alice", "");
        seed({folderRecord("My Files")});
    }
}

// The byte 0xFF makes the name invalid UTF-8. Only that entry is skipped, so good.bin is still
// reported and counted as the one file.
TEST_F(FolderScan, NameThatIsNotUTF8IsReportedAndThePassGoesOn)
{
    write("My Files/bad\xFF.bin", "x");
    write("My Files/good.bin", "y");

    const Result result = scan();

    EXPECT_TRUE(result.change("My Files/good.bin"));
    EXPECT_EQ(result.files(), 1u);
    // The skip entry shows the bad byte as the escaped text "\xFF", hence the doubled backslash in
    // the expected path.
    EXPECT_EQ(skipsWith("Skipping file/folder with bad characters", path("My Files/bad\\xFF.bin")), 1u);
}

// The pattern is tested against single names: the lowercase "^tmp$" keeps out the folder named
// "TMP" and the file directly inside it.
TEST_F(FolderScan, SkipRegex)
{
    write("My Files/TMP/a.bin", "a");
    write("My Files/TMP/inner/b.bin", "b");
    write("My Files/keep.bin", "k");

    (*settingsMap)["skipregex"] = "^tmp$";
    Result result = scan();
    EXPECT_FALSE(result.change("My Files/TMP/a.bin"));
    EXPECT_TRUE(result.change("My Files/TMP/inner/b.bin")); // folders inside go by their own names
    EXPECT_TRUE(result.change("My Files/keep.bin"));

    // A pattern that does not compile is reported and ignored; it does not end the pass.
    (*settingsMap)["skipregex"] = "[unclosed";
    // With the broken pattern nothing is skipped, so the file in "TMP" is reported again, and the
    // invalid pattern is logged once.
    result = scan();
    EXPECT_TRUE(result.change("My Files/TMP/a.bin"));
    EXPECT_TRUE(result.change("My Files/keep.bin"));
    EXPECT_EQ(skipsWith("Invalid Skip Regex ignored: [unclosed"), 1u);
}

// Three links are set up: one loops back to "My Files", one leads to a folder outside the sync
// path, and one leads to a file outside it. Only the real folder and its file become changes, and
// no link appears itself.
TEST_F(FolderScan, LinksAreNotFollowed)
{
    TestSupport::TempDir outside;
    TestSupport::writeFile(outside / "secret.bin", "s");
    write("My Files/a/file.bin", "f");
    ASSERT_EQ(::symlink(path("My Files").c_str(), path("My Files/a/loop").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), path("My Files/out").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "secret.bin").c_str(), path("My Files/link.bin").c_str()), 0);

    const Result result = scan();

    std::set<std::string> paths;
    for (const auto& c : result.changes)
        paths.insert(c->localFullPath);
    EXPECT_EQ(paths, (std::set<std::string>{"My Files/a", "My Files/a/file.bin"}));
}

// The only sync folder is "/alice/a". "My Files/ab" starts with the same letter but is not below
// "a" by a whole path component, so it and its file are ignored, and this is logged once.
TEST_F(FolderScan, FolderBelongsToASyncFolderByWholeComponents)
{
    db->dropStatusSet("/alice");
    db->setStatusSet("/alice/a", "");
    write("My Files/a/x.bin", "x");
    write("My Files/ab/y.bin", "y");

    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    const Result result = scan();

    EXPECT_TRUE(result.change("My Files/a"));
    EXPECT_TRUE(result.change("My Files/a/x.bin"));
    EXPECT_FALSE(result.change("My Files/ab"));
    EXPECT_FALSE(result.change("My Files/ab/y.bin"));
    EXPECT_EQ(log->count("FCA: Ignore Path not in sync folder list: My Files/ab"), 1u);
}

// When the stop flag is set before the pass, no changes are reported and the quit message is
// logged exactly once.
TEST_F(FolderScan, StopBeforeTheTreeIsReadGivesNoChanges)
{
    write("My Files/a.bin", "a");
    stop = true;
    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    EXPECT_TRUE(scan().changes.empty());
    EXPECT_EQ(log->count("FC: Quitting Activity "), 1u);
}

// After two passes over the same banned file there is still a single skip entry, so each pass
// clears the old entries rather than adding to them.
TEST_F(FolderScan, OldSkipEntriesAreClearedEachPass)
{
    write("My Files/x.php", "<?php");
    scan();
    scan();
    EXPECT_EQ(skipsWith("Skipping Banned Extension php|php5", "My Files/x.php"), 1u);
}

TEST_F(FolderScan, NewFileTakingTheIdOfAMovedRecordPushesThatRecordOut)
{
    // A record whose id was made from the path "a-new.bin" has since moved to "z-moved.bin".
    write("My Files/z-moved.bin", "moved");
    auto moved = fileRecord("My Files/z-moved.bin");
    // The seeded record is given the id that a new file at "My Files/a-new.bin" would get.
    moved->id = Ombrix::Util::createUUIDFromString("My Files/a-new.bin");
    seed({moved});
    write("My Files/a-new.bin", "new");

    const Result result = scan();

    // The new file takes the id; the moved file is no longer known under it and is added anew.
    const auto taken = result.change("My Files/a-new.bin");
    ASSERT_TRUE(taken);
    // The new file takes over the id, and the moved file is then reported again with an id made
    // from its own path.
    EXPECT_EQ(taken->id, moved->id);
    const auto again = result.change("My Files/z-moved.bin");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, Ombrix::Util::createUUIDFromString("My Files/z-moved.bin"));
}
