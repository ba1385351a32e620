/*
 * Checks the entry table of the offline database: building FOOfflineEntry, storing, reading,
 * updating and deleting single entries, listing a folder's children, the cached listing that fills
 * a path map and a parent-to-names multimap, and deleting everything beneath a folder. Results are
 * read back through the database's own calls or straight from the file with RawDb. Failures are
 * provoked either with a trigger that aborts deletes or with a read left open on the connection.
 * Each failing call is expected to log one line that starts with its own name.
 */
#include "OfflineDbTestSupport.h"

#include <algorithm>

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineDB;
using Ombrix::Sync::FOOfflineEntry;
using Ombrix::Sync::FOOfflineEntryPtr;

namespace {

class FOOfflineEntries : public OfflineDbFixture {
protected:
    // Reads FULLPATH straight from the file sorted by path, so the expected lists in the delete
    // cases are written in byte order.
    std::vector<std::string> storedPaths()
    {
        std::vector<std::string> out;
        for (const auto& row : RawDb(path()).rows("SELECT FULLPATH FROM OBJECT ORDER BY FULLPATH;"))
            out.push_back(row[0]);
        return out;
    }
};

// Compares every field but the id, so it suits both entries read back from the database and plain
// copies.
void expectSame(const FOOfflineEntry& want, const FOOfflineEntryPtr& got)
{
    ASSERT_TRUE(got);
    EXPECT_EQ(want.fullPath, got->fullPath);
    EXPECT_EQ(want.type, got->type);
    EXPECT_EQ(want.name, got->name);
    EXPECT_EQ(want.parent, got->parent);
    EXPECT_EQ(want.size, got->size);
    EXPECT_EQ(want.modified, got->modified);
    EXPECT_EQ(want.localLinkPath, got->localLinkPath);
    EXPECT_EQ(want.fileCRC, got->fileCRC);
    EXPECT_EQ(want.fileMod, got->fileMod);
}

} // namespace

TEST(FOOfflineEntry, Constructors)
{
    const FOOfflineEntry empty;
    EXPECT_EQ(-1, empty.type);
    EXPECT_EQ(0, empty.size);
    EXPECT_EQ(0, empty.modified);
    EXPECT_EQ("", empty.fullPath + empty.name + empty.parent + empty.localLinkPath + empty.fileCRC + empty.fileMod);

    // The arguments are full path, type, name, parent, size, modified, link path, CRC and
    // modification text. The size beyond 32 bits and the negative modified value check that
    // neither is narrowed.
    const FOOfflineEntry full("/j/a.txt", 1, "a.txt", "/j", 9000000000LL, -5, "/j", "crc", "2024-01-01 00:00:00");
    const FOOfflineEntry copy = full;
    expectSame(full, std::make_shared<FOOfflineEntry>(copy));
    EXPECT_EQ(9000000000LL, copy.size);
    EXPECT_EQ("2024-01-01 00:00:00", copy.fileMod);
}

TEST_F(FOOfflineEntries, EntriesRoundTripAndUpdateOnlyWhatIsStored)
{
    // Quotes in the path and name, a five-billion-byte size and a modified value near 1.4e17 must
    // all come back unchanged.
    const FOOfflineEntry file("/home/u/it's/a \"b\".txt", 1, "a \"b\".txt", "/home/u/it's", 5000000000LL,
                              139000000000000000LL, "/home/u/it's", "c0ffee", "2024-02-03 04:05:06");
    ASSERT_TRUE(db->FOAddRecord(file));
    expectSame(file, db->getFORecord(file.fullPath));

    // A second add of the same path is refused and logged; the stored entry is unchanged.
    {
        LogCapture log;
        FOOfflineEntry again = file;
        again.size = 1;
        EXPECT_FALSE(db->FOAddRecord(again));
        ASSERT_EQ(1u, log.errors().size());
        // rfind at position 0 matches only at the start, so this checks that the line begins with
        // the prefix.
        EXPECT_EQ(0u, log.errors()[0].rfind("Exception in FOAddRecord ", 0));
    }
    expectSame(file, db->getFORecord(file.fullPath));

    // Every field except the key changes, including emptied texts and the type set to 0, so the
    // update has to write all of them.
    FOOfflineEntry changed = file;
    changed.size = 7;
    changed.modified = 1;
    changed.fileCRC = "";
    changed.fileMod = "";
    changed.type = 0;
    EXPECT_TRUE(db->FOUpdateRecord(changed));
    expectSame(changed, db->getFORecord(file.fullPath));

    // An update of a path that is not stored reports false and inserts nothing, as the count of
    // one below shows.
    EXPECT_FALSE(db->FOUpdateRecord(makeEntry("/home/u/missing")));
    EXPECT_FALSE(db->getFORecord("/home/u/missing"));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM OBJECT"));

    // An unset type survives the round trip.
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/home/u/unset", -1)));
    EXPECT_EQ(-1, db->getFORecord("/home/u/unset")->type);

    EXPECT_TRUE(db->FODeleteRecord(changed));
    EXPECT_FALSE(db->getFORecord(file.fullPath));
    EXPECT_TRUE(db->FODeleteRecord(changed));   // nothing left to delete is no failure
}

