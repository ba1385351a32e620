// The job scheduler with runs steered by hand: the due-time rules, the schedule check on the
// 13th empty wait, one run at a time with waiting runs started in key order, stop-all, manual
// runs and shutdown.

#include "OfflineDbTestSupport.h"

#include <FOOfflineFilesManager.h>
#include <ManualClock.h>
#include <RecordingUiEventSink.h>
#include <UiEventSink.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineFilesManager;
using Ombrix::Sync::FOOfflineJobData;
using Ombrix::Sync::OfflineJobNotification;
using Ombrix::Sync::OfflineJobRun;

namespace {

// What the scheduler did with the runs it made, shared with the runs themselves.
struct RunBook {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> made;      // keys, in the order the scheduler made runs
    std::vector<bool> byHand;
    std::vector<long> madeAtTurn;
    std::vector<std::string> started;   // keys, in start order
    std::vector<std::string> killed;
    bool refuseStarts = false;          // the shared pool has no free thread
    bool stubborn = false;              // new runs ignore killJob
    // Runs made at a schedule check before this one end at once, unable to run; later ones end at
    // once having done their work. 0: runs wait for the test.
    long troubledBeforeCheck = 0;
    std::vector<long> madeAtCheck;      // the scheduler's schedule checks when each run was made
    std::map<std::string, std::shared_ptr<class HandRun>> latest;
};

// A run that runs until the test ends it (or until killed, unless stubborn).
class HandRun : public OfflineJobRun {
public:
    HandRun(RunBook& bookArg, std::string keyArg, bool stubbornArg)
        : book(bookArg), key(std::move(keyArg)), stubborn(stubbornArg) {}

    void start() override
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        if (book.refuseStarts)
            throw Poco::NoThreadAvailableException("no thread");
        running = true;
        book.started.push_back(key);
        if (book.troubledBeforeCheck > 0 && state) {
            if (book.madeAtCheck.back() < book.troubledBeforeCheck)
                state->cannotRun("the server could not be reached");
            else
                state->ran();
            finished = true;
            running = false;
        }
        book.changed.notify_all();
    }
    void setJobState(std::shared_ptr<Ombrix::Sync::FolderJobState> given) override { state = std::move(given); }
    std::shared_ptr<Ombrix::Sync::FolderJobState> jobState() const { return state; }
    bool isRunning() const override { return running.load(); }
    bool isFinished() const override { return finished.load(); }
    void killJob() override
    {
        {
            std::lock_guard<std::mutex> lock(book.mutex);
            book.killed.push_back(key);
        }
        if (!stubborn)
            end();
    }
    bool waitForEnd(std::chrono::milliseconds limit) override
    {
        std::unique_lock<std::mutex> lock(book.mutex);
        auto ended = [this] { return !running.load(); };
        if (limit.count() < 0) {
            book.changed.wait(lock, ended);
            return true;
        }
        return book.changed.wait_for(lock, limit, ended);
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        finished = true;
        running = false;
        book.changed.notify_all();
    }

private:
    RunBook& book;
    std::string key;
    bool stubborn;
    std::shared_ptr<Ombrix::Sync::FolderJobState> state;
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
};

