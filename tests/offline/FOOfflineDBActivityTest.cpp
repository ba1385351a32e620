/*
 * Exercises the activity log of the offline database through its public calls, checking results
 * both through the listing call and by reading the file directly with RawDb. The fixture's helpers
 * date every row a given number of seconds after a common base, so newest-first order follows the
 * seconds passed in. The trimming test fills the table through TestSupport in batches, then makes
 * one add that crosses the bound. The last test checks relativePath, which the listing uses to cut
 * the base from each stored path.
 */
#include "OfflineDbTestSupport.h"

#include "ActivityRows.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

using namespace OfflineTest;
using Ombrix::Sync::FSActivity;
using Ombrix::Sync::FSActivityPtr;
using Ombrix::Sync::relativePath;

using TestSupport::activityDate;

namespace {

class FOOfflineActivity : public OfflineDbFixture {
protected:
    void insertRows(int n, int type, int firstSecond = 0)
    {
        TestSupport::insertActivityRows(path(), n, type, firstSecond);
    }
    // The date is set after construction and before activityAdd, so the stored DATE is
    // activityTime(secondsAfterBase). A failed add only records a test failure, and the entry is
    // still returned.
    FSActivityPtr add(int type, int secondsAfterBase, const std::string& fullPath = "/home/u/Sync/p")
    {
        auto a = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, type, "m", fullPath, "who");
        a->date = TestSupport::activityTime(secondsAfterBase);
        EXPECT_TRUE(db->activityAdd(a));
        return a;
    }
    std::vector<FSActivityPtr> list(int mode, const std::string& base = "/home/u/Sync")
    {
        std::vector<FSActivityPtr> out;
        EXPECT_TRUE(db->activityCollectionGet(out, base, mode));
        return out;
    }
};

} // namespace

TEST_F(FOOfflineActivity, AddStoresEveryFieldAndSetsTheId)
{
    auto a = std::make_shared<FSActivity>(2, FSActivity::DOWNLOAD, "Downloaded it's \"x\"", "/home/u/Sync/docs/a.txt",
                                          "laptop");
    a->date = Poco::DateTime(2024, 5, 6, 7, 8, 9);
    ASSERT_TRUE(db->activityAdd(a));
    EXPECT_GT(a->id, 0);
    // The raw row shows the date stored as "YYYY-MM-DD HH:MM:SS" text, DOWNLOAD stored as 1, and
    // the quotes in the message kept as they are.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"2024-05-06 07:08:09", "2", "1", "Downloaded it's \"x\"", "/home/u/Sync/docs/a.txt", "laptop"}}),
              RawDb(path()).rows("SELECT DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY FROM ACTIVITY WHERE ITEMID=" +
                                 std::to_string(a->id)));
    const auto second = add(FSActivity::UPLOAD, 1);
    // Ids are handed out one after another, so the next add gets the next number.
    EXPECT_EQ(a->id + 1, second->id);

    // Listed back with the path relative to the base, the date as stored.
    const auto listed = list(-1);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(a->id, listed[0]->id);
    EXPECT_EQ("docs/a.txt", listed[0]->fullPath);
    EXPECT_EQ("Downloaded it's \"x\"", listed[0]->message);
    EXPECT_EQ("laptop", listed[0]->friendly);
    EXPECT_EQ(Poco::DateTime(2024, 5, 6, 7, 8, 9), listed[0]->date);
    // A path outside the base stays whole.
    add(FSActivity::DELETE, 2, "/tmp/x");
    // Only that row is a DELETE, so it is the single entry listed.
    EXPECT_EQ("/tmp/x", list(FSActivity::DELETE)[0]->fullPath);
}

