#include "DbTestSupport.h"

#include "ActivityRows.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <set>

using namespace DbTest;
using Ombrix::Sync::FSActivity;
using Ombrix::Sync::FSActivityPtr;

using TestSupport::activityDate;

namespace {

class FSActivityLog : public DbFixture {
protected:
    void insertRows(int n, int type, int firstSecond = 0)
    {
        TestSupport::insertActivityRows(path(), n, type, firstSecond);
    }
    FSActivityPtr add(int type, int secondsAfterBase, const std::string& message = "m")
    {
        auto a = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, type, message, "My Files/p", "who");
        a->date = TestSupport::activityTime(secondsAfterBase);
        EXPECT_TRUE(db->activityAdd(a));
        return a;
    }
    long long rows(const std::string& where)
    {
        return RawDb(path()).count("SELECT COUNT(*) FROM ACTIVITY WHERE " + where);
    }
    std::vector<FSActivityPtr> list(int mode)
    {
        std::vector<FSActivityPtr> out;
        EXPECT_TRUE(db->activityCollectionGet(out, mode));
        return out;
    }
};

} // namespace

TEST(FSActivity, ConstructorsStampOrParseTheDate)
{
    const Poco::DateTime before;
    const FSActivity fresh(2, FSActivity::UPLOAD, "msg", "path", "who");
    EXPECT_EQ(0, fresh.id);
    EXPECT_EQ(FSActivity::LEVEL_NORMAL, fresh.level);
    EXPECT_EQ(FSActivity::UPLOAD, fresh.type);
    EXPECT_LE(Poco::Timespan(fresh.date - before).totalSeconds(), 5);

    const FSActivity stored(12, 2, 7, "msg", "path", "2023-05-06 07:08:09", "who");
    EXPECT_EQ(12, stored.id);
    EXPECT_EQ(FSActivity::SKIP, stored.type);
    EXPECT_EQ("2023-05-06 07:08:09", Poco::DateTimeFormatter::format(stored.date, Poco::DateTimeFormat::SORTABLE_FORMAT));

    LogCapture log;
    const FSActivity damaged(13, 2, 1, "msg", "path", "yesterday", "who");
    EXPECT_EQ(1970, damaged.date.year());
    EXPECT_TRUE(log.contains("unreadable date"));
}

TEST_F(FSActivityLog, AddStoresEveryFieldAndSetsTheId)
{
    const std::string odd = "it's 100% \"done\" %s; -- é";
    auto a = std::make_shared<FSActivity>(2, FSActivity::CONFLICT, "msg " + odd, "My Files/" + odd, "who " + odd);
    ASSERT_TRUE(db->activityAdd(a));
    EXPECT_GT(a->id, 0);

    std::vector<FSActivityPtr> got = {std::make_shared<FSActivity>()};
    ASSERT_TRUE(db->activityCollectionGet(got, FSActivity::CONFLICT));
    ASSERT_EQ(2u, got.size()) << "the list is appended to";
    const FSActivity& back = *got[1];
    EXPECT_EQ(a->id, back.id);
    EXPECT_EQ(FSActivity::LEVEL_NORMAL, back.level);
    EXPECT_EQ(FSActivity::CONFLICT, back.type);
    EXPECT_EQ("msg " + odd, back.message);
    EXPECT_EQ("My Files/" + odd, back.fullPath);
    EXPECT_EQ("who " + odd, back.friendly);
    EXPECT_EQ(Poco::DateTimeFormatter::format(a->date, Poco::DateTimeFormat::SORTABLE_FORMAT),
              Poco::DateTimeFormatter::format(back.date, Poco::DateTimeFormat::SORTABLE_FORMAT));
}