std::string sortable(const Poco::Timestamp& t)
{
    return Poco::DateTimeFormatter::format(t, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

class Scheduler : public OfflineDbFixture {
protected:
    void SetUp() override
    {
        OfflineDbFixture::SetUp();
        shared = std::shared_ptr<Ombrix::Sync::FOOfflineDB>(db.release());
    }
    void TearDown() override
    {
        if (manager)
            manager->shutdown();
    }

    void start(std::chrono::milliseconds shutdownLimit = std::chrono::milliseconds(60000),
               std::chrono::milliseconds idleWait = std::chrono::milliseconds(1))
    {
        FOOfflineFilesManager::Options options;
        options.clock = clock;
        options.idleWait = idleWait;
        options.shutdownWaitLimit = shutdownLimit;
        options.claims = claims;
        options.makeRun = [this](const RecordList&, const FOOfflineJobData& job,
                                 const std::shared_ptr<Ombrix::Sync::FOOfflineDB>&, bool byHand) {
            std::lock_guard<std::mutex> lock(book.mutex);
            auto run = std::make_shared<HandRun>(book, job.localLinkPath, book.stubborn);
            book.made.push_back(job.localLinkPath);
            book.byHand.push_back(byHand);
            book.madeAtTurn.push_back(manager->loopTurns());
            book.madeAtCheck.push_back(manager->scheduleChecks());
            book.latest[job.localLinkPath] = run;
            return run;
        };
        manager = std::make_unique<FOOfflineFilesManager>(RecordList{makeRecordMap()}, shared, options);
        ASSERT_TRUE(manager->startup());
    }

    void add(const std::string& local)
    {
        manager->post(new OfflineJobNotification(OfflineJobNotification::ADD_JOB, makeJob(local)));
    }
    void command(int code) { manager->post(new OfflineJobNotification(code)); }

    // Lets the loop turn until the condition holds (false after a minute: only for a condition
    // that never comes).
    bool until(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(book.mutex);
                if (condition())
                    return true;
            }
            manager->waitForTurns(manager->loopTurns() + 1, std::chrono::seconds(1));
        }
        std::lock_guard<std::mutex> lock(book.mutex);
        return condition();
    }
    // Lets the loop run `n` more turns.
    void turns(long n) { ASSERT_TRUE(manager->waitForTurns(manager->loopTurns() + n, std::chrono::seconds(60))); }
    std::vector<std::string> started()
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        return book.started;
    }
    std::shared_ptr<HandRun> run(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        return book.latest[key];
    }
    void storeJob(const std::string& local, const std::string& schedule, const std::string& lastRun)
    {
        FOOfflineJobData job = makeJob(local);
        job.schedule = schedule;
        job.lastRun = lastRun;
        ASSERT_TRUE(shared->FOAddJobRecord(job));
    }

    std::shared_ptr<Ombrix::Sync::FOOfflineDB> shared;
    std::shared_ptr<Ombrix::ManualClock> clock =
        std::make_shared<Ombrix::ManualClock>(Poco::Timestamp::fromEpochTime(1780000000));
    RunBook book;
    // Shared by the schedulers of one test, as the process's own is by the runner's.
    std::shared_ptr<Ombrix::Sync::JobRunClaims> claims = std::make_shared<Ombrix::Sync::JobRunClaims>();
    std::unique_ptr<FOOfflineFilesManager> manager;
};

using Vec = std::vector<std::string>;

} // namespace