TEST_F(FOOfflineEntries, ChildrenAndTheCachedListing)
{
    // "/j/a/x" is a grandchild and "/k/a" has another parent, so only three of the five are
    // children of "/j".
    for (const char* p : {"/j/a", "/j/b", "/j/a/x", "/j/ab", "/k/a"})
        ASSERT_TRUE(db->FOAddRecord(makeEntry(p)));
    FOOfflineDB::EntryList children;
    db->getFOChildren("/j", children);
    ASSERT_EQ(3u, children.size());
    // The expected order is the order of adding, not sorted order, in which "/j/ab" would come
    // before "/j/b".
    EXPECT_EQ("/j/a", children[0]->fullPath);
    EXPECT_EQ("/j/b", children[1]->fullPath);
    EXPECT_EQ("/j/ab", children[2]->fullPath);
    children.clear();
    db->getFOChildren("/j/", children);   // exact parent text only
    EXPECT_TRUE(children.empty());

    // Neither container is emptied first; a key already in the map keeps its entry.
    FOOfflineDB::EntryMap entries;
    FOOfflineDB::ChildNames names;
    const auto mine = std::make_shared<FOOfflineEntry>(makeEntry("/j/a", 0, 99));
    entries["/j/a"] = mine;
    names.emplace("/x", "y");
    db->getFOCachedFullPathList(entries, names);
    // Four new paths join the seeded one, giving five keys. The multimap gets one pair per entry
    // on top of the seeded pair, six in all.
    EXPECT_EQ(5u, entries.size());
    EXPECT_EQ(mine, entries["/j/a"]);
    expectSame(makeEntry("/j/a/x"), entries["/j/a/x"]);
    EXPECT_EQ(6u, names.size());
    const auto range = names.equal_range("/j");
    std::vector<std::string> under;
    for (auto it = range.first; it != range.second; ++it)
        under.push_back(it->second);
    // Sorting makes the check independent of the order among equal keys.
    std::sort(under.begin(), under.end());
    EXPECT_EQ((std::vector<std::string>{"a", "ab", "b"}), under);
}

