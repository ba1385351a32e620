// The transfer job pool: connectors logged in at the fake server, at most `maxThreads` jobs at
// once on the pool's own threads, a failed job that fails only itself, and a drop of the pool that waits
// for the jobs still running.

#include "../connector/ConnectorTestSettings.h"

#include <FSSimulWorker.h>

#include <FakeCloudServer.h>
#include <ombrixcbfs_Network.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using Ombrix::Sync::ActiveThreadContext;
using Ombrix::Sync::FSSimulWorker;

namespace {

// An owner whose jobs hold until the test lets them go. A job's remote path says how it ends:
// "fail" returns a failed result, "throw" throws, anything else succeeds.
class GatedOwner : public Ombrix::Sync::SimulCallbackBase {
public:
    ActiveThreadContext simulImpl(const ActiveThreadContext& job) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        ++running;
        maxRunning = std::max(maxRunning, running);
        connectorIndexes.insert(job.connectorIndex);
        if (!job.connector || !job.connector->isAuthenticated())
            ++withoutLogin;
        changed.notify_all();
        const bool gated = job.remotePath != "fail" && job.remotePath != "throw";
        if (gated)
            changed.wait(lock, [&] { return permits > 0; });
        if (gated)
            --permits;
        --running;
        ++ended;
        changed.notify_all();
        if (job.remotePath == "throw")
            throw std::runtime_error("body broke");
        ActiveThreadContext result = job;
        result.result = job.remotePath != "fail";
        result.error = result.result ? "" : "scripted failure";
        return result;
    }
    void release(int count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        permits += count;
        changed.notify_all();
    }
    // The limit only ends a test whose event never comes.
    void waitUntil(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), condition));
    }

    std::mutex mutex;
    std::condition_variable changed;
    int permits = 0;
    int started = 0;
    int running = 0;
    int maxRunning = 0;
    int ended = 0;
    int withoutLogin = 0;
    std::set<int> connectorIndexes;
};

ActiveThreadContext jobFor(const std::string& remotePath)
{
    ActiveThreadContext job;
    job.mode = ActiveThreadContext::DOWNLOAD;
    job.remotePath = remotePath;
    return job;
}

class TransferPool : public ::testing::Test {
protected:
    TransferPool()
    {
        server.state().addAccount(ConnectorTestSettings::ACCOUNT, ConnectorTestSettings::PASSWORD);
    }
    RecordList settings() { return ConnectorTestSettings::make(server.baseUrl()); }

    FakeCloudServer server;
    GatedOwner owner;
};

} // namespace

TEST_F(TransferPool, MoreJobsThanThreadsWaitForAFreeSlotAndReuseItsConnector)
{
    FSSimulWorker pool(&owner, 2, settings());
    ASSERT_TRUE(pool.init());
    EXPECT_EQ(pool.connectorCount(), 2);
    EXPECT_EQ(server.state().liveSessionCount(), 2) << "one login per connector";

    ActiveThreadContext first = jobFor("a");
    ActiveThreadContext second = jobFor("b");
    ASSERT_TRUE(pool.addJob(first));
    ASSERT_TRUE(pool.addJob(second));
    EXPECT_NE(first.connectorIndex, second.connectorIndex);
    EXPECT_TRUE(first.connector);
    owner.waitUntil([&] { return owner.started == 2; });
    EXPECT_FALSE(pool.available());

    // A third job waits in addJob until one of the two ends, then takes that job's connector.
    bool thirdAdded = false;
    ActiveThreadContext third = jobFor("c");
    std::thread adder([&] { thirdAdded = pool.addJob(third); });
    owner.release(1);
    adder.join();
    EXPECT_TRUE(thirdAdded);
    owner.waitUntil([&] { return owner.started == 3; });

    owner.release(2);
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(owner.ended, 3);
    EXPECT_EQ(owner.maxRunning, 2);
    EXPECT_EQ(owner.withoutLogin, 0);
    EXPECT_EQ(owner.connectorIndexes, (std::set<int>{0, 1}));
    EXPECT_TRUE(pool.available());
    EXPECT_EQ(pool.runningJobs(), 0);
}

TEST_F(TransferPool, AFailedJobFailsOnlyItselfAndLaterJobsStillStart)
{
    FSSimulWorker pool(&owner, 2, settings());
    ASSERT_TRUE(pool.init());
    ActiveThreadContext slow = jobFor("slow");
    ActiveThreadContext bad = jobFor("fail");
    ASSERT_TRUE(pool.addJob(slow));
    ASSERT_TRUE(pool.addJob(bad));

    // Both slots are taken: this one waits until the failing job ends, and still starts.
    ActiveThreadContext waiting = jobFor("waiting");
    EXPECT_TRUE(pool.addJob(waiting));
    // The failure is known now, and the next job starts all the same (once a slot is free).
    owner.release(3);
    ActiveThreadContext late = jobFor("late");
    EXPECT_TRUE(pool.addJob(late));
    EXPECT_FALSE(pool.waitForAllJobs()) << "the batch still tells that a job failed";
    EXPECT_EQ(owner.ended, 4) << "every job went on to its end";
    EXPECT_EQ(owner.started, 4);
    EXPECT_TRUE(pool.available());
}

