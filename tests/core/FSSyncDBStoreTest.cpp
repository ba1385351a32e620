/*
 * Tests the store that keeps sync records and per-folder status sets in a SQLite database: round
 * trips of every column, inserts against rewrites, partial loads, whole-save rollback, locking,
 * path look-ups, children queries, folder drops, running totals and concurrent use. Each test
 * works through the fixture's database object `db`, its `save` and `reopen` helpers, and
 * `makeRecord`. It checks the result through the store's own readers and through a second raw
 * connection (`RawDb`) on the same file. That raw connection also tampers with rows or installs
 * triggers that refuse writes, so that failure paths can be forced.
 */
#include "DbTestSupport.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

using namespace DbTest;
using Ombrix::DataSync::DataSyncStatusSet;
using Ombrix::DataSync::DataSyncStore;
using Ombrix::Sync::FSSyncRecord;
using Ombrix::Sync::FSSyncRecordPtr;

namespace {

class FSSyncDBStore : public DbFixture {
protected:
    // Collects the local paths into a set, so that results can be compared without depending on
    // the order the database returns them in.
    std::set<std::string> localPaths(const std::vector<FSSyncRecordPtr>& records)
    {
        std::set<std::string> out;
        for (const auto& r : records)
            out.insert(r->localFullPath);
        return out;
    }
    // Counts rows, soft-deleted ones included, through a separate raw connection rather than
    // through the store under test.
    long long objectRows()
    {
        // A fresh connection sees only what has been committed, so this count also shows whether a
        // save's transaction was really committed.
        RawDb raw(path());
        return raw.count("SELECT COUNT(*) FROM OBJECT;");
    }
};

// Compares all twenty fields one by one, so that a failing round trip names the exact column that
// changed.
void expectSameRecord(const FSSyncRecord& want, const FSSyncRecord& got)
{
    EXPECT_EQ(want.id, got.id);
    EXPECT_EQ(want.updatedVersion, got.updatedVersion);
    EXPECT_EQ(want.updatedPeer, got.updatedPeer);
    EXPECT_EQ(want.createdVersion, got.createdVersion);
    EXPECT_EQ(want.createdPeer, got.createdPeer);
    EXPECT_EQ(want.isDeleted, got.isDeleted);
    EXPECT_EQ(want.type, got.type);
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.parent, got.parent);
    EXPECT_EQ(want.fullPath, got.fullPath);
    EXPECT_EQ(want.size, got.size);
    EXPECT_EQ(want.modified, got.modified);
    EXPECT_EQ(want.attribs, got.attribs);
    EXPECT_EQ(want.flags, got.flags);
    EXPECT_EQ(want.friendlyName, got.friendlyName);
    EXPECT_EQ(want.syncFolderPath, got.syncFolderPath);
    EXPECT_EQ(want.localParent, got.localParent);
    EXPECT_EQ(want.localFullPath, got.localFullPath);
    EXPECT_EQ(want.fileCRC, got.fileCRC);
    EXPECT_EQ(want.fileModTime, got.fileModTime);
}

} // namespace

// Every column survives the trip through the table, whatever the text holds.
TEST_F(FSSyncDBStore, AllTwentyColumnsRoundTripWithAwkwardText)
{
    // The text mixes quotes, printf-style specifiers, an SQL fragment, a backslash, non-ASCII
    // letters and control characters. Any statement built by string formatting instead of binding
    // would mangle it or fail on it.
    const std::string odd = "it's \"100%\" %s %q %d; DROP TABLE OBJECT;-- \\ é 日本 \n\t";
    // A negative created version and peer names holding quotes, `%s` and a newline are stored
    // alongside the odd text.
    const Ombrix::DataSync::DataSyncRecord base(newId(), 9007199254740993LL, "peer 'one' %s",
                                                -42, "peer\n\"two\"", 1);
    const auto record = std::make_shared<FSSyncRecord>(
        base, 1, "name " + odd, "/bob/" + odd, "/bob/" + odd + "/file " + odd, (1LL << 40) + 7,
        139000000000000000LL, "x," + odd, "flags" + odd, "friend " + odd, "/bob" + odd,
        "My Files/" + odd, "My Files/" + odd + "/file " + odd, "crc" + odd, "2024-02-29 23:59:59" + odd);
    // The folder name and the status set carry the odd text too, so the SYNCFOLDERS row is tested
    // as well as OBJECT.
    save("/bob" + odd, {record}, "status " + odd);
    // Reading after a reopen proves the values came from the file and not from anything held in
    // memory.
    reopen();

    DataSyncStore store;
    ASSERT_TRUE(db->getDataStore("/bob" + odd, "me", store, false));
    ASSERT_EQ(1u, store.records.size());
    const auto loaded = std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(record->id));
    ASSERT_TRUE(loaded);
    expectSameRecord(*record, *loaded);
    EXPECT_EQ("status " + odd, store.getSyncStatusSet().toString());
    EXPECT_EQ("FSDATASTORE", store.name);
    EXPECT_EQ("me", store.localPeer);
    // A freshly loaded store must report nothing dirty, or the next save would rewrite every row.
    EXPECT_EQ(0u, store.dirtyCount());

    // Both single-record look-ups, by server path and by local path, must return the same full
    // record as the bulk load.
    const auto byServer = db->getFSSyncRecord(record->fullPath);
    ASSERT_TRUE(byServer);
    expectSameRecord(*record, *byServer);
    const auto byLocal = db->getFSSyncRecordFromLocalFullPath(record->localFullPath);
    ASSERT_TRUE(byLocal);
    expectSameRecord(*record, *byLocal);
    // Unknown paths give an empty pointer rather than an error or a default record.
    EXPECT_FALSE(db->getFSSyncRecord("/bob/none"));
    EXPECT_FALSE(db->getFSSyncRecordFromLocalFullPath("My Files/none"));

    // Integer columns are stored as integers, as the printf-built statements stored them.
    RawDb raw(path());
    EXPECT_EQ("integer|integer|integer|integer|integer|integer",
              raw.text("SELECT typeof(TYPE)||'|'||typeof(SIZE)||'|'||typeof(MODIFIED)||'|'||"
                       "typeof(UPDATEDVERSION)||'|'||typeof(CREATEDVERSION)||'|'||typeof(ISDELETED) FROM OBJECT;"));
}

