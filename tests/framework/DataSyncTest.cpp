/*
 * Tests the in-memory sync store, delta merging and the record base. The store keeps records by id
 * along with a set of dirty ids; insert loads a record clean, while addNewRecord, updateRecord and
 * deleteRecord mark it dirty. applyDeltaRecordSet merges remote records into the store as the same
 * objects and marks them dirty. It lets a strategy settle conflicts, counts the outcome in
 * DataSyncStats, and must leave the store untouched if any record in the delta is unusable. The
 * last tests round-trip the base fields through a VariantRow file and check that the status set
 * text is kept verbatim.
 */
#include "DataSyncManager.h"
#include "DataSyncRecord.h"
#include "DataSyncStore.h"
#include "Exception.h"
#include "RemoteWinsSyncStrategy.h"
#include "VariantRow.h"

#include "TempDir.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrix::DataSync;

namespace {

// A record with one member of its own, as the system's records have.
class NamedRecord : public DataSyncRecord {
public:
    // Versions and peers are fixed, so records differ only in id, name and deleted flag.
    NamedRecord(const Poco::UUID& id, const std::string& name, int deleted = 0)
        : DataSyncRecord(id, 1, "peer", 1, "peer", deleted), name(name)
    {
    }
    std::string name;
};

Poco::UUID newId()
{
    return Poco::UUIDGenerator::defaultGenerator().createRandom();
}

std::shared_ptr<NamedRecord> makeRecord(const std::string& name, int deleted = 0)
{
    return std::make_shared<NamedRecord>(newId(), name, deleted);
}

std::string nameOf(const DataSyncRecordPtr& record)
{
    // Every record in these tests is a NamedRecord, so the cast is not null.
    return std::dynamic_pointer_cast<NamedRecord>(record)->name;
}

class LocalWinsStrategy : public SyncStrategy {
public:
    // Always false, so the local record is kept in every conflict.
    bool remoteWins(const DataSyncRecord&, const DataSyncRecord&) const override { return false; }
};

} // namespace

TEST(DataSyncStore, InsertLoadsWithoutMarkingButEditsMark)
{
    DataSyncStore store("folder");
    auto loaded = makeRecord("loaded");
    store.insert(loaded);
    EXPECT_EQ(store.getRecord(loaded->id), loaded);
    EXPECT_FALSE(store.isDirty(loaded->id));
    EXPECT_TRUE(store.getDirtyRecords().empty());

    auto added = makeRecord("added");
    store.addNewRecord(added);
    EXPECT_TRUE(store.isDirty(added->id));

    // updateRecord stores the given object itself, replacing the old one of that id.
    auto replacement = std::make_shared<NamedRecord>(loaded->id, "replacement");
    store.updateRecord(replacement);
    EXPECT_EQ(store.getRecord(loaded->id), replacement);
    EXPECT_TRUE(store.isDirty(loaded->id));
    // The replacement took the old record's place; it did not add a third entry.
    EXPECT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.dirtyCount(), 2u);

    // Clearing the dirty marks keeps the records themselves.
    store.clearDirtyRecords();
    EXPECT_EQ(store.dirtyCount(), 0u);
    EXPECT_EQ(store.records.size(), 2u);

    EXPECT_EQ(store.getRecord(newId()), nullptr);
    store.clear();
    EXPECT_TRUE(store.records.empty());
    EXPECT_EQ(store.dirtyCount(), 0u);
}

TEST(DataSyncStore, UpdateKeepsTheDeletedFlagAsGiven)
{
    DataSyncStore store;
    auto deleted = makeRecord("gone", 1);
    store.insert(makeRecord("other"));
    // updateRecord on an id the store does not hold adds the record and keeps its deleted flag of
    // 1.
    store.updateRecord(deleted);
    EXPECT_EQ(store.getRecord(deleted->id)->isDeleted, 1);

    auto revived = std::make_shared<NamedRecord>(deleted->id, "back", 0);
    store.updateRecord(revived);
    EXPECT_EQ(store.getRecord(deleted->id)->isDeleted, 0);
    EXPECT_TRUE(store.isDirty(deleted->id));
}

TEST(DataSyncStore, DeleteFlagsTheStoredRecord)
{
    DataSyncStore store;
    auto record = makeRecord("doomed");
    store.insert(record);
    ASSERT_TRUE(store.deleteRecord(record->id));
    EXPECT_EQ(record->isDeleted, 1);   // the stored object itself, not a copy
    EXPECT_TRUE(store.isDirty(record->id));
    EXPECT_EQ(store.getRecord(record->id), record);

    const Poco::UUID absent = newId();
    // An unknown id is refused without adding a record or a dirty mark.
    EXPECT_FALSE(store.deleteRecord(absent));
    EXPECT_FALSE(store.isDirty(absent));
    EXPECT_EQ(store.records.size(), 1u);
}

