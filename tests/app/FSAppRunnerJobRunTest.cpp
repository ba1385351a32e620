// A folder job run that outlives the scheduler's shutdown wait: what the runner does to files and
// to the job database afterwards waits for it.
#include "RunnerFixture.h"

#include "FOOfflineFilesManager.h"
#include "OfflineJobActivity.h"
#include "OfflineJobRun.h"

#include <Clock.h>

#include <Poco/File.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace Ombrix::Sync;
using AppTest::loginList;
using AppTest::RunnerFixture;

namespace {

// A run that ignores the request to stop until the test lets it end.
class StubbornRun : public OfflineJobRun {
public:
    void start() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = true;
        changed.notify_all();
    }
    bool isRunning() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return running;
    }
    bool isFinished() const override { return !isRunning() && ended; }
    void killJob() override {}
    bool waitForEnd(std::chrono::milliseconds limit) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto stopped = [this] { return !running; };
        if (limit.count() < 0) {
            changed.wait(lock, stopped);
            return true;
        }
        return changed.wait_for(lock, limit, stopped);
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        ended = true;
        changed.notify_all();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool ended = false;
};

// The scheduler's factory of runs: hands out stubborn runs and lets the test wait for one started.
class RunMaker {
public:
    FOOfflineFilesManager::RunFactory factory()
    {
        return [this](const RecordList&, const FOOfflineJobData&, const std::shared_ptr<FOOfflineDB>&, bool) {
            auto made = std::make_shared<Started>(*this);
            std::lock_guard<std::mutex> lock(mutex);
            latest = made;
            return made;
        };
    }
    std::shared_ptr<StubbornRun> waitForStartedRun()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [this] { return latest && latest->isRunning(); }))
            return nullptr;
        return latest;
    }

private:
    class Started : public StubbornRun {
    public:
        explicit Started(RunMaker& makerArg) : maker(makerArg) {}
        void start() override
        {
            StubbornRun::start();
            std::lock_guard<std::mutex> lock(maker.mutex);
            maker.changed.notify_all();
        }

    private:
        RunMaker& maker;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<StubbornRun> latest;
};

struct LateRunCase {
    const char* name;
    std::function<bool(RunnerFixture&)> act;
    // True when the act's traces are on disk and in the databases.
    std::function<bool(RunnerFixture&)> done;
    // The parts that no job run touches go ahead at once.
    std::function<bool(RunnerFixture&)> doneAtOnce;
};

bool noJobs(RunnerFixture& f)
{
    FOOfflineDB::JobList list;
    f.jobs().getAllFOJobRecord(list);
    return list.empty();
}