TEST_F(FSSyncDBStore, SaveInsertsNewRowsAndRewritesKnownOnesSoftDeletesIncluded)
{
    // Two records are stored first; one will be soft-deleted through the store and one changed, so
    // that both rewrite paths of the save are covered.
    const auto kept = makeRecord("/bob", "My Files/kept.txt");
    const auto gone = makeRecord("/bob", "My Files/gone.txt");
    save("/bob", {kept, gone}, "S1");
    EXPECT_EQ(2, objectRows());
    EXPECT_EQ(2, db->getTotalFSFiles()) << "a save into a table without rows counts what it adds";

    // Loaded, one record deleted in the store, one changed, one new that is already deleted.
    DataSyncStore store;
    ASSERT_TRUE(db->getDataStore("/bob", "me", store, false));
    // Deleting through the store marks the record deleted; the row is kept, as the row count and
    // `isDeleted` checks below show.
    ASSERT_TRUE(store.deleteRecord(gone->id));
    // The loaded record is copied before its size is changed, so the change goes in through
    // `updateRecord` and is not an edit of the store's own object.
    auto changed = std::make_shared<FSSyncRecord>(*std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(kept->id)));
    changed->size = 99;
    store.updateRecord(changed);
    // Trailing arguments 1, 1, 1 give a file record that is deleted before it was ever stored; it
    // must still get a row.
    const auto neverStored = makeRecord("/bob", "My Files/born-deleted.txt", 1, 1, 1);
    store.addNewRecord(neverStored);
    store.statusSet = DataSyncStatusSet("S2");
    int count = 0;
    ASSERT_TRUE(db->saveDataStore("/bob", store, count));
    // Three dirty records were written: the soft delete, the size change and the born-deleted
    // insert.
    EXPECT_EQ(3, count);
    EXPECT_EQ(0u, store.dirtyCount());

    // Three rows, not four: the soft delete rewrote `gone`'s row instead of removing it or adding
    // another.
    EXPECT_EQ(3, objectRows());
    EXPECT_EQ(99, db->getFSSyncRecord(kept->fullPath)->size);
    const auto softDeleted = db->getFSSyncRecord(gone->fullPath);
    ASSERT_TRUE(softDeleted);
    EXPECT_EQ(1, softDeleted->isDeleted);
    EXPECT_EQ(1, db->getFSSyncRecord(neverStored->fullPath)->isDeleted);

    // A record whose row is soft-deleted comes back to life through a rewrite, not an insert.
    gone->isDeleted = 0;
    // Saving the revived record must find its existing row by id and update it, which keeps the
    // row count at three.
    save("/bob", {gone}, "S3");
    EXPECT_EQ(3, objectRows());
    EXPECT_EQ(0, db->getFSSyncRecord(gone->fullPath)->isDeleted);
    std::string status;
    ASSERT_TRUE(db->getStatusSet("/bob", status));
    EXPECT_EQ("S3", status);
    EXPECT_EQ(2, db->getTotalFSFiles()) << "kept and revived are live; the born-deleted one is not";
}