TEST(SchedulerDueRules, DueOnceTheWholeIntervalHasPassed)
{
    const Poco::Timestamp now = Poco::Timestamp::fromEpochTime(1780000000);
    auto ago = [&](int hours, int minutes, int seconds) {
        return sortable(now - Poco::Timespan(0, hours, minutes, seconds, 0).totalMicroseconds());
    };
    struct Case {
        std::string schedule;
        std::string lastRun;
        bool due;
    };
    const std::vector<Case> cases{
        {"30m", ago(0, 29, 59), false}, {"30m", ago(0, 30, 0), true},   {"30m", ago(0, 30, 59), true},
        {"1h", ago(0, 59, 59), false},  {"1h", ago(1, 0, 0), true},     {"2h", ago(1, 59, 59), false},
        {"2h", ago(2, 0, 0), true},     {"4h", ago(4, 0, 0), true},     {"8h", ago(7, 59, 0), false},
        {"24h", ago(23, 59, 59), false}, {"24h", ago(24, 0, 0), true},  {"weekly", ago(999, 59, 0), false},
        {"weekly", ago(1000, 0, 0), true}, {"manual", ago(5000, 0, 0), false}, {"manual", "", false},
        {"realtime", "", false},        {"1h", "", true},               {"30m", ago(-1, 0, 0), true},
        {"24h", ago(-5000, 0, 0), true}, {"1h", ago(0, 0, -1), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.due, FOOfflineFilesManager::isDue(c.schedule, c.lastRun, now)) << c.schedule << " " << c.lastRun;
    EXPECT_THROW(FOOfflineFilesManager::isDue("1h", "yesterday", now), Poco::SyntaxException);
}

TEST_F(Scheduler, FirstScheduleCheckComesWithTheThirteenthEmptyWait)
{
    storeJob("/never", "1h", "");
    start();
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    EXPECT_EQ(Vec{"/never"}, book.made);
    EXPECT_EQ(12, book.madeAtTurn[0]); // made during the 13th turn
    EXPECT_FALSE(book.byHand[0]);
    EXPECT_TRUE(manager->isActive());
}

TEST_F(Scheduler, CheckStartsDueJobsAndSkipsOnlyTheOneWithABrokenLastRun)
{
    const Poco::Timestamp now = clock->now();
    auto ago = [&](int minutes) { return sortable(now - Poco::Timespan(0, 0, minutes, 0, 0).totalMicroseconds()); };
    storeJob("/a-broken", "1h", "not a time");
    storeJob("/b-half", "30m", ago(29));
    storeJob("/c-hourly", "1h", ago(61));
    storeJob("/d-manual", "manual", "");
    storeJob("/e-realtime", "realtime", "");
    storeJob("/f-four", "4h", ago(5 * 60));
    storeJob("/g-ahead", "24h", ago(-3 * 24 * 60)); // stamped by a clock that ran three days ahead
    start();
    ASSERT_TRUE(until([&] { return book.made.size() == 3; }));
    turns(30); // two more checks: nothing new is made while they are in the map
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ((Vec{"/c-hourly", "/f-four", "/g-ahead"}), book.made);
    EXPECT_EQ(Vec{"/c-hourly"}, book.started); // one at a time
}

TEST_F(Scheduler, OneRunAtATimeAndWaitingRunsStartInKeyOrder)
{
    start();
    add("/c");
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    add("/b");
    add("/a");
    add("/a"); // already waiting: nothing is added
    ASSERT_TRUE(until([&] { return book.made.size() == 3; }));
    turns(5);
    EXPECT_EQ(Vec{"/c"}, started());
    EXPECT_TRUE(manager->isActive());

    run("/c")->end();
    ASSERT_TRUE(until([&] { return book.started.size() == 2; }));
    turns(5);
    EXPECT_EQ((Vec{"/c", "/a"}), started());
    add("/c"); // finished runs are dropped: the job may come again (and waits)
    ASSERT_TRUE(until([&] { return book.made.size() == 4; }));
    run("/a")->end();
    ASSERT_TRUE(until([&] { return book.started.size() == 3; }));
    EXPECT_EQ((Vec{"/c", "/a", "/b"}), started());
    run("/b")->end();
    ASSERT_TRUE(until([&] { return book.started.size() == 4; }));
    run("/c")->end();
    ASSERT_TRUE(until([&] { return !manager->isActive(); }));
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ((Vec{"/c", "/b", "/a", "/c"}), book.made);
    EXPECT_EQ((std::vector<bool>{true, true, true, true}), book.byHand);
}

TEST_F(Scheduler, StopAllStopsTheRunningJobAndDropsTheWaitingOnes)
{
    start();
    add("/c");
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    add("/a");
    add("/b");
    ASSERT_TRUE(until([&] { return book.made.size() == 3; }));
    command(OfflineJobNotification::STOP_ALL_JOBS);
    ASSERT_TRUE(until([&] { return book.killed.size() == 1; }));
    turns(20);
    EXPECT_FALSE(manager->isActive());
    EXPECT_EQ(Vec{"/c"}, started());
    // The map is empty again: the same jobs are accepted anew.
    add("/a");
    ASSERT_TRUE(until([&] { return book.started.size() == 2; }));
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ((Vec{"/c"}), book.killed);
    EXPECT_EQ((Vec{"/c", "/a", "/b", "/a"}), book.made);
}

TEST_F(Scheduler, RunManualAddsEveryManualJobAndNoOther)
{
    storeJob("/m1", "manual", "");
    storeJob("/h", "1h", sortable(clock->now()));
    storeJob("/m2", "manual", sortable(clock->now()));
    storeJob("/rt", "realtime", "");
    start();
    command(3); // no such command
    command(OfflineJobNotification::RUN_MANUAL_JOBS);
    ASSERT_TRUE(until([&] { return book.made.size() == 2; }));
    turns(30);
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ((Vec{"/m1", "/m2"}), book.made);
    EXPECT_EQ((std::vector<bool>{true, true}), book.byHand);
}

TEST_F(Scheduler, NoFreePoolThreadKeepsNothingAndTheJobMayComeAgain)
{
    start();
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        book.refuseStarts = true;
    }
    add("/a");
    ASSERT_TRUE(until([&] { return book.made.size() == 1; }));
    turns(3);
    EXPECT_FALSE(manager->isActive());
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        book.refuseStarts = false;
    }
    add("/a");
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    EXPECT_TRUE(manager->isActive());
}

