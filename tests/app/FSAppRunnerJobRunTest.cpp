// A folder job run that outlives the scheduler's shutdown wait: what the runner does to files and
// to the job database afterwards waits for it.
#include "RunnerFixture.h"

#include "FOOfflineFilesManager.h"
#include "OfflineJobRun.h"

#include <Poco/File.h>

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

} // namespace