// Rows added while the log is held appear only when the last hold goes, all of them, in the
// order they were added (their ids follow it), each with its own date.
TEST_F(FSActivityLog, HeldRowsAreWrittenInTheirOrderWhenTheLastHoldGoes)
{
    add(FSActivity::UPLOAD, 0, "before");
    db->holdActivities();
    db->holdActivities();
    std::vector<FSActivityPtr> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(add(FSActivity::DOWNLOAD, 10 + i, "held " + std::to_string(i)));
    EXPECT_EQ(0, rows("TYPE=" + std::to_string(FSActivity::DOWNLOAD)));
    EXPECT_TRUE(db->releaseActivities());
    EXPECT_EQ(0, rows("TYPE=" + std::to_string(FSActivity::DOWNLOAD))) << "one hold is still on";
    EXPECT_TRUE(db->releaseActivities());

    EXPECT_EQ(3, rows("TYPE=" + std::to_string(FSActivity::DOWNLOAD)));
    EXPECT_LT(held[0]->id, held[1]->id);
    EXPECT_LT(held[1]->id, held[2]->id);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1, rows("ITEMID=" + std::to_string(held[i]->id) + " AND MESSAGE='held " + std::to_string(i) +
                          "' AND DATE='" + activityDate(10 + i) + "'"));
    }
    // Released, the log writes at once again; a release without a hold changes nothing.
    EXPECT_TRUE(db->releaseActivities());
    add(FSActivity::UPLOAD, 20, "after");
    EXPECT_EQ(2, rows("TYPE=" + std::to_string(FSActivity::UPLOAD)));
}

// A delete while rows are held removes those added before it, as it would without the hold; the
// ones added after it stay.
TEST_F(FSActivityLog, ADeleteWhileHeldAppliesToTheRowsAddedBeforeIt)
{
    db->holdActivities();
    add(FSActivity::ERROR, 0, "old error");
    add(FSActivity::DOWNLOAD, 1, "downloaded");
    EXPECT_TRUE(db->activityDeleteAllErrors(FSActivity::ERROR));
    add(FSActivity::ERROR, 2, "new error");
    EXPECT_TRUE(db->releaseActivities());
    EXPECT_EQ(0, rows("MESSAGE='old error'"));
    EXPECT_EQ(1, rows("MESSAGE='downloaded'"));
    EXPECT_EQ(1, rows("MESSAGE='new error'"));

    db->holdActivities();
    add(FSActivity::DOWNLOAD, 3, "gone with the reset");
    EXPECT_TRUE(db->resetSyncData(true));
    EXPECT_TRUE(db->releaseActivities());
    EXPECT_EQ(0, rows("1"));
}