TEST_F(RunnerFixture, WhatTouchesAJobRunsFilesWaitsForARunThatDidNotStop)
{
    server.state().addAccount("bob", "bobs-pw");
    const LateRunCase cases[] = {
        {"tray reset", [](RunnerFixture& f) { return f.runner->resetSyncData(); }, noJobs,
         [](RunnerFixture& f) { return f.config("profile") == "<absent>"; }},
        {"remote wipe", [](RunnerFixture& f) { return f.runner->doRemoteWipe(); },
         [](RunnerFixture& f) { return !Poco::File(f.dir / "twoway/t.txt").exists(); },
         [](RunnerFixture& f) { return !Poco::File(f.path("My Files/a.txt")).exists(); }},
        {"sync folder move", [](RunnerFixture& f) { return f.runner->changeSyncFolder(f.dir / "moved/Sync"); },
         [](RunnerFixture& f) { return f.runner->getSyncFolder() == f.dir / "moved/Sync"; },
         [](RunnerFixture& f) { return Poco::File(f.path("My Files/a.txt")).exists(); }},
        {"login as another account",
         [](RunnerFixture& f) {
             RecordList bob = loginList(*f.runner, f.server.baseUrl(), "bob", "bobs-pw");
             return f.runner->setSettings(bob);
         },
         [](RunnerFixture& f) { return f.config("profile") == "bob"; },
         [](RunnerFixture& f) { return Poco::File(f.path("My Files/a.txt")).exists(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir caseDir;
        placeIn(caseDir.path());
        RunMaker maker;
        auto o = options();
        o.schedulerOptions.shutdownWaitLimit = std::chrono::milliseconds(50);
        o.schedulerOptions.makeRun = maker.factory();
        runner = std::make_unique<FSAppRunner>("/usr/bin", dataPath, syncPath, "trace", o);
        RecordList alice = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
        ASSERT_TRUE(runner->setSettings(alice));
        TestSupport::writeFile(path("My Files/a.txt"), "alice's file");
        TestSupport::writeFile(dir / "twoway/t.txt", "job file");
        auto job = std::make_shared<FOOfflineJobData>();
        job->localLinkPath = dir / "twoway";
        job->remotePath = "/alice/t";
        job->syncType = 0;
        job->schedule = "manual";
        ASSERT_TRUE(jobs().FOAddJobRecord(*job));
        runner->addOfflineJob(job);
        const std::shared_ptr<StubbornRun> run = maker.waitForStartedRun();
        ASSERT_TRUE(run);

        runner->shutdown();   // the run outlives the wait
        ASSERT_TRUE(run->isRunning());
        EXPECT_FALSE(c.act(*this));
        EXPECT_FALSE(c.done(*this));
        EXPECT_TRUE(c.doneAtOnce(*this));
        EXPECT_EQ("job file", TestSupport::readFile(dir / "twoway/t.txt"));
        FOOfflineDB::JobList list;
        jobs().getAllFOJobRecord(list);
        EXPECT_EQ(1u, list.size());

        // Once the run has ended, the same request goes through.
        run->end();
        runner->shutdown();
        EXPECT_TRUE(c.act(*this));
        EXPECT_TRUE(c.done(*this));
        runner.reset();
        AppTest::silenceLogging();
        for (const char* made : {"twoway", "moved"})
            if (Poco::File(dir / made).exists())
                Poco::File(dir / made).remove(true);
    }
}

// "Run Now", of one job or of the manual ones, while the runner is stopped (between a stop and the
// next start: a login, a move of the sync folder) tells the user that the job is not run; once the
// runner runs, the same ask starts the job.
TEST_F(RunnerFixture, RunNowWhileTheFolderJobsAreStoppedTellsTheUser)
{
    RunMaker maker;
    auto o = options();
    o.schedulerOptions.makeRun = maker.factory();
    runner = std::make_unique<FSAppRunner>("/usr/bin", dataPath, syncPath, "trace", o);
    RecordList alice = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    ASSERT_TRUE(runner->setSettings(alice));
    auto job = std::make_shared<FOOfflineJobData>();
    job->localLinkPath = dir / "manual";
    job->remotePath = "/alice/manual";
    job->schedule = "manual";
    ASSERT_TRUE(jobs().FOAddJobRecord(*job));

    runner->shutdown();
    ui->clear();
    runner->addOfflineJob(job);
    runner->runManual();
    const std::string notice = FOOfflineFilesManager::notRunningNotice(job->localLinkPath);
    EXPECT_EQ((std::vector<std::string>{notice, notice}), ui->texts(SHOW_NOTIFICATION));
    std::vector<FSActivityPtr> skipped;
    jobs().activityCollectionGet(skipped, "", FSActivity::SKIP);
    EXPECT_EQ(2u, skipped.size()) << "kept in the job list also when notices are off";

    runner->startup();
    ui->clear();
    runner->addOfflineJob(job);
    const std::shared_ptr<StubbornRun> run = maker.waitForStartedRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(0u, ui->count(SHOW_NOTIFICATION));
    run->end();
    runner.reset();
}

// A real run of a job that is slow to notice the request to stop: the request reaches it only
// once the test lets it go.
class HeldRun : public OfflineJobRun {
public:
    explicit HeldRun(std::shared_ptr<OfflineJobActivity> runArg) : run(std::move(runArg)) {}
    void start() override { run->start(); }
    bool isRunning() const override { return run->isRunning(); }
    bool isFinished() const override { return run->isFinished(); }
    void killJob() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        killed = true;
        if (letGo)
            run->killJob();
    }
    bool waitForEnd(std::chrono::milliseconds limit) override { return run->waitForEnd(limit); }
    void setJobState(std::shared_ptr<FolderJobState> state) override { run->setJobState(std::move(state)); }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        if (killed)
            run->killJob();
    }

private:
    std::shared_ptr<OfflineJobActivity> run;
    std::mutex mutex;
    bool killed = false;
    bool letGo = false;
};

// The runs every scheduler of the runner makes, and whether one of a job ever started while an
// earlier one of it still ran.
class HeldRuns {
public:
    FOOfflineFilesManager::RunFactory factory()
    {
        return [this](const RecordList& settings, const FOOfflineJobData& job, const std::shared_ptr<FOOfflineDB>& db,
                      bool byHand) {
            auto real = std::make_shared<OfflineJobActivity>(settings, job, db, byHand);
            real->setTimeoutOverride(std::chrono::seconds(30));
            auto held = std::make_shared<Started>(*this, real);
            std::lock_guard<std::mutex> lock(mutex);
            runs.push_back(held);
            return held;
        };
    }
    // Runs started so far.
    std::size_t started()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return startedCount;
    }
    bool overlapped()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return overlap;
    }
    std::shared_ptr<HeldRun> first()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return runs.empty() ? nullptr : runs.front();
    }
    std::shared_ptr<HeldRun> last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return runs.empty() ? nullptr : runs.back();
    }
    bool waitForStarted(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return startedCount >= n; });
    }

