/*
 * Tests how JobScheduleTable maps stored schedule texts to list indices and labels, and how
 * JobViewState::of turns one job, or none, into the page's control states and texts. indexOf turns
 * a stored text into an index, label and schedule turn an index back into display text and stored
 * text, and pageLabels builds the list a job is shown with. picked decides which text a pick
 * stores, given the job's current text. JobViewState depends on the same table: its label list and
 * index come from the job's schedule, and a real-time schedule switches off the timed-job
 * controls.
 */
#include <FOOfflineJobData.h>
#include <JobScheduleTable.h>
#include <JobViewState.h>

#include <gtest/gtest.h>

using namespace Ombrix::Sync;

// Matching is exact and case-sensitive, so "1H", "weekly" and the empty text all fall back to
// entry 0 and its label.
TEST(JobScheduleTable, StoredTextsAndTheirEntries)
{
    struct Case {
        const char* schedule;
        int index;
        const char* label;
    };
    const Case cases[] = {
        {"manual", 0, "Manual"},          {"30m", 1, "Every 30 mins"},  {"1h", 2, "Every hour"},
        {"2h", 3, "Every 2 hours"},       {"4h", 4, "Every 4 hours"},   {"8h", 5, "Every 8 hours"},
        {"24h", 6, "Every 24 hours"},     {"realtime", 7, "Automatically (Beta)"},
        // Not in the table: shown as "Manual".
        {"weekly", 0, "Manual"},          {"", 0, "Manual"},            {"1H", 0, "Manual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schedule);
        EXPECT_EQ(c.index, JobScheduleTable::indexOf(c.schedule));
        EXPECT_EQ(c.label, JobScheduleTable::label(JobScheduleTable::indexOf(c.schedule)));
    }
    // An index outside 0..7 gives an empty label or schedule rather than a table entry.
    EXPECT_EQ("", JobScheduleTable::label(8));
    EXPECT_EQ("", JobScheduleTable::schedule(-1));
}

// The real-time entry is added, as the last label, only when the job's current schedule is
// "realtime"; unknown schedules get the seven timed entries.
TEST(JobScheduleTable, RealtimeIsOfferedOnlyToARealtimeJob)
{
    EXPECT_EQ(7u, JobScheduleTable::pageLabels("2h").size());
    EXPECT_EQ(7u, JobScheduleTable::pageLabels("weekly").size());
    const auto realtime = JobScheduleTable::pageLabels("realtime");
    ASSERT_EQ(8u, realtime.size());
    EXPECT_EQ("Automatically (Beta)", realtime.back());
}

TEST(JobScheduleTable, PickingAnEntry)
{
    struct Case {
        int index;
        const char* current;
        const char* stored;
    };
    // picked returns the table's text for an index from 0 to 6, even over an unknown text; index 7
    // or an index outside the table keeps the current text, so 3 from "realtime" gives "2h", while
    // 7 from "2h" stays "2h".
    const Case cases[] = {
        {1, "weekly", "30m"},         // an unknown text is replaced only by a real pick
        {0, "weekly", "manual"},
        {5, "1h", "8h"},
        {3, "realtime", "2h"},
        {7, "realtime", "realtime"},  // the real-time entry never changes the text
        {7, "2h", "2h"},
        {-1, "4h", "4h"},             // a pick that names no entry
        {8, "4h", "4h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.stored, JobScheduleTable::picked(c.index, c.current)) << c.index << " from " << c.current;
}

TEST(JobViewState, TheThreeStatesOfTheJobControls)
{
    // A null job gives every control off, no labels, index 0, and Texts::Empty with empty strings.
    const JobViewState none = JobViewState::of(nullptr);
    EXPECT_TRUE(none.scheduleLabels.empty()) << "the no-job state keeps the entries";
    EXPECT_EQ(0, none.scheduleIndex);
    EXPECT_FALSE(none.scheduleEnabled);
    EXPECT_FALSE(none.subFoldersTicked);
    EXPECT_FALSE(none.remoteDeleteTicked);
    EXPECT_FALSE(none.remoteDeleteEnabled);
    EXPECT_FALSE(none.runNowEnabled);
    EXPECT_FALSE(none.removeEnabled);
    EXPECT_EQ(JobViewState::Texts::Empty, none.texts);
    EXPECT_EQ("", none.lastRunText);
    EXPECT_EQ("", none.statsText);

    FOOfflineJobData timed;
    timed.schedule = "1h";
    timed.recurse = true;
    timed.remoteDelete = false;
    // A timed job gets seven labels, every control enabled, the subfolder tick copied from
    // recurse, and texts read from the database.
    const JobViewState t = JobViewState::of(&timed);
    EXPECT_EQ(7u, t.scheduleLabels.size());
    EXPECT_EQ(2, t.scheduleIndex);
    EXPECT_TRUE(t.scheduleEnabled);
    EXPECT_TRUE(t.subFoldersTicked);
    EXPECT_FALSE(t.remoteDeleteTicked);
    EXPECT_TRUE(t.remoteDeleteEnabled);
    EXPECT_TRUE(t.runNowEnabled);
    EXPECT_TRUE(t.removeEnabled);
    EXPECT_EQ(JobViewState::Texts::FromDatabase, t.texts);

    FOOfflineJobData realtime;
    realtime.schedule = "realtime";
    realtime.recurse = false;
    realtime.remoteDelete = false;
    // A real-time job shows remote delete ticked but disabled, Run now disabled while Remove stays
    // on, and N/A for both texts.
    const JobViewState r = JobViewState::of(&realtime);
    EXPECT_EQ(8u, r.scheduleLabels.size());
    EXPECT_EQ(7, r.scheduleIndex);
    EXPECT_FALSE(r.subFoldersTicked);
    EXPECT_TRUE(r.remoteDeleteTicked) << "shown ticked whatever the stored flag";
    EXPECT_FALSE(r.remoteDeleteEnabled);
    EXPECT_FALSE(r.runNowEnabled);
    EXPECT_TRUE(r.removeEnabled);
    EXPECT_EQ(JobViewState::Texts::NotApplicable, r.texts);
    EXPECT_EQ("N/A", r.lastRunText);
    EXPECT_EQ("N/A", r.statsText);

    FOOfflineJobData unknown;
    unknown.schedule = "weekly";
    // An unknown schedule is handled as a timed job at entry 0, so Run now is enabled.
    const JobViewState u = JobViewState::of(&unknown);
    EXPECT_EQ(7u, u.scheduleLabels.size());
    EXPECT_EQ(0, u.scheduleIndex);
    EXPECT_TRUE(u.runNowEnabled);
}

TEST(JobViewState, Texts)
{
    // An empty lastRun reads "Not Run"; 1536 * 1024 = 1572864 bytes shows as 1.50 MB, so sizes use
    // 1024-based units with two decimals, while zero shows as "0 B".
    EXPECT_EQ("Not Run", JobViewState::lastRunTextOf(""));
    EXPECT_NE("Not Run", JobViewState::lastRunTextOf("2024-03-01 10:20:30"));
    EXPECT_EQ("0 folders, 0 files, 0 B", JobViewState::statsTextOf(0, 0, 0));
    EXPECT_EQ("3 folders, 12 files, 1.50 MB", JobViewState::statsTextOf(3, 12, 1536L * 1024));
}