TEST(DataSyncStore, DirtyRecordsComeInIdOrder)
{
    DataSyncStore store;
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i) {
        auto r = makeRecord("r" + std::to_string(i));
        ids.push_back(r->id.toString());
        // Odd numbers go through addNewRecord and even ones through updateRecord, and both must be
        // listed. The clean record inserted afterwards must not be.
        if (i % 2)
            store.addNewRecord(r);
        else
            store.updateRecord(r);
    }
    store.insert(makeRecord("clean"));
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> got;
    for (const auto& r : store.getDirtyRecords())
        got.push_back(r->id.toString());
    // The dirty list must match the ids sorted by their text form.
    EXPECT_EQ(got, ids);
}

TEST(DataSyncStore, NullRecordIsRefusedAndLeavesTheStoreAlone)
{
    DataSyncStore store;
    store.insert(makeRecord("a"));
    EXPECT_THROW(store.insert(nullptr), Ombrix::Exception);
    EXPECT_THROW(store.addNewRecord(nullptr), Ombrix::Exception);
    EXPECT_THROW(store.updateRecord(nullptr), Ombrix::Exception);
    // A refused null leaves the earlier record as it was and marks nothing dirty.
    EXPECT_EQ(store.records.size(), 1u);
    EXPECT_EQ(store.dirtyCount(), 0u);
}

TEST(DataSyncStore, RecordErasedFromTheMapIsNotListedAsDirty)
{
    DataSyncStore store;
    auto r = makeRecord("x");
    store.addNewRecord(r);
    // The dirty id stays behind after the map entry goes, and getDirtyRecords skips it rather than
    // returning a null.
    store.records.erase(r->id);
    EXPECT_TRUE(store.getDirtyRecords().empty());
}

class DeltaMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.statusSet = DataSyncStatusSet("peer-a:12;peer-b:7");
        kept = makeRecord("kept");
        changedOld = makeRecord("changed-old");
        deletedOld = makeRecord("deleted-old");
        for (auto& r : {kept, changedOld, deletedOld})
            store.insert(r);
    }

    DataSyncStore store{"My Files"};
    DataSyncManager manager;
    std::shared_ptr<NamedRecord> kept, changedOld, deletedOld;
};

TEST_F(DeltaMerge, AcceptedRecordsAreTheSameObjectsMarkedDirty)
{
    auto changed = std::make_shared<NamedRecord>(changedOld->id, "changed-new");
    auto added = makeRecord("added");
    auto deleted = std::make_shared<NamedRecord>(deletedOld->id, "deleted-new", 1);
    std::vector<DataSyncRecordPtr> delta{changed, added, deleted};
    DataSyncStats stats;

    // The arguments are the store, the local and remote status sets, the peer name, the strategy,
    // the delta and the stats that receive the counts.
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, store.statusSet, DataSyncStatusSet("peer-a:13"), "server",
                                            std::make_shared<RemoteWinsSyncStrategy>(), delta, stats));

    for (const auto& r : delta) {
        EXPECT_EQ(store.getRecord(r->id), r) << nameOf(r);
        EXPECT_TRUE(store.isDirty(r->id)) << nameOf(r);
    }
    EXPECT_EQ(store.getRecord(kept->id), kept);
    EXPECT_FALSE(store.isDirty(kept->id));
    // The deleted record from the delta replaces the stored one, which still has the same id.
    EXPECT_EQ(store.getRecord(deletedOld->id)->isDeleted, 1);
    EXPECT_EQ(delta[2]->isDeleted, 1);
    EXPECT_EQ(stats.added, 1);
    EXPECT_EQ(stats.updated, 1);
    EXPECT_EQ(stats.deleted, 1);
    // The caller stores the remote set itself once its work is saved.
    EXPECT_EQ(store.getSyncStatusSet().toString(), "peer-a:12;peer-b:7");

    // Later edits through the delta's pointers are what the store will save.
    std::dynamic_pointer_cast<NamedRecord>(delta[1])->name = "edited after merge";
    auto dirty = store.getDirtyRecords();
    auto it = std::find_if(dirty.begin(), dirty.end(), [&](const DataSyncRecordPtr& r) { return r->id == added->id; });
    ASSERT_NE(it, dirty.end());
    EXPECT_EQ(nameOf(*it), "edited after merge");
}

TEST_F(DeltaMerge, NullStrategyMeansRemoteWins)
{
    auto changed = std::make_shared<NamedRecord>(changedOld->id, "changed-new");
    // Marking the local record dirty makes both sides changed, which counts as a conflict.
    store.addNewRecord(changedOld);   // changed locally as well
    std::vector<DataSyncRecordPtr> delta{changed};
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, {}, {}, "server", nullptr, delta, stats));
    EXPECT_EQ(store.getRecord(changedOld->id), changed);
    EXPECT_EQ(stats.conflicts, 1);
}

TEST_F(DeltaMerge, LocalWinningStrategyKeepsTheLocalRecord)
{
    auto changed = std::make_shared<NamedRecord>(changedOld->id, "changed-new");
    std::vector<DataSyncRecordPtr> delta{changed};
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, {}, {}, "server", std::make_shared<LocalWinsStrategy>(),
                                            delta, stats));
    // The strategy is consulted even though the local record has no unsaved change, and its
    // refusal counts as skipped.
    EXPECT_EQ(store.getRecord(changedOld->id), changedOld);
    EXPECT_FALSE(store.isDirty(changedOld->id));
    EXPECT_EQ(stats.skipped, 1);
}

