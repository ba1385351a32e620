#include "ScanFixture.h"

#include "FailingLister.h"
#include "LogCapture.h"
#include "NamespaceRun.h"

#include <Poco/Exception.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/mount.h>

using namespace Ombrix::Sync;
using EngineTest::FailingLister;
using EngineTest::ScanFixture;
using EngineTest::kNFC;
using EngineTest::kNFD;
using EngineTest::kSpellingCases;

namespace {

// What real disks do to a sync folder: mounts that come and go, entries that change kind, mass
// deletions, names in two Unicode forms, edits that keep the size.
class ScanOnDisk : public ScanFixture {
protected:
    static std::set<std::string> deletedPaths(const Result& result)
    {
        std::set<std::string> out;
        for (const auto& c : result.changes) {
            if (c->isDeleted)
                out.insert(c->localFullPath);
        }
        return out;
    }

    static FSSyncRecordPtr liveChange(const Result& result, const std::string& localPath)
    {
        for (const auto& c : result.changes) {
            if (!c->isDeleted && c->localFullPath == localPath)
                return c;
        }
        return nullptr;
    }

    static FSSyncRecordPtr changeById(const Result& result, const Poco::UUID& id)
    {
        for (const auto& c : result.changes) {
            if (c->id == id)
                return c;
        }
        return nullptr;
    }

    // The pass reported exactly one emptied folder, this one.
    static void expectOneEmptied(const Result& result, const std::string& localPath, const std::string& remotePath,
                                 std::size_t vanished)
    {
        ASSERT_EQ(result.emptied.size(), 1u);
        EXPECT_EQ(result.emptied[0].localPath, localPath);
        EXPECT_EQ(result.emptied[0].remotePath, remotePath);
        EXPECT_EQ(result.emptied[0].vanished, vanished);
    }

    void removeTree(const std::string& rel)
    {
        ASSERT_EQ(std::system(("rm -rf '" + path(rel) + "'").c_str()), 0);
    }

    // Back to the fixture's first state: an empty "My Files" with its record.
    void startOver()
    {
        removeTree("My Files");
        ::mkdir(path("My Files").c_str(), 0755);
        db->resetSyncData(true);
        db->setStatusSet("/alice", "");
        seed({folderRecord("My Files")});
    }
};

} // namespace

TEST_F(ScanOnDisk, FolderThatLostEveryEntryIsReportedEmptied)
{
    // As after an unmount: the mount point is still there, everything below it is gone.
    write("My Files/disk/a.bin", "a");
    write("My Files/disk/sub/b.bin", "b");
    write("My Files/other/c.bin", "c");
    write("My Files/other/d.bin", "d");
    ::mkdir(path("My Files/fresh").c_str(), 0755);
    seed({folderRecord("My Files/disk"), fileRecord("My Files/disk/a.bin"), folderRecord("My Files/disk/sub"),
          fileRecord("My Files/disk/sub/b.bin"), folderRecord("My Files/other"), fileRecord("My Files/other/c.bin"),
          fileRecord("My Files/other/d.bin"), folderRecord("My Files/fresh")});
    removeTree("My Files/disk/a.bin");
    removeTree("My Files/disk/sub");
    removeTree("My Files/other/c.bin");

    const Result result = scan();

    // The records are still marked deleted (the worker decides); the folder is reported.
    EXPECT_EQ(deletedPaths(result), (std::set<std::string>{"My Files/disk/a.bin", "My Files/disk/sub",
                                                           "My Files/disk/sub/b.bin", "My Files/other/c.bin"}));
    // A folder that keeps one entry, or never had any, is not emptied.
    expectOneEmptied(result, "My Files/disk", "/alice/disk", 3);
}

TEST_F(ScanOnDisk, UnmountedDiskInsideTheSyncFolderIsReportedEmptied)
{
    OMBRIX_RUN_IN_NAMESPACE("ScanOnDisk.DISABLED_InNamespaceUnmountedDisk");
}