TEST_F(TransferPool, ABodyThatThrowsCountsAsFailedAndFreesItsConnector)
{
    FSSimulWorker pool(&owner, 1, settings());
    ASSERT_TRUE(pool.init());
    ActiveThreadContext job = jobFor("throw");
    ASSERT_TRUE(pool.addJob(job));
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_EQ(pool.runningJobs(), 0);
    ActiveThreadContext next = jobFor("next");
    EXPECT_TRUE(pool.addJob(next)) << "its connector is free for the next job";
    owner.release(1);
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_EQ(owner.ended, 2);
}

TEST_F(TransferPool, PoolsWithoutConnectorsRefuseEveryJob)
{
    FSSimulWorker empty(&owner, 0, settings());
    EXPECT_TRUE(empty.init());
    ActiveThreadContext job = jobFor("a");
    EXPECT_FALSE(empty.addJob(job));
    EXPECT_TRUE(empty.waitForAllJobs()) << "a pool that never started a job has not failed";

    RecordList refused = settings();
    (*refused.front())[Ombrix::PASSWORD_KEY] = "wrong";
    FSSimulWorker pool(&owner, 3, refused);
    EXPECT_FALSE(pool.init());
    EXPECT_EQ(pool.connectorCount(), 0);
    EXPECT_FALSE(pool.addJob(job));
    EXPECT_FALSE(pool.available());
    EXPECT_EQ(owner.started, 0);
}

TEST_F(TransferPool, DroppingThePoolMidTransferWaitsForTheRunningJob)
{
    auto pool = std::make_unique<FSSimulWorker>(&owner, 2, settings());
    ASSERT_TRUE(pool->init());
    ActiveThreadContext job = jobFor("long");
    ASSERT_TRUE(pool->addJob(job));
    owner.waitUntil([&] { return owner.started == 1; });

    std::atomic<bool> dropped{false};
    std::thread dropper([&] {
        pool.reset();
        dropped = true;
    });
    // The job still holds: the drop cannot have returned.
    EXPECT_FALSE(dropped.load());
    owner.release(1);
    dropper.join();
    EXPECT_TRUE(dropped.load());
    EXPECT_EQ(owner.ended, 1);
}

TEST_F(TransferPool, ABoundedWaitEndsAtItsLimitAndReapsTheJobsThatEnded)
{
    FSSimulWorker pool(&owner, 2, settings());
    ASSERT_TRUE(pool.init());
    ActiveThreadContext first = jobFor("a");
    ActiveThreadContext second = jobFor("b");
    ASSERT_TRUE(pool.addJob(first));
    ASSERT_TRUE(pool.addJob(second));
    owner.waitUntil([&] { return owner.started == 2; });
    EXPECT_FALSE(pool.waitForAllJobsFor(std::chrono::milliseconds(50))) << "both still hold";
    owner.release(1);
    owner.waitUntil([&] { return owner.ended == 1; });
    EXPECT_FALSE(pool.waitForAllJobsFor(std::chrono::milliseconds(50)));
    EXPECT_EQ(pool.runningJobs(), 1) << "the ended job was reaped";
    owner.release(1);
    EXPECT_TRUE(pool.waitForAllJobsFor(std::chrono::seconds(60)));
    EXPECT_EQ(pool.runningJobs(), 0);
}

TEST_F(TransferPool, ConnectorsLogInAtTheConfiguredServerWhenTheRootRedirectsElsewhere)
{
    // An address no local network vouches for: adopting it would send the password there (and
    // fail, as nothing answers at it).
    server.state().setRootRedirect("http://192.0.2.1:9/ui/core/index.html");
    FSSimulWorker pool(&owner, 2, settings());
    EXPECT_TRUE(pool.init());
    EXPECT_EQ(pool.connectorCount(), 2);
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), 2u);
}

TEST_F(TransferPool, QueuedJobsStartOnTheConnectorsThatJobsFreeAndTheQueueIsBounded)
{
    FSSimulWorker pool(&owner, 2, settings());
    ASSERT_TRUE(pool.init());
    // Two run, two wait in the queue: adding them does not wait for a job to end.
    std::vector<ActiveThreadContext> jobs = {jobFor("a"), jobFor("b"), jobFor("c"), jobFor("d")};
    for (ActiveThreadContext& job : jobs)
        ASSERT_TRUE(pool.addJob(job));
    owner.waitUntil([&] { return owner.started == 2; });
    EXPECT_FALSE(pool.available());

    // A fifth waits until half the queue has started.
    std::atomic<bool> fifthAdded{false};
    ActiveThreadContext fifth = jobFor("e");
    std::thread adder([&] { fifthAdded = pool.addJob(fifth); });
    EXPECT_FALSE(fifthAdded.load());
    owner.release(1);
    adder.join();
    EXPECT_TRUE(fifthAdded.load());

    owner.release(4);
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(owner.started, 5);
    EXPECT_EQ(owner.ended, 5);
    EXPECT_EQ(owner.maxRunning, 2);
    EXPECT_EQ(owner.withoutLogin, 0) << "every queued job got a logged-in connector";
    EXPECT_EQ(owner.connectorIndexes, (std::set<int>{0, 1}));
    EXPECT_TRUE(pool.available());
}