// Past 2000 rows the oldest 1000 go, whatever their type: the job log keeps no row forever.
TEST_F(FOOfflineActivity, TrimmingBoundsTheWholeTable)
{
    struct Case {
        const char* name;
        int existing;   // rows before the add, one second apart, every third an error
        int sharedFrom; // rows [sharedFrom, sharedTo] share one date (-1: none)
        int sharedTo;
        long long expected;
    };
    const Case cases[] = {
        {"2000 after the add: no trim", 1999, -1, -1, 2000},
        {"2001 after the add: the 1000 oldest go", 2000, -1, -1, 1001},
        {"rows sharing the boundary's date stay", 2000, 998, 1003, 1003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawDb(path()).exec("DELETE FROM ACTIVITY;");
        // Rows go in batches of 500 starting at second i, and the type alternates per batch:
        // seconds 0-499 are ERROR rows, 500-999 DOWNLOAD rows, and so on.
        for (int i = 0; i < c.existing; i += 500) {
            const int n = std::min(500, c.existing - i);
            insertRows(n, (i / 500) % 2 == 0 ? FSActivity::ERROR : FSActivity::DOWNLOAD, i);
        }
        // Giving seconds sharedFrom..sharedTo one date puts the trim boundary, second 1000, inside
        // a run of equal dates. With 998..1003, only seconds 0..997 are older, so 2001 - 998 =
        // 1003 rows remain.
        if (c.sharedFrom >= 0)
            RawDb(path()).exec("UPDATE ACTIVITY SET DATE='" + activityDate(c.sharedFrom) + "' WHERE DATE BETWEEN '" +
                               activityDate(c.sharedFrom) + "' AND '" + activityDate(c.sharedTo) + "';");
        // Ten million seconds after the base keeps the new row newer than every filled row, so it
        // must survive every trim.
        const auto newest = add(FSActivity::UPLOAD, 10000000);
        EXPECT_EQ(c.expected, count("SELECT COUNT(*) FROM ACTIVITY"));
        EXPECT_EQ(1, count("SELECT COUNT(*) FROM ACTIVITY WHERE ITEMID=" + std::to_string(newest->id)));
        if (c.expected < c.existing) {
            const int boundary = c.sharedFrom < 0 ? 1000 : c.sharedFrom;
            EXPECT_EQ(0, count("SELECT COUNT(*) FROM ACTIVITY WHERE DATE < '" + activityDate(boundary) + "'"));
            // Errors went with the rest.
            EXPECT_EQ(0, count("SELECT COUNT(*) FROM ACTIVITY WHERE TYPE=5 AND DATE < '" + activityDate(500) + "'"));
        }
    }
}

TEST_F(FOOfflineActivity, ListingModesSelectByTypeNewestFirstAtMost500)
{
    int second = 0;
    // Types 1 to 7 get one row each, one second apart, so a higher type is also a newer row.
    for (int type = 1; type <= 7; ++type)
        add(type, second++);
    auto types = [](const std::vector<FSActivityPtr>& l) {
        std::vector<int> out;
        for (const auto& a : l)
            out.push_back(a->type);
        return out;
    };
    // Mode -1 lists types 7, 4, 3, 2 and 1, mode -2 lists types 6 and 5, a positive mode lists
    // just that type, and an unknown type lists nothing.
    EXPECT_EQ((std::vector<int>{7, 4, 3, 2, 1}), types(list(-1)));
    EXPECT_EQ((std::vector<int>{6, 5}), types(list(-2)));
    EXPECT_EQ((std::vector<int>{4}), types(list(FSActivity::DELETE)));
    EXPECT_TRUE(list(42).empty());

    // The list is appended to, never emptied.
    std::vector<FSActivityPtr> both;
    EXPECT_TRUE(db->activityCollectionGet(both, "", -1));
    EXPECT_TRUE(db->activityCollectionGet(both, "", -2));
    EXPECT_EQ(7u, both.size());
    EXPECT_EQ("/home/u/Sync/p", both[0]->fullPath);   // no base: paths whole

    // This adds 600 UPLOAD rows at seconds 100..699. The cap keeps the 500 newest, 699 down to
    // 200, and leaves out the single older UPLOAD row added above.
    insertRows(600, FSActivity::UPLOAD, 100);
    const auto capped = list(FSActivity::UPLOAD);
    ASSERT_EQ(500u, capped.size());
    EXPECT_EQ(TestSupport::activityTime(699), capped.front()->date);
    EXPECT_EQ(TestSupport::activityTime(200), capped.back()->date);
}

TEST_F(FOOfflineActivity, WithoutTheTableNothingIsStored)
{
    RawDb(path()).exec("DROP TABLE ACTIVITY;");
    LogCapture log;
    auto a = std::make_shared<FSActivity>(2, 1, "m", "/p", "w");
    EXPECT_FALSE(db->activityAdd(a));
    EXPECT_EQ(0, a->id);
    EXPECT_FALSE(db->activityAdd(nullptr));
    std::vector<FSActivityPtr> out;
    EXPECT_FALSE(db->activityCollectionGet(out, "/", -1));
    // The three failing calls leave exactly one error line.
    EXPECT_EQ(1u, log.errors().size());
}

TEST(RelativePath, OnlyALeadingBaseFollowedByASeparatorIsCut)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // A base is cut only when it is followed by a separator or the end of the path, and only one
    // separator goes with it, so "//a" leaves "/a". A trailing separator on the base is accepted.
    // An empty base, a relative path, or a path that merely shares the base's text comes back
    // unchanged.
    const Case cases[] = {
        {"/home/u/Sync", "/home/u/Sync/a/b.txt", "a/b.txt"},
        {"/home/u/Sync", "/home/u/Sync", ""},
        {"/home/u/Sync", "/home/u/Sync/", ""},
        {"/home/u/Sync/", "/home/u/Sync/a", "a"},
        {"/home/u/Sync", "/home/u/Syncthing/a", "/home/u/Syncthing/a"},
        {"/home/u/Sync", "/data/home/u/Sync/x", "/data/home/u/Sync/x"},
        {"/home/u/Sync", "/srv/other.txt", "/srv/other.txt"},
        {"/home/u/Sync", "/home/u", "/home/u"},
        {"/home/u/Sync", "", ""},
        {"", "/home/u/Sync/a", "/home/u/Sync/a"},
        {"/", "/a/b", "a/b"},
        {"/", "/", ""},
        {"/home/u/Sync", "/home/u/Sync//a", "/a"},
        {"/home/u/Sync", "relative/a", "relative/a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, relativePath(c.base, c.path)) << c.base << " | " << c.path;
}