TEST_F(ScanOnDisk, DISABLED_InNamespaceUnmountedDisk)
{
    OMBRIX_ONLY_IN_NAMESPACE();
    ::mkdir(path("My Files/disk").c_str(), 0755);
    ASSERT_EQ(::mount("none", path("My Files/disk").c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    write("My Files/disk/a.bin", "a");
    write("My Files/disk/docs/b.bin", "b");
    write("My Files/kept.bin", "k");
    seed({folderRecord("My Files/disk"), fileRecord("My Files/disk/a.bin"), folderRecord("My Files/disk/docs"),
          fileRecord("My Files/disk/docs/b.bin"), fileRecord("My Files/kept.bin")});
    EXPECT_TRUE(scan().changes.empty());

    ASSERT_EQ(::umount2(path("My Files/disk").c_str(), 0), 0) << std::strerror(errno);
    const Result result = scan();

    EXPECT_EQ(deletedPaths(result).size(), 3u);
    expectOneEmptied(result, "My Files/disk", "/alice/disk", 3);
}

TEST_F(ScanOnDisk, TopFolderThatLostEverythingIsReportedEmptied)
{
    write("My Files/a.bin", "a");
    write("My Files/docs/b.bin", "b");
    seed({fileRecord("My Files/a.bin"), folderRecord("My Files/docs"), fileRecord("My Files/docs/b.bin")});
    removeTree("My Files/a.bin");
    removeTree("My Files/docs");

    const Result result = scan();

    EXPECT_EQ(deletedPaths(result).size(), 3u);
    expectOneEmptied(result, "My Files", "/alice", 3);
}

TEST_F(ScanOnDisk, FileReplacedByAFolderIsDeletedAndTheFolderIsNew)
{
    // The old record's id either came from the server or was made from the same path (a record
    // this client made): the new folder must not take it over, or the deletion would be lost.
    for (const bool pathId : {false, true}) {
        SCOPED_TRACE(pathId ? "id made from the path" : "server id");
        startOver();
        write("My Files/k", "file");
        auto old = fileRecord("My Files/k");
        if (pathId)
            old->id = Ombrix::Util::createUUIDFromString("My Files/k");
        seed({old});
        removeTree("My Files/k");
        write("My Files/k/inner.bin", "in");

        const Result result = scan();

        const auto gone = changeById(result, old->id);
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->isDeleted, 1);
        EXPECT_EQ(gone->type, 1);
        const auto folder = liveChange(result, "My Files/k");
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->type, 0);
        EXPECT_NE(folder->id, old->id);
        EXPECT_EQ(folder->fullPath, "/alice/k");
        const auto inner = liveChange(result, "My Files/k/inner.bin");
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->parent, "/alice/k");
        EXPECT_EQ(result.changes.size(), 3u);
    }
}

TEST_F(ScanOnDisk, FolderReplacedByAFileTakesItsRecordsAlong)
{
    for (const bool pathId : {false, true}) {
        SCOPED_TRACE(pathId ? "id made from the path" : "server id");
        startOver();
        write("My Files/d/x.bin", "x");
        write("My Files/d/s/y.bin", "y");
        auto folder = folderRecord("My Files/d");
        if (pathId)
            folder->id = Ombrix::Util::createUUIDFromString("My Files/d");
        seed({folder, fileRecord("My Files/d/x.bin"), folderRecord("My Files/d/s"), fileRecord("My Files/d/s/y.bin")});
        removeTree("My Files/d");
        write("My Files/d", "now a file");

        const Result result = scan();

        EXPECT_EQ(deletedPaths(result),
                  (std::set<std::string>{"My Files/d", "My Files/d/x.bin", "My Files/d/s", "My Files/d/s/y.bin"}));
        const auto old = changeById(result, folder->id);
        ASSERT_TRUE(old);
        EXPECT_EQ(old->type, 0);
        EXPECT_EQ(old->size, 0) << "the folder's record never takes the file's size";
        const auto file = liveChange(result, "My Files/d");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->type, 1);
        EXPECT_EQ(file->size, 10);
        EXPECT_NE(file->id, folder->id);
        EXPECT_EQ(file->fullPath, "/alice/d");
    }
}

TEST_F(ScanOnDisk, NewEntriesGoBelowTheServerSpellingOfTheirFolder)
{
    for (const auto& c : kSpellingCases) {
        SCOPED_TRACE(c.what);
        startOver();
        write("My Files/" + c.diskName + "/new.bin", "n");
        write("My Files/" + c.diskName + "/sub/deep.bin", "d");
        seed({folderRecord("My Files/" + c.recordName)});

        const Result result = scan();

        const std::string server = "/alice/" + c.recordName;
        const auto file = result.change("My Files/" + kNFC + "/new.bin");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->parent, server);
        EXPECT_EQ(file->fullPath, server + "/new.bin");
        const auto sub = result.change("My Files/" + kNFC + "/sub");
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->parent, server);
        EXPECT_EQ(sub->fullPath, server + "/sub");
        const auto deep = result.change("My Files/" + kNFC + "/sub/deep.bin");
        ASSERT_TRUE(deep);
        EXPECT_EQ(deep->parent, server + "/sub");
        EXPECT_EQ(deep->fullPath, server + "/sub/deep.bin");
        EXPECT_EQ(result.changes.size(), 3u) << "no second folder under the other spelling";
    }
}

TEST_F(ScanOnDisk, VanishedFolderTakesItsRecordsWhateverTheirSpelling)
{
    // Another device stored some of the records below the folder in decomposed form.
    write("My Files/" + kNFC + "/a.bin", "a");
    write("My Files/" + kNFC + "/s/b.bin", "b");
    write("My Files/kept.bin", "k");
    seed({folderRecord("My Files/" + kNFC), fileRecord("My Files/" + kNFD + "/a.bin", "My Files/" + kNFC + "/a.bin"),
          folderRecord("My Files/" + kNFD + "/s"),
          fileRecord("My Files/" + kNFC + "/s/b.bin"), fileRecord("My Files/kept.bin")});
    removeTree("My Files/" + kNFC);

    const Result result = scan();

    EXPECT_EQ(deletedPaths(result),
              (std::set<std::string>{"My Files/" + kNFC, "My Files/" + kNFD + "/a.bin", "My Files/" + kNFD + "/s",
                                     "My Files/" + kNFC + "/s/b.bin"}));
    EXPECT_EQ(result.changes.size(), 4u);
}