private:
    class Started : public HeldRun {
    public:
        Started(HeldRuns& ownerArg, std::shared_ptr<OfflineJobActivity> run) : HeldRun(std::move(run)), owner(ownerArg) {}
        void start() override
        {
            {
                std::lock_guard<std::mutex> lock(owner.mutex);
                for (const auto& other : owner.runs)
                    owner.overlap = owner.overlap || (other.get() != this && other->isRunning());
                ++owner.startedCount;
            }
            HeldRun::start();
            owner.changed.notify_all();
        }

    private:
        HeldRuns& owner;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<HeldRun>> runs;
    std::size_t startedCount = 0;
    bool overlap = false;
};

// The due rules' clock: the real time, counting the schedule checks that read it.
class CheckCountingClock : public Ombrix::Clock {
public:
    Poco::Timestamp now() const override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++reads;
        }
        changed.notify_all();
        return Poco::Timestamp();
    }
    Poco::Timestamp::TimeVal monotonicMicros() const override { return real.monotonicMicros(); }
    bool waitFor(long ms, const std::atomic<bool>* stopFlag) override { return real.waitFor(ms, stopFlag); }
    long checks() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }
    bool waitForChecks(long n) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reads >= n; });
    }

private:
    Ombrix::SystemClock real;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable long reads = 0;
};

// A job run held on a download outlives the runner's shutdown wait; the scheduler of the next
// start cannot see it, yet neither "Run Now" nor a due check starts a second run over the same
// folders. Once the held run has ended, the job runs again as usual.
TEST_F(RunnerFixture, ARunThatOutlivedTheShutdownKeepsItsJobFromASecondRun)
{
    server.state().putFile(AppTest::kAccount, "/alice/job/big.txt", "the server's file");
    server.faults().add("/core/downloadfile", FakeFault::delay(120000));
    std::mutex seenMutex;
    std::condition_variable seenChanged;
    int downloads = 0;
    server.setRequestObserver([&](const FakeRecordedRequest& request) {
        if (request.path() != "/core/downloadfile")
            return;
        std::lock_guard<std::mutex> lock(seenMutex);
        ++downloads;
        seenChanged.notify_all();
    });
    auto downloadsSeen = [&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        return downloads;
    };

    HeldRuns runs;
    auto clock = std::make_shared<CheckCountingClock>();
    auto o = options();
    o.schedulerOptions.clock = clock;
    o.schedulerOptions.idleWait = std::chrono::milliseconds(5);
    o.schedulerOptions.shutdownWaitLimit = std::chrono::milliseconds(50);
    o.schedulerOptions.makeRun = runs.factory();
    runner = std::make_unique<FSAppRunner>("/usr/bin", dataPath, syncPath, "trace", o);
    auto job = std::make_shared<FOOfflineJobData>();
    job->localLinkPath = dir / "job";
    job->remotePath = "/alice/job";
    job->syncType = FOOfflineJobData::SYNC_BOTH;
    job->schedule = "1h"; // never run: due at every check
    ASSERT_TRUE(jobs().FOAddJobRecord(*job));
    RecordList alice = loginList(*runner, server.baseUrl(), AppTest::kAccount, AppTest::kPassword);
    ASSERT_TRUE(runner->setSettings(alice));
    {
        std::unique_lock<std::mutex> lock(seenMutex);
        ASSERT_TRUE(seenChanged.wait_for(lock, std::chrono::seconds(30), [&] { return downloads == 1; }));
    }
    const std::shared_ptr<HeldRun> held = runs.first();
    ASSERT_TRUE(held && held->isRunning());

    runner->shutdown(); // its wait runs out
    ASSERT_TRUE(held->isRunning());
    runner->startup();
    ui->clear();
    runner->clearAllOfflineJobs(); // "Run Now"
    runner->addOfflineJob(job);
    const long checks = clock->checks();
    ASSERT_TRUE(clock->waitForChecks(checks + 2));
    EXPECT_EQ(1u, runs.started()) << "no second run beside the held one";
    EXPECT_EQ(1, downloadsSeen());
    const std::vector<std::string> notices = ui->texts(SHOW_NOTIFICATION);
    EXPECT_EQ(1, std::count(notices.begin(), notices.end(), FOOfflineFilesManager::stillRunningNotice(job->localLinkPath)))
        << "the user who asked is told";

    held->release();
    ASSERT_TRUE(held->waitForEnd(std::chrono::seconds(30)));
    ASSERT_TRUE(runs.waitForStarted(2)) << "the next due check runs the job";
    ASSERT_TRUE(runs.last()->waitForEnd(std::chrono::seconds(30)));
    EXPECT_EQ("the server's file", TestSupport::readFile(dir / "job/big.txt"));
    EXPECT_FALSE(runs.overlapped());
    runner.reset();
}

} // namespace