TEST_F(Scheduler, ShutdownStopsTheRunningJobAndNeverStartsTheWaitingOnes)
{
    start();
    add("/b");
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    add("/a");
    ASSERT_TRUE(until([&] { return book.made.size() == 2; }));
    ASSERT_TRUE(manager->shutdown());
    EXPECT_FALSE(run("/b")->isRunning());
    EXPECT_FALSE(manager->isActive());
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ(Vec{"/b"}, book.started);
    EXPECT_EQ(Vec{"/b"}, book.killed);
}

TEST_F(Scheduler, ShutdownWaitsForAStubbornRunOnlyUpToItsLimit)
{
    start(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        book.stubborn = true;
    }
    add("/stuck");
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    EXPECT_FALSE(manager->shutdown()); // the caller learns that a run may still touch its files
    auto stuck = run("/stuck");
    EXPECT_TRUE(stuck->isRunning()); // told to stop, left to end on its own
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        EXPECT_EQ(Vec{"/stuck"}, book.killed);
    }
    EXPECT_FALSE(manager->waitForStoppedRuns(std::chrono::milliseconds(20)));
    stuck->end();
    EXPECT_TRUE(manager->waitForStoppedRuns(std::chrono::milliseconds(0)));
    EXPECT_TRUE(manager->shutdown());
}

TEST_F(Scheduler, AJobThatCannotRunIsTriedAgainAfterAGrowingNumberOfChecks)
{
    storeJob("/down", "1h", ""); // due at every check
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        book.troubledBeforeCheck = 20;
    }
    start();
    ASSERT_TRUE(until([&] { return book.made.size() >= 7; }));
    std::lock_guard<std::mutex> lock(book.mutex);
    // Checks 2, 4-5, 7-10 and 12-19 are sat out; once a run does its work the pause is over and
    // the job (still due) is tried at every check.
    EXPECT_EQ((std::vector<long>{1, 3, 6, 11, 20, 21, 22}),
              std::vector<long>(book.madeAtCheck.begin(), book.madeAtCheck.begin() + 7));
    EXPECT_EQ("", shared->getFOJobRecord("/down")->lastRun); // never stamped by a try
}

TEST_F(Scheduler, TheUsersAnswerAboutDeletionsReachesTheJobAndRunsItRightAfter)
{
    storeJob("/a", "manual", "");
    start();
    add("/a");
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    auto first = run("/a");
    const std::set<std::string> batch{"/alice/docs/x.txt#1", "/alice/docs/y.txt#1"};
    ASSERT_FALSE(first->jobState()->deletions().take(batch)); // the run asks

    // The answer comes while the run that asked is still going: the job runs again after it.
    manager->post(new OfflineJobNotification(OfflineJobNotification::APPROVE_DELETIONS, makeJob("/a"), 2));
    turns(5);
    EXPECT_EQ(Vec{"/a"}, started());
    first->end();
    ASSERT_TRUE(until([&] { return book.started.size() == 2; }));
    auto second = run("/a");
    EXPECT_EQ(first->jobState(), second->jobState());
    EXPECT_TRUE(second->jobState()->deletions().take(batch));
    second->end();

    // A No, with nothing running: the job runs at once, and the batch is not deleted.
    ASSERT_FALSE(second->jobState()->deletions().take(batch));
    ASSERT_TRUE(until([&] { return !manager->isActive(); }));
    manager->post(new OfflineJobNotification(OfflineJobNotification::REFUSE_DELETIONS, makeJob("/a"), 2));
    ASSERT_TRUE(until([&] { return book.started.size() == 3; }));
    EXPECT_TRUE(run("/a")->jobState()->deletionRefused("/alice/docs/x.txt#1"));
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ((std::vector<bool>{true, true, true}), book.byHand);
}