TEST_F(FSSyncDBStore, AStoreOfSomeIdsHoldsOnlyThoseOfItsFolderAndItsSaveLeavesTheRestAlone)
{
    const auto a = makeRecord("/bob", "My Files/a.txt");
    const auto b = makeRecord("/bob", "My Files/b.txt");
    const auto c = makeRecord("/bob", "My Files/c.txt");
    const auto elsewhere = makeRecord("/carol", "My Files/x.txt");
    save("/bob", {a, b, c}, "S1");
    save("/carol", {elsewhere}, "C1");

    DataSyncStore store;
    const std::atomic<bool> cancel{false};
    // Asks for three ids: one of this folder, one stored under `/carol` and one never stored. Only
    // the first may load.
    ASSERT_TRUE(db->getDataStoreRecords("/bob", "me", {a->id, elsewhere->id, newId()}, store, cancel));
    ASSERT_EQ(1u, store.records.size()) << "only a: another folder's id and an unknown one are not there";
    expectSameRecord(*a, *std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(a->id)));
    // Even a partial load brings the folder's status set along.
    EXPECT_EQ("S1", store.getSyncStatusSet().toString());
    EXPECT_EQ(0u, store.dirtyCount());

    // Merging into it and saving writes what changed and the status set; b and c stay as they were.
    auto changed = std::make_shared<FSSyncRecord>(*a);
    changed->size = 77;
    store.updateRecord(changed);
    store.addNewRecord(makeRecord("/bob", "My Files/d.txt"));
    store.statusSet = DataSyncStatusSet("S2");
    int count = 0;
    ASSERT_TRUE(db->saveDataStore("/bob", store, count));
    // Two writes: the changed `a` and the new `d`. The untouched `b` and `c` were never in the
    // store and must not be deleted by the save.
    EXPECT_EQ(2, count);
    DataSyncStore all;
    ASSERT_TRUE(db->getDataStore("/bob", "me", all, false));
    EXPECT_EQ(4u, all.records.size());
    EXPECT_EQ(77, std::dynamic_pointer_cast<FSSyncRecord>(all.getRecord(a->id))->size);
    expectSameRecord(*b, *std::dynamic_pointer_cast<FSSyncRecord>(all.getRecord(b->id)));
    expectSameRecord(*c, *std::dynamic_pointer_cast<FSSyncRecord>(all.getRecord(c->id)));
    EXPECT_EQ("S2", all.getSyncStatusSet().toString());

    // With the cancel flag already set, the partial load reports failure.
    const std::atomic<bool> cancelled{true};
    DataSyncStore stopped;
    EXPECT_FALSE(db->getDataStoreRecords("/bob", "me", {a->id}, stopped, cancelled));
}

TEST_F(FSSyncDBStore, SaveWithoutChangesStillStoresTheStatusSet)
{
    DataSyncStore store;
    store.statusSet = DataSyncStatusSet("only-status");
    // The value -1 shows that the count is overwritten with 0 and not merely left alone.
    int count = -1;
    ASSERT_TRUE(db->saveDataStore("/bob", store, count));
    EXPECT_EQ(0, count);
    std::string status;
    ASSERT_TRUE(db->getStatusSet("/bob", status));
    EXPECT_EQ("only-status", status);
}