// Non-error entries are trimmed to about 1000 once they pass 2000; error entries never are and
// do not count.
TEST_F(FSActivityLog, TrimmingBounds)
{
    struct Case {
        const char* name;
        int existing;        // non-error rows, one second apart
        int errorRows;       // older error rows of each error type
        int sharedFrom;      // rows existing[sharedFrom..sharedTo] share one date (-1: none)
        int sharedTo;
        long long expectedNonError;
    };
    const Case cases[] = {
        {"2000 after the add: no trim", 1999, 0, -1, -1, 2000},
        {"2001 after the add: trimmed to 1001", 2000, 0, -1, -1, 1001},
        {"error rows neither count nor go", 1999, 300, -1, -1, 2000},
        {"error rows stay through a trim", 2000, 300, -1, -1, 1001},
        // The 1001st oldest shares its second with rows 998..1003: those before it stay too.
        {"same second as the boundary stays", 2000, 0, 998, 1003, 1003},
        // The 1600 oldest share one second: none is older than the boundary, so the oldest 1000
        // go in the order they were added instead of the log growing on.
        {"1001 oldest in one second: the first 1000 added go", 2000, 0, 0, 1599, 1001},
        {"the same past a crowd of error rows", 2000, 300, 0, 1599, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawDb(path()).exec("DELETE FROM ACTIVITY;");
        for (int type : {3, 5, 6, 7})
            insertRows(c.errorRows, type, -100000);
        insertRows(c.existing, FSActivity::DOWNLOAD);
        if (c.sharedFrom >= 0)
            RawDb(path()).exec("UPDATE ACTIVITY SET DATE='" + activityDate(c.sharedFrom) + "' WHERE DATE BETWEEN '" +
                               activityDate(c.sharedFrom) + "' AND '" + activityDate(c.sharedTo) + "';");
        const auto newest = add(FSActivity::UPLOAD, 10000000);

        EXPECT_EQ(c.expectedNonError, rows("TYPE NOT IN (3,5,6,7)"));
        EXPECT_EQ(4LL * c.errorRows, rows("TYPE IN (3,5,6,7)"));
        EXPECT_EQ(1, rows("ITEMID=" + std::to_string(newest->id)));
        if (c.expectedNonError < c.existing) {
            // Everything older than the boundary went; the boundary itself stayed.
            const int boundary = c.sharedFrom < 0 ? 1000 : c.sharedFrom;
            EXPECT_EQ(0, rows("TYPE NOT IN (3,5,6,7) AND DATE < '" + activityDate(boundary) + "'"));
            EXPECT_LT(0, rows("DATE = '" + activityDate(boundary) + "'"));
            // Whatever went, it was the oldest: the rows left are the newest ones added.
            EXPECT_EQ(0, rows("TYPE NOT IN (3,5,6,7) AND ITEMID < (SELECT MAX(ITEMID) FROM ACTIVITY) - " +
                              std::to_string(c.expectedNonError - 1)));
        }
    }
}

TEST_F(FSActivityLog, ListingModesSelectByType)
{
    for (int type : {1, 2, 3, 4, 5, 6, 7, 9})
        add(type, type);
    const auto typesOf = [](const std::vector<FSActivityPtr>& list) {
        std::vector<int> out;
        for (const auto& a : list)
            out.push_back(a->type);
        return out;
    };
    EXPECT_EQ((std::vector<int>{9, 4, 2, 1}), typesOf(list(-1))) << "newest first";
    EXPECT_EQ((std::vector<int>{7, 6, 5, 3}), typesOf(list(-2)));
    EXPECT_EQ((std::vector<int>{4}), typesOf(list(FSActivity::DELETE)));
    EXPECT_TRUE(list(8).empty());
}

TEST_F(FSActivityLog, ListingIsCappedAtTheNewest500)
{
    insertRows(600, FSActivity::ERROR);
    const auto got = list(-2);
    ASSERT_EQ(500u, got.size());
    EXPECT_EQ(activityDate(599), Poco::DateTimeFormatter::format(got.front()->date, Poco::DateTimeFormat::SORTABLE_FORMAT));
    EXPECT_EQ(activityDate(100), Poco::DateTimeFormatter::format(got.back()->date, Poco::DateTimeFormat::SORTABLE_FORMAT));
}

TEST_F(FSActivityLog, DeletesByIdByTypeAndAll)
{
    const auto conflict = add(FSActivity::CONFLICT, 1);
    add(FSActivity::CONFLICT, 2);
    add(FSActivity::DOWNLOAD, 3);
    add(FSActivity::DOWNLOAD, 4);
    add(FSActivity::SKIP, 5);

    EXPECT_TRUE(db->activityDelete(conflict->id));
    EXPECT_EQ(1, rows("TYPE=3"));
    // Deletes by type, whatever the type.
    EXPECT_TRUE(db->activityDeleteAllErrors(FSActivity::DOWNLOAD));
    EXPECT_EQ(0, rows("TYPE=1"));
    EXPECT_EQ(2, rows("1"));
    EXPECT_TRUE(db->activityDeleteAll());
    EXPECT_EQ(0, rows("1"));
}

TEST_F(FSActivityLog, WithoutTheTableNothingIsStored)
{
    RawDb(path()).exec("DROP TABLE ACTIVITY;");
    auto a = std::make_shared<FSActivity>(2, FSActivity::ERROR, "m", "p", "w");
    EXPECT_FALSE(db->activityAdd(a));
    EXPECT_EQ(0, a->id);
    EXPECT_FALSE(db->activityAdd(nullptr));
}