// A run that did not stop within its scheduler's shutdown wait goes on; the scheduler built next
// cannot see it, yet neither the user's "Run Now" nor a due check starts a second run of its job
// beside it. Once it has ended, the job runs again as usual.
TEST_F(Scheduler, ARunLeftGoingByAStoppedSchedulerKeepsItsJobFromASecondRun)
{
    auto events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
    Ombrix::Sync::UiEventSink::install(events);
    storeJob("/job", "1h", ""); // due at every check
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        book.stubborn = true;
    }
    start(std::chrono::milliseconds(20));
    ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
    ASSERT_FALSE(manager->shutdown());
    const auto earlier = run("/job");
    ASSERT_TRUE(earlier->isRunning());
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        book.stubborn = false;
    }

    const auto stopped = std::move(manager);
    start();
    add("/job");
    ASSERT_TRUE(until([&] { return manager->scheduleChecks() >= 2; }));
    EXPECT_EQ(Vec{"/job"}, started()) << "no second run beside the one still going";
    EXPECT_FALSE(manager->isActive());
    const std::string notice = FOOfflineFilesManager::stillRunningNotice("/job");
    EXPECT_EQ(std::vector<std::string>{notice}, events->texts(Ombrix::Sync::SHOW_NOTIFICATION))
        << "the user who asked is told, once; the due checks skip it quietly";
    std::vector<Ombrix::Sync::FSActivityPtr> skipped;
    shared->activityCollectionGet(skipped, "", Ombrix::Sync::FSActivity::SKIP);
    ASSERT_EQ(1u, skipped.size()) << "kept in the job list also when notices are off";
    EXPECT_EQ(notice, skipped[0]->message);

    earlier->end();
    ASSERT_TRUE(until([&] { return book.started.size() == 2; }));
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        EXPECT_FALSE(book.byHand.back()) << "started by the next check";
    }
    run("/job")->end();
    ASSERT_TRUE(until([&] { return !manager->isActive(); }));
    add("/job");
    ASSERT_TRUE(until([&] { return book.started.size() == 3; }));
    EXPECT_EQ(1u, events->count(Ombrix::Sync::SHOW_NOTIFICATION));
    run("/job")->end();
    Ombrix::Sync::UiEventSink::install(nullptr);
}

namespace {

// Where the run of a job is when the user asks for the job to run now, and what the user reads.
struct HeldRunCase {
    const char* name;
    enum Held { RunningHere, WaitingHere, RunningInAnEarlierScheduler, EndedNotYetDropped } held;
    int ask;        // the command of the user's ask: the job's "Run Now", or all manual jobs
    enum Told { Running, Waiting, Nothing } told;
};

std::ostream& operator<<(std::ostream& out, const HeldRunCase& c) { return out << c.name; }

class RunNowOnAHeldJob : public Scheduler, public ::testing::WithParamInterface<HeldRunCase> {
protected:
    void ask(int code)
    {
        if (code == OfflineJobNotification::ADD_JOB)
            add("/job");
        else
            command(code);
    }
};

} // namespace