// Everything beneath a folder goes, matched by whole path components; the folder's own entry and
// siblings that merely share the text stay, and no character of the folder is a wildcard.
TEST_F(FOOfflineEntries, DeleteChildrenMatchesWholeComponents)
{
    struct Case {
        const char* name;
        const char* folder;
        std::vector<std::string> entries;
        std::vector<std::string> kept;
    };
    // The quote case shows the folder text reaches SQL intact. The multibyte case shows a two-byte
    // character matches neither a doubled one nor a plain "e".
    const Case cases[] = {
        {"sibling prefixes", "/j/a",
         {"/j/a", "/j/a/f", "/j/a/b/f", "/j/ab/f", "/k/j/a/f", "/j/a0/f", "/j/a.b/f"},
         {"/j/a", "/j/a.b/f", "/j/a0/f", "/j/ab/f", "/k/j/a/f"}},
        {"trailing slash", "/j/a/", {"/j/a/f", "/j/a/b/f", "/j/ab/f"}, {"/j/ab/f"}},
        {"percent", "/j/100%", {"/j/100%/f", "/j/100%x/f", "/j/100abc/f", "/j/100%/d/f"}, {"/j/100%x/f", "/j/100abc/f"}},
        {"underscore", "/j/a_b", {"/j/a_b/f", "/j/axb/f", "/j/a_bc/f"}, {"/j/a_bc/f", "/j/axb/f"}},
        {"quote", "/j/it's", {"/j/it's/f", "/j/it'ss/f", "/j/its/f"}, {"/j/it'ss/f", "/j/its/f"}},
        {"multibyte", "/j/\xc3\xa9", {"/j/\xc3\xa9/f", "/j/\xc3\xa9\xc3\xa9/f", "/j/e/f"},
         {"/j/e/f", "/j/\xc3\xa9\xc3\xa9/f"}},
        {"root", "/", {"/a", "/a/f", "/b/c/f"}, {"/a"}},
        {"empty folder deletes nothing", "", {"/j/f", "/k/f"}, {"/j/f", "/k/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawDb(path()).exec("DELETE FROM OBJECT;");
        for (const auto& p : c.entries)
            ASSERT_TRUE(db->FOAddRecord(makeEntry(p)));
        db->FODeleteChildren(c.folder);
        EXPECT_EQ(c.kept, storedPaths());
    }
}

// The job run deletes folder by folder: a small delete must not rewrite the whole file, a large
// one compacts it, and a refused compaction never undoes the delete.
TEST_F(FOOfflineEntries, DeleteChildrenCompactsOnlyAfterLargeDeletes)
{
    // The rows are inserted straight into the file, bypassing FOAddRecord, inside one transaction
    // so they commit at once.
    auto fill = [&](const std::string& folder, int n) {
        RawDb raw(path());
        raw.exec("BEGIN;");
        for (int i = 0; i < n; ++i)
            raw.exec("INSERT INTO OBJECT (FULLPATH, TYPE, NAME, PARENT, SIZE, MODIFIED, LOCALLINKPATH, FILECRC, FILEMOD) "
                     "VALUES ('" + folder + "/f" + std::to_string(i) + "', 1, 'f', '" + folder + "', 1, 0, '/j', '', '');");
        raw.exec("COMMIT;");
    };
    // One folder holds one row fewer than kVacuumAfterRows and the other exactly that many, so the
    // two deletes fall on either side of the threshold.
    fill("/j/small", FOOfflineDB::kVacuumAfterRows - 1);
    fill("/j/large", FOOfflineDB::kVacuumAfterRows);
    // The unfinished read keeps a statement active on the connection, which makes any compaction
    // fail and log "vacuumAll : ". The log therefore shows whether a compaction was tried.
    auto reading = db->db().query("SELECT FULLPATH FROM OBJECT;");
    ASSERT_TRUE(reading.next());
    LogCapture log;
    db->FODeleteChildren("/j/small");
    EXPECT_TRUE(log.errors().empty());   // no compaction was tried
    db->FODeleteChildren("/j/large");
    ASSERT_EQ(1u, log.errors().size());
    EXPECT_EQ(0u, log.errors()[0].rfind("vacuumAll : ", 0));
    // Replacing the cursor ends the pending read before the count.
    reading = db->db().query("SELECT 1;");
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM OBJECT"));
}

TEST_F(FOOfflineEntries, FailedDeleteIsLogged)
{
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/a/f")));
    // The trigger aborts every delete on OBJECT, so both delete calls below fail.
    RawDb(path()).exec("CREATE TRIGGER keep BEFORE DELETE ON OBJECT BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    LogCapture log;
    db->FODeleteChildren("/j/a");
    EXPECT_FALSE(db->FODeleteRecord(makeEntry("/j/a/f")));
    ASSERT_EQ(2u, log.errors().size());
    // FODeleteChildren returns nothing, so its failure shows only in the log. FODeleteRecord also
    // reports false.
    EXPECT_EQ(0u, log.errors()[0].rfind("Exception in FODeleteChildren ", 0));
    EXPECT_EQ(0u, log.errors()[1].rfind("Exception in WS::FODeleteRecord ", 0));
    EXPECT_TRUE(db->getFORecord("/j/a/f"));
}

TEST(FOOfflineEntriesClosed, ClosedDatabaseAnswersWithFailureValues)
{
    // The database is never opened, so each call must fail or leave its outputs empty. The void
    // calls are made to show that they return.
    FOOfflineDB db;
    EXPECT_FALSE(db.FOAddRecord(makeEntry("/j/a")));
    EXPECT_FALSE(db.FOUpdateRecord(makeEntry("/j/a")));
    EXPECT_FALSE(db.FODeleteRecord(makeEntry("/j/a")));
    EXPECT_FALSE(db.getFORecord("/j/a"));
    FOOfflineDB::EntryList children;
    db.getFOChildren("/j", children);
    FOOfflineDB::EntryMap entries;
    FOOfflineDB::ChildNames names;
    db.getFOCachedFullPathList(entries, names);
    EXPECT_TRUE(children.empty() && entries.empty() && names.empty());
    db.FODeleteChildren("/j");
    std::vector<Ombrix::Sync::FSActivityPtr> list;
    EXPECT_FALSE(db.activityAdd(std::make_shared<Ombrix::Sync::FSActivity>(2, 1, "m", "p", "w")));
    EXPECT_FALSE(db.activityCollectionGet(list, "/", -1));
}
