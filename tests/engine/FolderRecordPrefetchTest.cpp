/*
 * Tests FolderRecordPrefetch against a real FSSyncDB seeded with ten folders of three files each.
 * After start(), take() fills a vector with the records whose parent is the named folder, and
 * returns true. It returns false and leaves the vector empty for a folder that was passed over,
 * already taken or never recorded. The prefetch must also end cleanly when it is destroyed
 * undrained or when the shared stop flag is set. letGo() empties the caller's vector and frees
 * those records unless something else still holds one.
 */
#include "FolderRecordPrefetch.h"

#include "TempDir.h"

#include <DataSyncStore.h>
#include <FSSyncDB.h>
#include <Util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Ombrix::Sync;

namespace {

// Folders "d0".."d9" under "top", each with three files, in a real database.
class FolderRecordPrefetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_shared<FSSyncDB>();
        db->openDB(dir / "syncclient.db", "");
        db->setStatusSet("/alice", "");
        Ombrix::DataSync::DataSyncStore store;
        // "top" has an empty parent, so take("") yields only this record.
        store.addNewRecord(record(0, "", "top"));
        for (int d = 0; d < 10; ++d) {
            const std::string folder = "top/d" + std::to_string(d);
            store.addNewRecord(record(0, "top", folder));
            // Folders are stored with type 0 and files with type 1.
            for (int f = 0; f < 3; ++f)
                store.addNewRecord(record(1, folder, folder + "/f" + std::to_string(f)));
        }
        int count = 0;
        ASSERT_TRUE(db->saveDataStore("/alice", store, count));
    }
    void TearDown() override { db->closeDB(); }

    static FSSyncRecordPtr record(int type, const std::string& parent, const std::string& path)
    {
        // The id comes from the path, so each record's id is distinct. The name is what follows
        // the last '/': "top/d3/f1" gives "f1", and for "top" npos + 1 wraps to 0, so it gives
        // "top".
        return std::make_shared<FSSyncRecord>(Ombrix::Util::createUUIDFromString(path), type,
                                              path.substr(path.rfind('/') + 1), "/alice", "/alice/" + path, 1, 1, "",
                                              "", "server", "/alice", parent, path);
    }

    static std::set<std::string> paths(const std::vector<FSSyncRecordPtr>& records)
    {
        // A set compares the paths whatever order the worker threads delivered them in.
        std::set<std::string> out;
        for (const auto& r : records)
            out.insert(r->localFullPath);
        return out;
    }

    TestSupport::TempDir dir;
    std::shared_ptr<FSSyncDB> db;
    // The prefetch is built from this flag; the second test sets it so that a new prefetch gives
    // nothing.
    std::atomic<bool> stop{false};
};

} // namespace

TEST_F(FolderRecordPrefetchTest, GivesEachFolderItsRecordsAndLetsGoOfThosePassedOver)
{
    // The same outcome is expected whatever the number of worker threads.
    for (const std::size_t threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(threads);
        FolderRecordPrefetch prefetch(db, stop, 2, threads);
        prefetch.start();
        std::vector<FSSyncRecordPtr> records;
        ASSERT_TRUE(prefetch.take("", records));
        EXPECT_EQ(paths(records), (std::set<std::string>{"top"}));
        records.clear();
        ASSERT_TRUE(prefetch.take("top/d0", records));
        EXPECT_EQ(paths(records), (std::set<std::string>{"top/d0/f0", "top/d0/f1", "top/d0/f2"}));
        // Beyond the window ahead: it is waited for.
        records.clear();
        ASSERT_TRUE(prefetch.take("top/d7", records));
        EXPECT_EQ(records.size(), 3u);
        // Passed over, taken already, or no recorded folder at all: the caller reads them itself.
        records.clear();
        // d3 lies between d0 and d7, so taking d7 has passed it over.
        EXPECT_FALSE(prefetch.take("top/d3", records));
        EXPECT_FALSE(prefetch.take("top/d7", records));
        EXPECT_FALSE(prefetch.take("top/new", records));
        EXPECT_TRUE(records.empty());
        // d9 is still ahead of d7, so it remains available.
        ASSERT_TRUE(prefetch.take("top/d9", records));
        EXPECT_EQ(records.size(), 3u);
    }
}

TEST_F(FolderRecordPrefetchTest, EndsWithoutBeingDrainedOrWhenStopped)
{
    {
        // The prefetch is destroyed straight after start() with nothing taken; the destructor must
        // end the workers without waiting to be drained.
        FolderRecordPrefetch prefetch(db, stop, 1, 2);
        prefetch.start();
    }
    stop = true;
    FolderRecordPrefetch prefetch(db, stop, 1, 2);
    prefetch.start();
    std::vector<FSSyncRecordPtr> records;
    // With stop set, even an existing folder is refused.
    EXPECT_FALSE(prefetch.take("top/d5", records));
}

TEST_F(FolderRecordPrefetchTest, FreesWhatIsLetGoWithoutDisturbingTheReads)
{
    // Weak pointers watch each record without keeping it alive.
    std::vector<std::weak_ptr<FSSyncRecord>> letGo;
    FSSyncRecordPtr kept;
    {
        FolderRecordPrefetch prefetch(db, stop, 2, 2);
        prefetch.start();
        for (int d = 0; d < 10; ++d) {
            SCOPED_TRACE(d);
            std::vector<FSSyncRecordPtr> records;
            ASSERT_TRUE(prefetch.take("top/d" + std::to_string(d), records));
            ASSERT_EQ(records.size(), 3u);
            for (const auto& record : records)
                letGo.push_back(record);
            if (d == 4)
                kept = records.front(); // still in use elsewhere: it must stay whole
            prefetch.letGo(records);
            EXPECT_TRUE(records.empty());
        }
    }
    for (const auto& record : letGo)
        EXPECT_TRUE(record.expired() || record.lock() == kept);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->localParent, "top/d4");
}