// "Run Now" on a job whose run has not ended answers the user, whichever scheduler holds that
// run, and never disturbs it nor starts a second one beside it; a run that has just ended holds
// nothing, so the job runs again.
TEST_P(RunNowOnAHeldJob, TheUserIsToldAndTheHeldRunGoesOnAlone)
{
    const HeldRunCase& c = GetParam();
    auto events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
    Ombrix::Sync::UiEventSink::install(events);
    struct Uninstall {
        ~Uninstall() { Ombrix::Sync::UiEventSink::install(nullptr); }
    } uninstall;
    storeJob("/job", "manual", ""); // never due: every run here is asked for
    std::unique_ptr<FOOfflineFilesManager> stopped;
    std::size_t startsBefore = 1;
    switch (c.held) {
    case HeldRunCase::RunningHere:
        start();
        ask(c.ask);
        ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
        break;
    case HeldRunCase::WaitingHere:
        storeJob("/a", "1h", sortable(clock->now())); // not due for an hour
        start();
        add("/a");
        ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
        ask(c.ask);
        ASSERT_TRUE(until([&] { return book.made.size() == 2; }));
        break;
    case HeldRunCase::RunningInAnEarlierScheduler:
        {
            std::lock_guard<std::mutex> lock(book.mutex);
            book.stubborn = true;
        }
        start(std::chrono::milliseconds(20));
        ask(c.ask);
        ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
        ASSERT_FALSE(manager->shutdown());
        {
            std::lock_guard<std::mutex> lock(book.mutex);
            book.stubborn = false;
        }
        stopped = std::move(manager);
        start();
        break;
    case HeldRunCase::EndedNotYetDropped:
        // No empty wait comes: nothing but the ask can drop the ended run.
        start(std::chrono::milliseconds(60000), std::chrono::minutes(10));
        ask(c.ask);
        ASSERT_TRUE(until([&] { return book.started.size() == 1; }));
        run("/job")->end();
        startsBefore = 2;
        break;
    }
    const auto held = run("/job");
    std::size_t madeBefore = 0;
    std::size_t killedBefore = 0; // the earlier scheduler told its run to stop when it went
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        madeBefore = book.made.size();
        killedBefore = book.killed.size();
    }
    events->clear();

    ask(c.ask);
    if (c.told == HeldRunCase::Nothing) {
        const bool ranAgain = until([&] { return book.started.size() == startsBefore; });
        ASSERT_TRUE(ranAgain) << "the job runs again";
        EXPECT_EQ(0u, events->count(Ombrix::Sync::SHOW_NOTIFICATION));
        run("/job")->end();
        return;
    }
    const std::string notice = c.told == HeldRunCase::Running ? FOOfflineFilesManager::stillRunningNotice("/job")
                                                              : FOOfflineFilesManager::stillWaitingNotice("/job");
    ASSERT_TRUE(events->waitFor(Ombrix::Sync::SHOW_NOTIFICATION, 1, std::chrono::seconds(30))) << "the user is told";
    EXPECT_EQ(std::vector<std::string>{notice}, events->texts(Ombrix::Sync::SHOW_NOTIFICATION));
    std::vector<Ombrix::Sync::FSActivityPtr> skipped;
    shared->activityCollectionGet(skipped, "", Ombrix::Sync::FSActivity::SKIP);
    ASSERT_EQ(1u, skipped.size()) << "kept in the job list also when notices are off";
    EXPECT_EQ(notice, skipped[0]->message);
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        EXPECT_EQ(madeBefore, book.made.size()) << "no second run";
        EXPECT_EQ(startsBefore, book.started.size());
        EXPECT_EQ(killedBefore, book.killed.size()) << "the held run is not disturbed";
    }
    EXPECT_EQ(c.held != HeldRunCase::WaitingHere, held->isRunning());

    // Once the run ahead has ended, the held one runs out, and nothing else starts.
    if (c.held == HeldRunCase::WaitingHere) {
        run("/a")->end();
        ASSERT_TRUE(until([&] { return book.started.size() == 2; }));
        EXPECT_EQ((Vec{"/a", "/job"}), started());
    }
    held->end();
    ASSERT_TRUE(until([&] { return !manager->isActive(); }));
    turns(3);
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ(madeBefore, book.made.size());
}

INSTANTIATE_TEST_SUITE_P(
    Scheduler, RunNowOnAHeldJob,
    ::testing::Values(
        HeldRunCase{"RunningHere", HeldRunCase::RunningHere, OfflineJobNotification::ADD_JOB, HeldRunCase::Running},
        HeldRunCase{"RunningHereAllManual", HeldRunCase::RunningHere, OfflineJobNotification::RUN_MANUAL_JOBS,
                    HeldRunCase::Running},
        HeldRunCase{"WaitingHere", HeldRunCase::WaitingHere, OfflineJobNotification::ADD_JOB, HeldRunCase::Waiting},
        HeldRunCase{"RunningInAnEarlierScheduler", HeldRunCase::RunningInAnEarlierScheduler,
                    OfflineJobNotification::ADD_JOB, HeldRunCase::Running},
        HeldRunCase{"RunningInAnEarlierSchedulerAllManual", HeldRunCase::RunningInAnEarlierScheduler,
                    OfflineJobNotification::RUN_MANUAL_JOBS, HeldRunCase::Running},
        HeldRunCase{"EndedNotYetDropped", HeldRunCase::EndedNotYetDropped, OfflineJobNotification::ADD_JOB,
                    HeldRunCase::Nothing}),
    [](const ::testing::TestParamInfo<HeldRunCase>& info) { return std::string(info.param.name); });
