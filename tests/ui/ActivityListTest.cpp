/*
 * Tests ActivityList and the comparators it sorts with, driving it through the fixture's runner,
 * whose syncRows, jobRows and running flags each test sets before calling load. row() builds rows
 * dated by seconds after the shared base, and ids() reduces a list to its ids so expected orders
 * compare as plain vectors. A list made with -1 shows activity rows and one made with -2 error
 * rows, as the merge test's cases show. opener records the folders activation opens and
 * runner.calls the runner methods called, so tests check side effects through both.
 */
#include "ShellFixture.h"

#include <ActivityComparators.h>
#include <ActivityList.h>

#include "ActivityRows.h"
#include "TempDir.h"

#include <filesystem>

#include <unistd.h>

using namespace Ombrix::Sync;
using TestSupport::TempDir;

namespace {

// Level is fixed at 2; a larger `second` gives a later date, so dates order the same way as
// seconds.
FSActivityPtr row(int id, int type, int second, const std::string& path, const std::string& message = "m",
                  const std::string& who = "w")
{
    return std::make_shared<FSActivity>(id, 2, type, message, path, TestSupport::activityDate(second), who);
}

std::vector<int> ids(const std::vector<FSActivityPtr>& rows)
{
    std::vector<int> out;
    for (const auto& r : rows)
        out.push_back(r->id);
    return out;
}

class ActivityListTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        runner.syncFolder = sync.path();
    }
    TempDir sync;
    // Setting haveRunner to false makes the tests check behaviour when runnerGetter yields no
    // runner.
    ActivityList list{-1, runnerGetter};
};

} // namespace

TEST(ActivityLabels, TypeLabelTable)
{
    // Types 5 and 6 share the Error label, and unknown types such as 9 and 0 fall back to
    // Download.
    const std::vector<std::pair<int, std::string>> cases{{1, "Download"}, {2, "Upload"}, {3, "Conflict"},
                                                         {4, "Delete"},   {5, "Error"},  {6, "Error"},
                                                         {7, "Skip"},     {9, "Download"}, {0, "Download"}};
    for (const auto& [type, label] : cases)
        EXPECT_EQ(ActivityList::typeLabel(type), label) << type;
}

TEST(ActivityLabels, DetailsHoldPathAndMessageOnly)
{
    const auto r = row(1, 2, 0, "My Files/a b.txt", "Uploaded: 5 KB");
    EXPECT_EQ(ActivityList::detailsText(*r), "Path: My Files/a b.txt\r\nMessage: Uploaded: 5 KB");
}

TEST(ActivityComparators, EachColumnOrdersBothWays)
{
    // Three rows whose keys are in a different order per column; "ab" is a prefix of "abc", and
    // "\xC3\xA9" (é) is above every ASCII byte.
    const std::vector<FSActivityPtr> rows{row(1, 7, 20, "ab", "\xC3\xA9t\xC3\xA9", "b"),
                                          row(2, 1, 30, "\xC3\xA9", "abc", "c"),
                                          row(3, 4, 10, "abc", "ab", "a")};
    struct Case {
        int column;
        std::vector<int> ascending;
    };
    // Columns 0 to 4 key on date, type, who, message and path; for column 3, "ab" (3) precedes its
    // extension "abc" (2), and "été" (1) comes last because its first byte 0xC3 is above any ASCII
    // byte.
    const std::vector<Case> cases{{0, {3, 1, 2}}, {1, {2, 3, 1}}, {2, {3, 1, 2}}, {3, {3, 2, 1}}, {4, {1, 3, 2}}};
    for (const Case& c : cases) {
        std::vector<FSActivityPtr> sorted = rows;
        std::sort(sorted.begin(), sorted.end(), activityOrderFor(c.column, true));
        EXPECT_EQ(ids(sorted), c.ascending) << "column " << c.column;
        std::sort(sorted.begin(), sorted.end(), activityOrderFor(c.column, false));
        // Descending must be the exact reverse, which holds only because no two rows tie in any
        // column.
        EXPECT_EQ(ids(sorted), std::vector<int>(c.ascending.rbegin(), c.ascending.rend())) << "column " << c.column;
    }
    // Columns outside 0 to 4 give no comparator.
    EXPECT_EQ(activityOrderFor(5, true), nullptr);
    EXPECT_EQ(activityOrderFor(-1, false), nullptr);
    // Equal keys are no order: neither comes first.
    EXPECT_FALSE(sortActivityByTypeAsc(row(1, 2, 0, "x"), row(2, 2, 0, "y")));
    EXPECT_FALSE(sortActivityByDateDesc(row(1, 2, 5, "x"), row(2, 1, 5, "y")));
}