TEST_F(ScanOnDisk, MassDeletionListsEachFolderOnceAgainAndKeepsWhatIsStillThere)
{
    // Records whose names the walk refuses are still on disk: found by one fresh listing of the
    // folder, not by listing it again for every missing record.
    std::vector<FSSyncRecordPtr> records{folderRecord("My Files/big")};
    for (int i = 0; i < 50; ++i) {
        write("My Files/big/f" + std::to_string(i) + ".bin", "x");
        records.push_back(fileRecord("My Files/big/f" + std::to_string(i) + ".bin"));
    }
    write("My Files/big/ x.bin", "leading blank: refused by the walk");
    records.push_back(fileRecord("My Files/big/ x.bin"));
    seed(records);
    for (int i = 0; i < 40; ++i)
        std::remove(path("My Files/big/f" + std::to_string(i) + ".bin").c_str());

    auto lister = std::make_shared<FailingLister>();
    const Result result = scan(lister);

    EXPECT_EQ(deletedPaths(result).size(), 40u);
    EXPECT_FALSE(deletedPaths(result).count("My Files/big/ x.bin"));
    EXPECT_EQ(lister->timesListed(path("My Files/big")), 2) << "the walk's listing and one fresh one";
    EXPECT_TRUE(result.emptied.empty());
}

TEST_F(ScanOnDisk, FreshListingThatFailsDeletesNothing)
{
    write("My Files/f/a.bin", "a");
    write("My Files/f/b.bin", "b");
    seed({folderRecord("My Files/f"), fileRecord("My Files/f/a.bin"), fileRecord("My Files/f/b.bin")});
    std::remove(path("My Files/f/a.bin").c_str());
    std::remove(path("My Files/f/b.bin").c_str());

    auto lister = std::make_shared<FailingLister>();
    const std::string folder = path("My Files/f");
    lister->onList = [folder](const std::string& listed, int count) {
        if (listed == folder && count == 2)
            throw Poco::IOException("listing broke off: " + listed);
    };
    const Result result = scan(lister);

    EXPECT_TRUE(deletedPaths(result).empty());
    EXPECT_TRUE(result.emptied.empty());
}

TEST_F(ScanOnDisk, StopRaisedDuringTheFolderLoopGivesNoResults)
{
    write("My Files/a/new.bin", "new"); // compared (and added) before the stop
    write("My Files/b/x.bin", "x");
    write("My Files/b/y.bin", "y");
    seed({folderRecord("My Files/b"), fileRecord("My Files/b/x.bin"), fileRecord("My Files/b/y.bin")});
    std::remove(path("My Files/b/x.bin").c_str());
    std::remove(path("My Files/b/y.bin").c_str());

    // The fresh listing made for the first vanished record of "b" raises the stop.
    auto lister = std::make_shared<FailingLister>();
    const std::string folder = path("My Files/b");
    lister->onList = [this, folder](const std::string& listed, int count) {
        if (listed == folder && count == 2)
            stop = true;
    };
    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    const Result result = scan(lister);

    EXPECT_TRUE(result.changes.empty());
    EXPECT_TRUE(result.emptied.empty());
    EXPECT_EQ(log->count("FC: Quitting Activity "), 1u);
    // The record whose miss asked for the listing is marked; the loop checks the flag before the next.
    EXPECT_EQ(log->count("FCA: Marking as Deleted : My Files/b/"), 1u);
}

TEST_F(ScanOnDisk, SameSizeEditIsSeenWithoutAStoredFileTime)
{
    // A file the scan finds new is recorded with the time it was seen with; stored as the worker
    // stores it, a later same-size edit is a change.
    write("My Files/n.bin", "1234");
    setMTime("My Files/n.bin", 1600000000);
    const Result first = scan();
    const auto added = first.change("My Files/n.bin");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->fileModTime, "2020-09-13 12:26:40");
    added->syncFolderPath = "/alice";
    seed({added});
    EXPECT_TRUE(scan().changes.empty());
    write("My Files/n.bin", "5678");
    setMTime("My Files/n.bin", 1600000100);
    const Result edited = scan();
    ASSERT_EQ(edited.changes.size(), 1u);
    EXPECT_EQ(edited.changes[0]->fileModTime, "2020-09-13 12:28:20");

    // A record kept without a file time (written before times were kept) is compared with its
    // own modification time.
    write("My Files/old.bin", "abcd");
    setMTime("My Files/old.bin", 1500000000);
    auto old = fileRecord("My Files/old.bin");
    old->fileModTime.clear();
    old->fileCRC.clear();
    seed({old});
    setMTime("My Files/n.bin", 1600000100);
    const Result untouched = scan();
    EXPECT_FALSE(untouched.change("My Files/old.bin"));
    write("My Files/old.bin", "dcba");
    setMTime("My Files/old.bin", 1500000060);
    const Result changed = scan();
    ASSERT_TRUE(changed.change("My Files/old.bin"));
}