TEST_F(DeltaMerge, UnusableRecordFailsTheWholeDeltaAndTouchesNothing)
{
    struct Case {
        const char* what;
        DataSyncRecordPtr bad;
    };
    const Case cases[] = {
        {"null record", nullptr},
        {"nil id", std::make_shared<NamedRecord>(Poco::UUID::null(), "no id")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = store.records;
        auto good = std::make_shared<NamedRecord>(changedOld->id, "would replace");
        auto fresh = makeRecord("would be added");
        // The bad record comes last, so the store can only stay untouched if the whole delta is
        // found usable before any record is applied.
        std::vector<DataSyncRecordPtr> delta{good, fresh, c.bad};
        DataSyncStats stats;

        EXPECT_FALSE(manager.applyDeltaRecordSet(store, {}, {}, "server", nullptr, delta, stats));

        // Comparing the maps compares shared pointers, so the same objects must be held, not equal
        // copies.
        EXPECT_EQ(store.records, before);   // same ids, same objects
        EXPECT_EQ(store.dirtyCount(), 0u);
        EXPECT_EQ(store.getSyncStatusSet().toString(), "peer-a:12;peer-b:7");
        EXPECT_EQ(stats.added + stats.updated + stats.deleted, 0);

        // The store is still whole: a later good delta merges into it.
        std::vector<DataSyncRecordPtr> retry{good};
        ASSERT_TRUE(manager.applyDeltaRecordSet(store, {}, {}, "server", nullptr, retry, stats));
        EXPECT_EQ(store.getRecord(changedOld->id), good);
        // Restores the fixture's record and clears the dirty marks before the next case.
        store.insert(changedOld);
        store.clearDirtyRecords();
    }
}

TEST(DataSyncRecordBase, SavesAndLoadsItsFieldsThroughARowFile)
{
    TestSupport::TempDir dir;
    // The updated version exceeds 2^53, so the check also fails if the value passes through a
    // double. The peers hold markup characters and non-ASCII text, and the created version is
    // negative.
    const DataSyncRecord original(newId(), 9007199254740993LL, "peer <a> & \"b\"", -4, "créé", 1);
    Ombrix::Data::VariantRow row;
    // A key of the record's own, which saveBase must leave in place.
    row["own"] = std::string("derived data");
    original.saveBase(row);
    ASSERT_TRUE(row.write(dir / "record.xml"));

    Ombrix::Data::VariantRow readBack;
    ASSERT_TRUE(readBack.read(dir / "record.xml"));
    DataSyncRecord loaded;
    loaded.loadBase(readBack);
    EXPECT_EQ(loaded.id, original.id);
    EXPECT_EQ(loaded.updatedVersion, original.updatedVersion);
    EXPECT_EQ(loaded.updatedPeer, original.updatedPeer);
    EXPECT_EQ(loaded.createdVersion, original.createdVersion);
    EXPECT_EQ(loaded.createdPeer, original.createdPeer);
    EXPECT_EQ(loaded.isDeleted, 1);
    EXPECT_EQ(readBack["own"].getString(), "derived data");
}

TEST(DataSyncRecordBase, LoadingFromAnEmptyRowGivesDefaultsAndAddsNoKeys)
{
    Ombrix::Data::VariantRow row;
    DataSyncRecord record(newId(), 5, "p", 6, "q", 1);
    // Loading from an empty row resets every field to its default. Looking the values up must not
    // add keys to the row.
    record.loadBase(row);
    EXPECT_TRUE(record.id.isNull());
    EXPECT_EQ(record.updatedVersion, 0);
    EXPECT_EQ(record.isDeleted, 0);
    EXPECT_TRUE(row.empty());
}

TEST(DataSyncRecordBase, HasNoRawForm)
{
    DataSyncRecord record(newId());
    EXPECT_THROW(record.toRawData(), Ombrix::Exception);
    Ombrix::Data::RawDataPtr raw = std::make_shared<Ombrix::Data::RawData>(4);
    EXPECT_THROW(record.fromRawData(raw), Ombrix::Exception);
    EXPECT_EQ(record.getConflictResolutionStrategy(), nullptr);
}

TEST(DataSyncStatusSet, KeepsTheServerTextUnchanged)
{
    // Leading and trailing spaces and special characters must come back unchanged; the text is not
    // parsed or normalised.
    const std::string text = " v1|peer=3;peer2=4 <&> ";
    DataSyncStatusSet set(text);
    EXPECT_EQ(set.toString(), text);
    EXPECT_FALSE(set.empty());
    EXPECT_TRUE(DataSyncStatusSet("").empty());
    EXPECT_EQ(set, DataSyncStatusSet(text));
    EXPECT_NE(set, DataSyncStatusSet());
}