TEST_F(ActivityListTest, LoadMergesBothDatabasesWhateverTheSyncWorkerDoes)
{
    runner.syncRows = {row(1, FSActivity::UPLOAD, 50, "My Files/u.txt"), row(2, FSActivity::ERROR, 40, "My Files/e"),
                       row(3, FSActivity::DOWNLOAD, 10, "My Files/d.txt")};
    runner.jobRows = {row(101, FSActivity::SKIP, 30, sync.path() + "/Jobs/s.txt"),
                      row(102, FSActivity::UPLOAD_ERROR, 20, "/elsewhere/x")};
    struct Case {
        bool running;
        bool scheduler;
        std::vector<int> activity;
        std::vector<int> errors;
    };
    // Only the scheduler flag matters: without it job rows 101 and 102 drop out; rows come newest
    // first, e.g. 1 (50), 101 (30), 3 (10), while ERROR and UPLOAD_ERROR rows go to the error
    // list.
    const std::vector<Case> cases{{true, true, {1, 101, 3}, {2, 102}},
                                  {false, true, {1, 101, 3}, {2, 102}},
                                  {true, false, {1, 3}, {2}},
                                  {false, false, {1, 3}, {2}}};
    for (const Case& c : cases) {
        runner.running = c.running;
        runner.schedulerRunning = c.scheduler;
        ActivityList errors(-2, runnerGetter);
        list.load();
        errors.load();
        EXPECT_EQ(ids(list.rows()), c.activity) << c.running << c.scheduler;
        EXPECT_EQ(ids(errors.rows()), c.errors) << c.running << c.scheduler;
        // A reload must replace the rows, not append to them.
        list.load();
        EXPECT_EQ(ids(list.rows()), c.activity) << "a second load replaces the rows";
    }
    runner.schedulerRunning = true;
    list.load();
    // Index 1 is job row 101 (second 30), whose absolute path under the sync folder loses that
    // prefix.
    EXPECT_EQ(list.row(1)->fullPath, "Jobs/s.txt") << "job rows under the sync folder come relative to it";

    haveRunner = false;
    list.load();
    EXPECT_TRUE(list.rows().empty());
}

TEST_F(ActivityListTest, SortKeepsTheRowThatEachListRowShows)
{
    runner.syncRows = {row(1, 2, 30, "b"), row(2, 1, 20, "c"), row(3, 4, 10, "a")};
    list.load();
    // Column 4 sorts on path: "a" (3), "b" (1), "c" (2); details(0) then describes row 3, not the
    // first row loaded.
    list.sort(4, true);
    EXPECT_EQ(ids(list.rows()), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(list.details(0), "Path: a\r\nMessage: m");
    list.sort(7, false);
    EXPECT_EQ(ids(list.rows()), (std::vector<int>{3, 1, 2})) << "an unknown column keeps the order";
    EXPECT_EQ(list.row(3), nullptr);
    EXPECT_EQ(list.row(-1), nullptr);
    haveRunner = false;
    EXPECT_EQ(list.details(0), "") << "no runner: the handlers do nothing";
}

TEST_F(ActivityListTest, ActivationOpensTheFolderOfWhatTheRowNames)
{
    TestSupport::writeFile(sync / "My Files/Reports/q1.txt", "x");
    TempDir job;
    TestSupport::writeFile(job / "docs/plan.odt", "x");
    runner.jobFolderList = {job.path()};
    runner.schedulerRunning = true;
    runner.syncRows = {row(1, FSActivity::UPLOAD, 50, "My Files/Reports/q1.txt"),
                       row(2, FSActivity::DOWNLOAD, 40, "My Files/Reports"),
                       row(3, FSActivity::DOWNLOAD, 30, "My Files/gone.txt"),
                       row(4, FSActivity::DELETE, 25, "")};
    runner.jobRows = {row(101, FSActivity::UPLOAD, 20, job / "docs/plan.odt"),
                      row(102, FSActivity::UPLOAD, 10, "/My Files/server/path.txt")};
    list.load();
    // Rows run 1, 2, 3, 4, 101, 102 by date; a file opens its parent folder, a folder opens
    // itself, and a missing file, an empty path and a job path outside any job folder open
    // nothing.
    for (long i = 0; i < static_cast<long>(list.rows().size()); ++i)
        EXPECT_FALSE(list.activate(i, nullptr));
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{sync / "My Files/Reports", sync / "My Files/Reports",
                                                          job / "docs"}));
    EXPECT_TRUE(runner.calls.empty());
}

// The sync folder holds none of these files, so opening anything would mean a relative path was
// resolved against the working folder set here.
TEST_F(ActivityListTest, PathsNeverResolveAgainstTheWorkingFolder)
{
    TempDir work;
    TestSupport::writeFile(work / "My Files/a.txt", "x");
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    runner.syncRows = {row(1, FSActivity::UPLOAD, 50, "My Files/a.txt"), row(2, FSActivity::UPLOAD, 40, "My Files")};
    list.load();
    list.activate(0, nullptr);
    list.activate(1, nullptr);
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_TRUE(opener->opened().empty());
}

// The resolver gets the row and its local path under the sync folder; only a true answer deletes
// the row through the runner and reloads, and activate then returns true.
TEST_F(ActivityListTest, ConflictRowGoesOnlyWhenResolved)
{
    runner.syncRows = {row(7, FSActivity::CONFLICT, 50, "My Files/r.txt"), row(8, FSActivity::ERROR, 40, "My Files/x")};
    ActivityList errors(-2, runnerGetter);
    errors.load();
    std::vector<std::string> asked;
    auto answer = [&](bool resolved) {
        return [&asked, resolved](const FSActivityPtr& r, const std::string& local) {
            asked.push_back(std::to_string(r->id) + ":" + local);
            return resolved;
        };
    };
    EXPECT_FALSE(errors.activate(0, answer(false)));
    EXPECT_EQ(ids(errors.rows()), (std::vector<int>{7, 8})) << "cancelled: the row stays";
    EXPECT_TRUE(runner.calls.empty());

    EXPECT_TRUE(errors.activate(0, answer(true)));
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"deleteSyncActivity(7)"}));
    EXPECT_EQ(ids(errors.rows()), (std::vector<int>{8})) << "reloaded without the resolved row";
    EXPECT_EQ(asked, (std::vector<std::string>{"7:" + (sync / "My Files/r.txt"), "7:" + (sync / "My Files/r.txt")}));
    EXPECT_TRUE(opener->opened().empty());

    haveRunner = false;
    EXPECT_FALSE(errors.activate(0, answer(true)));
    // Without a runner the resolver is never asked, so the count stays at two.
    EXPECT_EQ(asked.size(), 2u) << "no runner: nothing happens";
}