// One record the table refuses makes the whole save a no-op: nothing of it is committed, the
// store keeps its changes and the status set stays, so the next save can try again.
TEST_F(FSSyncDBStore, FailingRecordRollsBackTheWholeSave)
{
    // Each case installs a trigger that refuses one record, either by raising an error or by
    // silently skipping the row.
    struct Case {
        const char* name;
        const char* trigger;   // %s: the refused id
        // When true, the refused record is stored first, so the later save tries to update it;
        // otherwise it arrives as a new insert.
        bool refuseExisting;   // the refused record already has a row (an update is refused)
    };
    const Case cases[] = {
        {"insert raises", "CREATE TRIGGER refuse BEFORE INSERT ON OBJECT WHEN NEW.OBJID='%s' "
                          "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;", false},
        {"insert silently ignored", "CREATE TRIGGER refuse BEFORE INSERT ON OBJECT WHEN NEW.OBJID='%s' "
                                    "BEGIN SELECT RAISE(IGNORE); END;", false},
        {"update raises", "CREATE TRIGGER refuse BEFORE UPDATE ON OBJECT WHEN NEW.OBJID='%s' "
                          "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;", true},
        {"update silently ignored", "CREATE TRIGGER refuse BEFORE UPDATE ON OBJECT WHEN NEW.OBJID='%s' "
                                    "BEGIN SELECT RAISE(IGNORE); END;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir caseDir;
        Ombrix::Sync::FSSyncDB caseDb;
        // Each case gets its own database file, so a trigger or a half-written save from one case
        // cannot affect the next.
        caseDb.openDB(caseDir / "syncclient.db", "");

        const auto existing = makeRecord("/bob", "My Files/existing.txt", 1, 5);
        const auto refused = makeRecord("/bob", "My Files/refused.txt", 1, 6);
        {
            DataSyncStore first;
            first.statusSet = DataSyncStatusSet("S1");
            first.addNewRecord(existing);
            // Only the update cases need the refused record to exist before the failing save.
            if (c.refuseExisting)
                first.addNewRecord(refused);
            int n = 0;
            ASSERT_TRUE(caseDb.saveDataStore("/bob", first, n));
        }
        RawDb raw(caseDir / "syncclient.db");
        // Snapshot of every id with its size, used below to prove the failed save changed no row
        // at all.
        const std::string objectsBefore = raw.text("SELECT group_concat(OBJID||SIZE, ',') FROM OBJECT;");
        char trigger[512];
        // Fills the refused record's id into the trigger's `%s`; 512 bytes holds the longest
        // template plus the id text.
        std::snprintf(trigger, sizeof trigger, c.trigger, refused->id.toString().c_str());
        raw.exec(trigger);

        DataSyncStore store;
        store.statusSet = DataSyncStatusSet("S2");
        const auto changedExisting = std::make_shared<FSSyncRecord>(*existing);
        changedExisting->size = 500;
        const auto refusedChange = std::make_shared<FSSyncRecord>(*refused);
        refusedChange->size = 600;
        store.updateRecord(changedExisting);
        // The refused record is passed to `addNewRecord` even in the update cases, where its row
        // already exists; as the earlier test shows, the save rewrites known ids instead of
        // inserting them.
        store.addNewRecord(refusedChange);
        // A third, harmless new record (size 7) lets the test check that nothing before or after
        // the refused one is committed.
        store.addNewRecord(makeRecord("/bob", "My Files/new.txt", 1, 7));

        LogCapture log;
        int count = -1;
        // Even the `RAISE(IGNORE)` cases, which give SQLite no error, must make the save report
        // failure.
        EXPECT_FALSE(caseDb.saveDataStore("/bob", store, count));
        // On failure the count keeps the caller's value.
        EXPECT_EQ(-1, count);
        EXPECT_FALSE(log.errors().empty());
        // All three changes stay dirty, so a retry writes them again.
        EXPECT_EQ(3u, store.dirtyCount());
        EXPECT_EQ(objectsBefore, raw.text("SELECT group_concat(OBJID||SIZE, ',') FROM OBJECT;"));
        EXPECT_EQ("S1", raw.text("SELECT STATUSSET FROM SYNCFOLDERS WHERE NAME='/bob';"));
        // The harmless new record must not have been inserted by itself.
        EXPECT_EQ(0, raw.count("SELECT COUNT(*) FROM OBJECT WHERE SIZE=7;"));

        // Nothing was left open: once the cause is gone, the same store saves.
        raw.exec("DROP TRIGGER refuse;");
        // The same store saves once the trigger is gone, which shows no transaction was left open
        // and no dirty mark was cleared by the failed attempt.
        ASSERT_TRUE(caseDb.saveDataStore("/bob", store, count));
        EXPECT_EQ(3, count);
        EXPECT_EQ(0u, store.dirtyCount());
        EXPECT_EQ("S2", raw.text("SELECT STATUSSET FROM SYNCFOLDERS WHERE NAME='/bob';"));
        EXPECT_EQ(3, raw.count("SELECT COUNT(*) FROM OBJECT;"));
        EXPECT_EQ(500, caseDb.getFSSyncRecord(existing->fullPath)->size);
        EXPECT_EQ(600, caseDb.getFSSyncRecord(refused->fullPath)->size);
    }
}

TEST_F(FSSyncDBStore, LockedDatabaseFailsWithALoggedErrorAndKeepsTheChanges)
{
    save("/bob", {makeRecord("/bob", "My Files/a.txt")}, "S1");
    // With a busy timeout of 0, any lock wait fails at once instead of blocking the test.
    db->setBusyTimeout(0);

    DataSyncStore store;
    store.statusSet = DataSyncStatusSet("S2");
    const auto added = makeRecord("/bob", "My Files/b.txt");
    store.addNewRecord(added);
    {
        RawDb other(path());
        // The second connection takes an exclusive lock, so every write through `db` must fail
        // until it rolls back.
        other.exec("BEGIN EXCLUSIVE;");
        LogCapture log;
        int count = -1;
        EXPECT_FALSE(db->saveDataStore("/bob", store, count));
        EXPECT_EQ(1u, store.dirtyCount());
        // Single-record adds must fail in the same way, with a logged error, instead of going
        // through or asserting.
        EXPECT_FALSE(db->FSSyncRecordAdd(*makeRecord("/bob", "My Files/c.txt")));
        // At least two errors: one from the save and one from the single add.
        EXPECT_GE(log.errors().size(), 2u);
        // Readers pass a writer of another connection: they read the last commit.
        EXPECT_TRUE(db->getFSSyncRecord("/user/My Files/a.txt"));
        // Each logged error must name the lock as its cause.
        for (const auto& e : log.errors())
            EXPECT_NE(std::string::npos, e.find("locked")) << e;
        other.exec("ROLLBACK;");
    }
    int count = -1;
    // After the other connection rolls back, the kept dirty record saves with a count of 1.
    ASSERT_TRUE(db->saveDataStore("/bob", store, count));
    EXPECT_EQ(1, count);
    EXPECT_TRUE(db->getFSSyncRecord(added->fullPath));
}

TEST_F(FSSyncDBStore, SingleRecordWritesReportFailureInsteadOfAsserting)
{
    const auto record = makeRecord("/bob", "My Files/a.txt");
    EXPECT_FALSE(db->FSSyncRecordUpdate(*record)) << "no row to update";
    EXPECT_FALSE(db->FSSyncRecordDelete(*record, false)) << "no row to delete";
    // With the skip flag set, the delete reports success without touching the database, even
    // though there is no row.
    EXPECT_TRUE(db->FSSyncRecordDelete(*record, true)) << "skip writes nothing";
    EXPECT_FALSE(db->doesObjectExist(record->id));

    EXPECT_TRUE(db->FSSyncRecordAdd(*record));
    // A second add of the same id fails instead of replacing the row.
    EXPECT_FALSE(db->FSSyncRecordAdd(*record)) << "same id twice";
    EXPECT_TRUE(db->doesObjectExist(record->id));
    record->isDeleted = 1;
    // Deleting with skip off writes the deleted state into the existing row; the row itself stays.
    EXPECT_TRUE(db->FSSyncRecordDelete(*record, false));
    EXPECT_TRUE(db->doesObjectExist(record->id)) << "a soft-deleted row still counts";
    EXPECT_EQ(1, db->getFSSyncRecord(record->fullPath)->isDeleted);
}

// The answer a first sync relies on to skip its look-ups: it must turn the moment a record is
// stored, and back once the last folder goes.
TEST_F(FSSyncDBStore, HoldsNoRecordsOnlyWhileNoRowIsStored)
{
    // An empty database starts out holding no records.
    EXPECT_TRUE(db->holdsNoRecords());
    save("/bob", {makeRecord("/bob", "My Files/a")}, "bob-set");
    EXPECT_FALSE(db->holdsNoRecords());
    DataSyncStore store;
    ASSERT_TRUE(db->getDataStore("/bob", "me", store, false));
    // Dropping the only folder removes its rows, so the answer turns back to true.
    ASSERT_TRUE(db->deleteDataStore("/bob", store));
    EXPECT_TRUE(db->holdsNoRecords());

    const auto deleted = makeRecord("/bob", "My Files/b");
    deleted->isDeleted = 1;
    // A single add, with no save and no folder row, is enough to change the answer.
    ASSERT_TRUE(db->FSSyncRecordAdd(*deleted));
    EXPECT_FALSE(db->holdsNoRecords()) << "a soft-deleted row is a record too";

    db->closeDB();
    // After closing, the answer is false, so a caller never skips its look-ups on a database it
    // cannot read.
    EXPECT_FALSE(db->holdsNoRecords()) << "without a database nothing is certain";
}

TEST_F(FSSyncDBStore, LoadTakesOneFolderOrAllAndHonoursTheCancelFlag)
{
    // The second `/bob` record is soft-deleted (trailing 1), so the first check below shows that
    // deleted rows load as well.
    save("/bob", {makeRecord("/bob", "My Files/a"), makeRecord("/bob", "My Files/b", 1, 1, 1)}, "bob-set");
    save("/SHARED/x", {makeRecord("/SHARED/x", "Shared with Me/x/c")}, "x-set");

    DataSyncStore bob;
    ASSERT_TRUE(db->getDataStore("/bob", "me", bob, false));
    EXPECT_EQ(2u, bob.records.size()) << "soft-deleted rows load too";
    EXPECT_EQ("bob-set", bob.getSyncStatusSet().toString());

    DataSyncStore all;
    // An empty folder name loads the records of every folder, with an empty status set.
    ASSERT_TRUE(db->getDataStore("", "me", all, false));
    EXPECT_EQ(3u, all.records.size());
    EXPECT_TRUE(all.getSyncStatusSet().empty());

    // The stop flag is already set before any load starts.
    std::atomic<bool> stop{true};
    DataSyncStore cut;
    // A cancelled load fails and leaves the store without records.
    EXPECT_FALSE(db->getDataStore("/bob", "me", cut, stop));
    EXPECT_TRUE(cut.records.empty());
    DataSyncStore emptyFolder;
    // A folder with no rows still loads successfully with the stop flag set.
    EXPECT_TRUE(db->getDataStore("/nothing", "me", emptyFolder, stop));
    // A plain volatile bool is accepted as a cancel flag as well as an atomic one.
    volatile bool legacyStop = true;
    EXPECT_FALSE(db->getDataStore("", "me", cut, legacyStop));
}

// A damaged row fails the load loudly rather than dropping a record the scan would then take
// for a new file; the row itself stays.
TEST_F(FSSyncDBStore, DamagedRowFailsTheLoadAndIsKept)
{
    save("/bob", {makeRecord("/bob", "My Files/a")});
    // Every OBJID is replaced by text that cannot be read as an id, which damages the only row.
    RawDb(path()).exec("UPDATE OBJECT SET OBJID='not-a-uuid';");

    LogCapture log;
    DataSyncStore store;
    EXPECT_FALSE(db->getDataStore("/bob", "me", store, false));
    EXPECT_FALSE(log.errors().empty());
    // The single look-up by local path also gives nothing for the damaged row.
    EXPECT_FALSE(db->getFSSyncRecordFromLocalFullPath("My Files/a"));
    // The damaged row is still in the table afterwards.
    EXPECT_EQ(1, objectRows());
}

// The kind of a record is read as a whole number of the int range in whatever way SQLite holds
// it; anything else (a fraction, text that is no number, no value, a number out of range) reads
// as a folder, as it always did.
TEST_F(FSSyncDBStore, TheKindOfARecordReadsTheSameHoweverItIsStored)
{
    // The third argument, 1, stores the record as a file; each case then overwrites TYPE in place.
    const auto record = makeRecord("/bob", "My Files/a", 1);
    save("/bob", {record});
    // Each pair is an SQL literal written into TYPE and the kind it must read back as: whole
    // numbers in int range, given as number or as text, read as that number. A fraction,
    // non-numeric text, NULL, empty text and 4294967297 (above the int range) read as 0. The blob
    // literal reads as 1.
    const std::pair<const char*, int> cases[] = {{"1", 1},         {"'1'", 1},  {"0", 0},   {"7", 7},  {"-3", -3},
                                                 {"1.5", 0},       {"'one'", 0}, {"NULL", 0}, {"''", 0},
                                                 {"4294967297", 0}, {"x'31'", 1}};
    for (const auto& [stored, type] : cases) {
        RawDb(path()).exec(std::string("UPDATE OBJECT SET TYPE=") + stored + ";");
        const auto read = db->getFSSyncRecordById(record->id);
        ASSERT_TRUE(read) << stored;
        EXPECT_EQ(type, read->type) << stored;
        std::vector<FSSyncRecordPtr> children;
        // The bulk read of children must decode TYPE the same way as the look-up by id.
        ASSERT_TRUE(db->getLocalRecords(Ombrix::Sync::FSSyncDB::LocalScope::Children, "My Files", children));
        ASSERT_EQ(1u, children.size());
        EXPECT_EQ(type, children[0]->type) << stored;
    }
}

// A path that was deleted and then made again has a soft-deleted row and a live one: the
// look-ups answer with the live record, and with the deleted one only when it is all there is.
TEST_F(FSSyncDBStore, PathLookUpsPreferTheLiveRow)
{
    // `onlyDeleted` has just a deleted row; `deleted` shares its path with `live`, which is stored
    // next under a new id with version 2.
    const auto onlyDeleted = makeRecord("/bob", "My Files/old.txt", 1, 1, 1);
    const auto deleted = makeRecord("/bob", "My Files/again.txt", 1, 1, 1);
    save("/bob", {onlyDeleted, deleted});
    const auto live = makeRecord("/bob", "My Files/again.txt", 1, 2, 0);
    save("/bob", {live});

    const auto byServer = db->getFSSyncRecord(live->fullPath);
    ASSERT_TRUE(byServer);
    EXPECT_EQ(live->id, byServer->id);
    EXPECT_EQ(0, byServer->isDeleted);
    const auto byLocal = db->getFSSyncRecordFromLocalFullPath(live->localFullPath);
    ASSERT_TRUE(byLocal);
    EXPECT_EQ(live->id, byLocal->id);

    // With no live row for the path, the look-up still returns the deleted record instead of
    // nothing.
    const auto gone = db->getFSSyncRecord(onlyDeleted->fullPath);
    ASSERT_TRUE(gone);
    EXPECT_EQ(1, gone->isDeleted);
    ASSERT_TRUE(db->getFSSyncRecordFromLocalFullPath(onlyDeleted->localFullPath));
}

// The children of a folder are found by exact prefix: no character of its name is a wildcard.
TEST_F(FSSyncDBStore, AllChildrenMatchTheExactPrefixOnly)
{
    // The folder name holds `_` and `%`, both wildcards in SQL LIKE, so a LIKE-based prefix match
    // would pick up the near misses below.
    const std::vector<std::string> below = {"My Files/a_b%", "My Files/a_b%/x", "My Files/a_b%/y/z",
                                            "My Files/a_b%/y"};
    // Near misses: wildcard characters swapped, a different case, a longer sibling name, the name
    // nested deeper elsewhere, the bare prefix without `%`, and names that only start with the
    // folder's text.
    const std::vector<std::string> outside = {
        "My Files/aXb%/x",  "My Files/a_bX/x",  "My Files/A_B%/x", "My Files/a_b%2/x",
        "My Files/a_b%2",   "My Files/q/My Files/a_b%/x", "My Files/a_b",  "My Files/a_b%0",
        "My Files/a_b%.x"};
    std::vector<FSSyncRecordPtr> records;
    for (const auto& p : below)
        records.push_back(makeRecord("/bob", p));
    for (const auto& p : outside)
        records.push_back(makeRecord("/bob", p));
    // A soft-deleted child under the folder, which must not be returned.
    records.push_back(makeRecord("/bob", "My Files/a_b%/deleted", 1, 1, 1));
    save("/bob", records);

    // The result vector starts with one entry, to check that children are appended rather than
    // replacing it.
    std::vector<FSSyncRecordPtr> found = {makeRecord("/bob", "already/there")};
    db->getFSAllChildren("My Files/a_b%", found);
    // The four records at or below the folder plus the entry already there; the deleted child and
    // every near miss are left out.
    ASSERT_EQ(below.size() + 1, found.size());
    EXPECT_EQ("already/there", found[0]->localFullPath) << "the list is appended to";
    EXPECT_EQ("My Files/a_b%", found[1]->localFullPath) << "the folder's own record comes first";
    found.erase(found.begin());
    EXPECT_EQ(std::set<std::string>(below.begin(), below.end()), localPaths(found));

    std::vector<FSSyncRecordPtr> children;
    db->getFSChildren("My Files", children);
    // Every record except the soft-deleted one counts as a direct child of `My Files`.
    EXPECT_EQ(records.size() - 1, children.size()) << "every live record made by makeRecord has this parent";
}

TEST_F(FSSyncDBStore, DeleteDataStoreDropsOneFolderWithItsStatusSet)
{
    save("/bob", {makeRecord("/bob", "My Files/a"), makeRecord("/bob", "My Files/b")}, "bob-set");
    save("/SHARED/x", {makeRecord("/SHARED/x", "Shared with Me/x/c")}, "x-set");
    // Three live files across both folders before one folder is dropped.
    EXPECT_EQ(3, db->getTotalFSFiles());

    DataSyncStore store;
    ASSERT_TRUE(db->getDataStore("/bob", "me", store, false));
    ASSERT_TRUE(db->deleteDataStore("/bob", store));

    RawDb raw(path());
    // Only `/SHARED/x` remains, both among the records and among the status-set rows.
    EXPECT_EQ("/SHARED/x", raw.text("SELECT group_concat(DISTINCT SYNCFOLDER) FROM OBJECT;"));
    EXPECT_EQ("/SHARED/x", raw.text("SELECT group_concat(NAME) FROM SYNCFOLDERS;"));
    EXPECT_EQ(1, db->getTotalFSFiles());
}

// Records and status set of a folder go together or not at all: when the status-set row cannot
// be deleted, the records stay too (a folder without records but with its status set would be
// taken as up to date and never fetched again). Both ways of dropping a folder.
TEST_F(FSSyncDBStore, FolderDropThatFailsHalfwayKeepsEverything)
{
    // Both ways of dropping a folder: deleting it directly, and passing a folder list that no
    // longer names it.
    const std::vector<std::string> ways = {"deleteDataStore", "updateSyncFolderList"};
    for (const std::string& way : ways) {
        SCOPED_TRACE(way);
        const std::string folder = "/SHARED/" + way;
        save(folder, {makeRecord(folder, "Shared with Me/" + way + "/a"), makeRecord(folder, "Shared with Me/" + way + "/b")},
             "set-1");
        // The trigger refuses any delete from SYNCFOLDERS, so the drop fails after its records
        // could already have been removed.
        RawDb(path()).exec("CREATE TRIGGER refuse BEFORE DELETE ON SYNCFOLDERS BEGIN SELECT RAISE(ABORT, 'no'); END;");
        const long long before = db->getTotalFSFiles();

        if (way == "deleteDataStore") {
            DataSyncStore store;
            EXPECT_FALSE(db->deleteDataStore(folder, store));
        } else {
            // The new folder list holds only `/other`, which tells the store to drop the test's
            // folder.
            RecordMap other = makeRecordMap();
            (*other)["name"] = "/other";
            Ombrix::Sync::FSSyncDB::FolderList toSync;
            EXPECT_FALSE(db->updateSyncFolderList({other}, toSync));
        }

        RawDb raw(path());
        EXPECT_EQ(2, raw.count("SELECT COUNT(*) FROM OBJECT WHERE SYNCFOLDER='" + folder + "'"));
        EXPECT_EQ(1, raw.count("SELECT COUNT(*) FROM SYNCFOLDERS WHERE NAME='" + folder + "'"));
        // Totals must not change either, so the counts kept in memory stay in step with the
        // rolled-back rows.
        EXPECT_EQ(before, db->getTotalFSFiles());
        raw.exec("DROP TRIGGER refuse;");
        DataSyncStore store;
        // With the trigger gone, the folder is dropped so the next pass starts from a clean
        // database.
        ASSERT_TRUE(db->deleteDataStore(folder, store));
    }
}

// Saves of different folders from several threads, with readers in between, never share a
// transaction: each save stands or falls alone.
TEST_F(FSSyncDBStore, ConcurrentSavesAndReadsStaySeparate)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Each thread saves and reloads only its own folder, so every round's result can be
        // checked exactly.
        threads.emplace_back([this, t, &failures] {
            const std::string folder = "/folder" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                DataSyncStore store;
                store.statusSet = DataSyncStatusSet(std::to_string(round));
                // One new record per round, under a path that differs for each thread and round.
                store.addNewRecord(makeRecord(folder, "My Files/" + folder + "/" + std::to_string(round)));
                int count = 0;
                if (!db->saveDataStore(folder, store, count) || count != 1)
                    ++failures;
                DataSyncStore loaded;
                // After round r the folder must hold r + 1 records; a save mixed into another
                // thread's transaction would break this count.
                if (!db->getDataStore(folder, "me", loaded, false) ||
                    loaded.records.size() != static_cast<std::size_t>(round + 1))
                    ++failures;
                // An activity write by each thread puts writes of another table between the saves.
                db->activityAdd(std::make_shared<Ombrix::Sync::FSActivity>(2, 1, "m", folder, "w"));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    // Every one of the 4 × 20 saves left exactly one row and one live file.
    EXPECT_EQ(kThreads * kRounds, objectRows());
    EXPECT_EQ(kThreads * kRounds, db->getTotalFSFiles());
}

// The totals a save leaves are those a count of the whole table gives, whatever the save changed.
TEST_F(FSSyncDBStore, TotalsFollowEverySaveAsACountOfTheTableWould)
{
    const auto a = makeRecord("/bob", "My Files/a.txt", 1, 10);
    const auto b = makeRecord("/bob", "My Files/b.txt", 1, 20);
    // Type 0 makes this record a folder, which adds neither to the file count nor to the size.
    const auto folder = makeRecord("/bob", "My Files/f", 0, 4096);
    // The `SKIP` flag keeps this file out of the totals.
    const auto skipped = makeRecord("/bob", "My Files/s.txt", 1, 40, 0, "SKIP");
    const auto bornDeleted = makeRecord("/bob", "My Files/d.txt", 1, 80, 1);
    const auto other = makeRecord("/SHARED/x", "Shared with Me/x/c.txt", 1, 160);
    // Copies a stored record and changes the copy, so each step saves a rewrite of a known id.
    const auto with = [](const FSSyncRecordPtr& r, const std::function<void(FSSyncRecord&)>& change) {
        auto copy = std::make_shared<FSSyncRecord>(*r);
        change(*copy);
        return copy;
    };
    struct Step {
        const char* what;
        std::string folder;
        std::vector<FSSyncRecordPtr> records;
        Poco::Int64 files;
        Poco::Int64 size;
    };
    // Traced totals: a 10 and b 20 give 2 files, 30. `other` adds 160 (3, 190). Resizing a to 15
    // gives 195. Deleting b gives 2, 175, and reviving it 3, 195. Skipping a (minus 15) and
    // unskipping s (plus 40) gives 3, 220. b as a folder gives 2, 200. Reviving d (80) gives 3,
    // 280.
    const std::vector<Step> steps = {
        {"new rows of every kind", "/bob", {a, b, folder, skipped, bornDeleted}, 2, 30},
        {"another folder's", "/SHARED/x", {other}, 3, 190},
        {"a size changed", "/bob", {with(a, [](FSSyncRecord& r) { r.size = 15; })}, 3, 195},
        {"a file deleted", "/bob", {with(b, [](FSSyncRecord& r) { r.isDeleted = 1; })}, 2, 175},
        {"a deleted file back", "/bob", {with(b, [](FSSyncRecord& r) { r.isDeleted = 0; })}, 3, 195},
        {"skipped and unskipped", "/bob",
         {with(a, [](FSSyncRecord& r) { r.flags = "SKIP"; }), with(skipped, [](FSSyncRecord& r) { r.flags = ""; })},
         3, 220},
        {"a file that became a folder", "/bob", {with(b, [](FSSyncRecord& r) { r.type = 0; })}, 2, 200},
        {"a deleted-born file live", "/bob", {with(bornDeleted, [](FSSyncRecord& r) { r.isDeleted = 0; })}, 3, 280},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        save(step.folder, step.records, step.what);
        EXPECT_EQ(step.files, db->getTotalFSFiles());
        EXPECT_EQ(step.size, db->getTotalFSSize());
        // A full recount must agree with the totals each save kept up to date.
        db->updateStats();
        EXPECT_EQ(step.files, db->getTotalFSFiles()) << "counted again";
        EXPECT_EQ(step.size, db->getTotalFSSize()) << "counted again";
    }
}
