// The browser's jobs running in its pool of three connectors: the one-per-tick hand-over of the
// pending list, a job that throws, and a cancel that stops every running transfer at once.

#include "TransferFixture.h"

#include <BrowserDataStore.h>
#include <BrowserTransferQueue.h>

#include <FSSimulWorker.h>

#include <atomic>
#include <deque>
#include <filesystem>

using Ombrix::Sync::ActiveThreadContext;
using Ombrix::Sync::BrowserDataStore;
using Ombrix::Sync::BrowserTransferJobs;
using Ombrix::Sync::BrowserTransferQueue;
using Ombrix::Sync::FSSimulWorker;
namespace fs = std::filesystem;

namespace {

// Each test gets a pool that runs the fixture's job bodies with the fixture's settings, so its
// jobs reach the same fake server as the logged-in connector.
class TransferPool : public TransferFixture {
protected:
    TransferPool()
    {
        // The pool is given the jobs' cancel flag before init, so that jobs.cancelAll() reaches
        // transfers already running in the pool; the cancel test depends on this.
        pool.setCancelFlag(jobs.cancelFlagPointer());
        EXPECT_TRUE(pool.init());
    }
    // Teardown runs after the test body's locals are gone, so the observer, which may capture them
    // by reference, is cleared first; then every job is cancelled and awaited, so no worker still
    // touches the fixture's members while they are destroyed.
    ~TransferPool() override
    {
        server.setRequestObserver(nullptr);
        jobs.cancelAll();
        pool.waitForAllJobs();
    }

    // Takes a pointer to the base class's jobs, which is built before this member and destroyed
    // after it, so the pointer stays valid for the pool's whole life.
    FSSimulWorker pool{&jobs, 3, settings()};
};

} // namespace

// Three files whose content is their own name are queued as uploads, and each tick hands exactly
// one of them to the pool.
TEST_F(TransferPool, OneJobStartsPerTickAndAThrowingJobDoesNotStallTheQueue)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        TestSupport::writeFile(dir / name, name);
    std::deque<ActiveThreadContext> pending;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        pending.push_back(BrowserTransferJobs::uploadJob(home(), dir / name));

    // The first job's report breaks (as if the window were gone): it still counts as attempted.
    sink.throwOnNextRow = true;
    // The sink throws on the first row report, yet the tick still succeeds and the list shrinks
    // from 3 to 2.
    EXPECT_TRUE(BrowserTransferQueue::tickTimer(pending, &pool));
    EXPECT_EQ(pending.size(), 2u) << "one job per tick";
    EXPECT_TRUE(pool.waitForAllJobs()) << "the pool is not marked failed";
    // Two more ticks drain b.txt and c.txt, waiting after each one so the next tick finds an idle
    // pool.
    while (!pending.empty()) {
        EXPECT_TRUE(BrowserTransferQueue::tickTimer(pending, &pool));
        pool.waitForAllJobs();
    }
    // Once the list is empty, tickTimer reports false whether or not a pool is given.
    EXPECT_FALSE(BrowserTransferQueue::tickTimer(pending, &pool)) << "nothing pending";
    EXPECT_FALSE(BrowserTransferQueue::tickTimer(pending, nullptr));
    // All three files arrive, a.txt included: the throw hit only its report, not the transfer.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(serverContent(name), name);
}

// The store keeps its jobs in the order they were added and hands them out from the front, one per
// tick.
TEST_F(TransferPool, TheDataStoreStartsItsWaitingJobsOldestFirst)
{
    for (const char* name : {"a.txt", "b.txt"})
        TestSupport::writeFile(dir / name, name);
    BrowserDataStore store;
    for (const char* name : {"a.txt", "b.txt"})
        store.addJob(BrowserTransferJobs::uploadJob(home(), dir / name));

    // Without a pool the tick hands nothing over and reports false, and both jobs stay waiting.
    EXPECT_FALSE(store.tickTimer(nullptr)) << "no pool yet";
    ASSERT_EQ(store.pendingJobs.size(), 2u) << "nothing is lost while there is no pool";

    ASSERT_TRUE(store.tickTimer(&pool));
    ASSERT_EQ(store.pendingJobs.size(), 1u) << "one job per tick";
    // After one tick b.txt is at the front, so a.txt was the job handed over.
    EXPECT_EQ(store.pendingJobs.front().localPath, std::string(dir / "b.txt")) << "the oldest went first";
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(serverContent("a.txt"), "a.txt");
    // Only the job that was handed over has run; b.txt still waits in the store.
    EXPECT_FALSE(serverHas("b.txt"));

    ASSERT_TRUE(store.tickTimer(&pool));
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(serverContent("b.txt"), "b.txt");
    EXPECT_FALSE(store.tickTimer(&pool)) << "nothing waits";
}

// Three transfers run at once in the pool, each held by the server for 60 seconds. A cancel must
// end all three well before that, report each one as failed, and leave nothing behind.
TEST_F(TransferPool, CancelStopsEveryRunningTransfer)
{
    // Two uploads and a download held by the server until the client gives up.
    putFile("remote.bin", std::string(100000, 'r'));
    TestSupport::writeFile(dir / "one.bin", std::string(3 * 1048576, '1'));
    TestSupport::writeFile(dir / "two.bin", std::string(3 * 1048576, '2'));
    fs::create_directories(dir / "dl");
    const ActiveThreadContext download = downloadJob("", "remote.bin", dir / "dl");
    // Each delay covers as many requests of its path as this test makes: two uploads and one
    // download.
    server.faults().add("/upload", FakeFault::delay(60000), 2);
    server.faults().add("/core/downloadfile", FakeFault::delay(60000), 1);
    std::mutex mutex;
    std::condition_variable arrived;
    int held = 0;
    // Runs on the server's threads. It counts each held request under the mutex and wakes the
    // waiting test.
    server.setRequestObserver([&](const FakeRecordedRequest& request) {
        if (request.path() == "/upload" || request.path() == "/core/downloadfile") {
            std::lock_guard<std::mutex> lock(mutex);
            ++held;
            arrived.notify_all();
        }
    });

    std::deque<ActiveThreadContext> pending{BrowserTransferJobs::uploadJob(home(), dir / "one.bin"),
                                            BrowserTransferJobs::uploadJob(home(), dir / "two.bin"), download};
    // Three ticks, one job each; the ASSERT stops the test if a tick hands nothing over.
    while (!pending.empty())
        ASSERT_TRUE(BrowserTransferQueue::tickTimer(pending, &pool));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 20 seconds for all three requests to reach the server, so the cancel hits
        // running transfers rather than jobs not yet started.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return held >= 3; }));
    }
    const auto started = std::chrono::steady_clock::now();
    jobs.cancelAll();
    EXPECT_TRUE(pool.waitForAllJobs());
    // Thirty seconds is less than the server's 60-second hold, so finishing in time means the
    // cancel ended the transfers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "cancelled, not timed out";

    const auto rows = sink.rowTexts();
    // Each of the three transfers must have left a row whose status is Failed.
    for (const std::string& row : {std::string("2 one.bin /alice/one.bin Failed Upload"),
                                   std::string("2 two.bin /alice/two.bin Failed Upload"),
                                   std::string("2 remote.bin /alice/remote.bin Failed Download")})
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    // The cancelled download leaves no file in its target folder, and the cancelled upload leaves
    // none on the server.
    EXPECT_TRUE(fs::is_empty(dir / "dl"));
    EXPECT_FALSE(serverHas("one.bin"));
}
