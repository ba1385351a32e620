#pragma once

#include "SyncTrees.h"
#include "WorkerFixture.h"

#include <DirChangeNotification.h>

#include <Poco/File.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <regex>
#include <string>

namespace EngineTest {

// Time that runs a thousand times faster than the wall clock, so that a worker on its own thread
// gets through its timers (a round, the scan, the next round) in milliseconds.
class FastClock : public Ombrix::Clock {
public:
    FastClock(const Poco::Timestamp& start, Poco::Timestamp::TimeVal startMonotonic)
        : start_(start), startMonotonic_(startMonotonic)
    {
    }

    Poco::Timestamp now() const override
    {
        const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun_);
        return start_ + real.count() * kFactor;
    }
    Poco::Timestamp::TimeVal monotonicMicros() const override
    {
        const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun_);
        return startMonotonic_ + real.count() * kFactor;
    }
    bool waitFor(long ms, const std::atomic<bool>* stopFlag) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(ms * 1000 / kFactor);
        while (std::chrono::steady_clock::now() < until) {
            if (stopFlag && stopFlag->load())
                return true;
            std::this_thread::yield();
        }
        return stopFlag && stopFlag->load();
    }

    // Fast time while it lives; the clock in force before comes back afterwards.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Ombrix::Clock> restore) : restore_(std::move(restore))
        {
            Ombrix::Clock::install(std::make_shared<FastClock>(restore_->now(), restore_->monotonicMicros()));
        }
        ~Scope() { Ombrix::Clock::install(restore_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Ombrix::Clock> restore_;
    };

private:
    static constexpr long kFactor = 1000;
    Poco::Timestamp start_;
    Poco::Timestamp::TimeVal startMonotonic_;
    std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

// One computer of the account: a sync folder with its own data folder, its own "syncclient.db"
// and a real sync worker (its own steps: server round, apply, upload, echo) that the test drives
// pass by pass on its own thread, through the worker's real run loop.
class SyncClient {
public:
    SyncClient(const std::string& root, const RecordList& base, const std::string& id, const std::string& device)
        : root_(root), tree(root + "/sync/My Files")
    {
        Poco::File(root + "/sync/My Files").createDirectories();
        Poco::File(root + "/data").createDirectories();
        RecordMap own = makeRecordMap();
        *own = *base.front();
        (*own)["hostname"] = id;
        (*own)[Ombrix::RMC_CLIENT_ID] = id;
        (*own)["friendlyname"] = device;
        settings = RecordList{own};
        db = std::make_shared<Ombrix::Sync::FSSyncDB>();
        db->openDB(root + "/syncclient.db", "");
    }
    ~SyncClient()
    {
        stop();
        db->closeDB();
    }
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    // Builds the worker and starts it as the application would, without its thread and monitor.
    bool start()
    {
        worker = std::make_unique<Ombrix::Sync::FSWorker>(root_ + "/sync", root_ + "/data", db, false);
        worker->setMonitorEnabled(false);
        worker->setThreadEnabled(false);
        worker->setPassWait(0);
        if (!worker->startup(settings, false, "Network Folders"))
            return false;
        worker->beginRun();
        return true;
    }
    // The same with the worker's own thread, as the application runs it (passes every few ms).
    bool startThreaded()
    {
        worker = std::make_unique<Ombrix::Sync::FSWorker>(root_ + "/sync", root_ + "/data", db, false);
        worker->setMonitorEnabled(false);
        worker->setPassWait(5);
        return worker->startup(settings, false, "Network Folders");
    }
    // The same with the worker's folder monitor, as the application runs it: the worker's own
    // requests scan the whole folder, the monitor's wake-ups only the folders it saw change.
    bool startWatched()
    {
        worker = std::make_unique<Ombrix::Sync::FSWorker>(root_ + "/sync", root_ + "/data", db, false);
        worker->setThreadEnabled(false);
        worker->setPassWait(0);
        if (!worker->startup(settings, false, "Network Folders"))
            return false;
        worker->beginRun();
        return waitUntil([&] { return worker->getMonitor()->health().allWatched(); });
    }
    void stop()
    {
        if (worker)
            worker->shutdown();
        worker.reset();
    }
    void set(const std::string& key, const std::string& value) { (*settings.front())[key] = value; }
    // The program ends and starts again on the same folder and database.
    bool restart()
    {
        stop();
        return start();
    }

    // What a user's "sync now" does, through the real loop: a server round, a scan of the folder,
    // and when it found changes another round, the uploads and the echo round; passes until the
    // worker is quiet. A pass comes a little later than the one before on the test's clock (after
    // a failed round, once the back-off has passed). False when the worker never got quiet.
    bool sync(Ombrix::ManualClock& clock, int maxPasses = 40)
    {
        worker->checkForFSChanges();
        return passUntilQuiet(clock, maxPasses);
    }
    // What the user's changes alone bring about, nothing asked for by the test: passes on the
    // monitor's wake-ups until `done` holds and the worker is quiet. False when a quiet worker
    // hears of nothing more for a minute, or after `maxPasses`.
    bool syncOnWakeUps(Ombrix::ManualClock& clock, const std::function<bool()>& done, int maxPasses = 60)
    {
        for (int i = 0; i < maxPasses; ++i) {
            if (quiet()) {
                if (done())
                    return true;
                if (!waitUntil([&] { return !worker->getQueue().empty(); }))
                    return false;
            }
            clock.advance(2 * 1000000);
            if (!worker->runPass())
                return false;
            if (!waitUntil([&] { return !worker->isScanRunning(); }))
                return false;
        }
        return false;
    }
    bool passUntilQuiet(Ombrix::ManualClock& clock, int maxPasses = 40)
    {
        for (int i = 0; i < maxPasses; ++i) {
            const int wait = worker->getFailedRounds() > 0 ? worker->getCurInterval() : 1;
            clock.advance(static_cast<Poco::Timestamp::TimeDiff>(wait + 1) * 1000000);
            if (!worker->runPass())
                return false;
            if (!waitUntil([&] { return !worker->isScanRunning(); }))
                return false;
            if (quiet())
                return true;
        }
        return false;
    }
    bool quiet() { return !worker->hasScan() && !worker->isScanRequested() && !worker->isSyncRequested() && worker->getQueue().empty(); }

    std::string syncPath() const { return root_ + "/sync"; }
    std::string dataPath() const { return root_ + "/data"; }

    std::shared_ptr<Ombrix::Sync::FSSyncDB> db;
    RecordList settings;
    std::unique_ptr<Ombrix::Sync::FSWorker> worker;

private:
    std::string root_;

public:
    // "My Files" of this computer's sync folder.
    LocalTree tree;
};

// Two computers of one account on the fake server (its folder "/alice"): a scenario reads "the
// server has X; A edits Y; B deletes Z; sync A; sync B; sync A; every side shows W". `remote` is
// the server as another device or the web changes it; `a` and `b` are the two computers.
class TwoClientFixture : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        // A rename or delete of one file out of a few is a large share: the cases that are not
        // about the approval do without it (see DeleteNeedingApproval).
        map()["skipdeleteapproval"] = "1";
        a = std::make_unique<SyncClient>(dir / "a", settings, "client-a", "Laptop");
        b = std::make_unique<SyncClient>(dir / "b", settings, "client-b", "Desktop");
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(b->start());
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        WorkerFixture::TearDown();
    }

    // The server holds the files (path -> content) and both computers have synced them.
    void startWith(const Files& files)
    {
        for (const auto& [rel, content] : files)
            remote.put(rel, content);
        syncAll();
        ASSERT_EQ(a->tree.files(), files);
        ASSERT_EQ(b->tree.files(), files);
    }
    void syncAll()
    {
        sync(*a);
        sync(*b);
    }
    void sync(SyncClient& client) { ASSERT_TRUE(client.sync(*clock)) << "the worker did not get quiet"; }

    // Both computers and the server hold the same files and folders, byte for byte.
    void expectAllEqual()
    {
        const Files onServer = remote.files();
        EXPECT_EQ(a->tree.files(), onServer) << "A differs from the server";
        EXPECT_EQ(b->tree.files(), onServer) << "B differs from the server";
        EXPECT_EQ(a->tree.folders(), remote.folders()) << "A's folders differ from the server's";
        EXPECT_EQ(b->tree.folders(), remote.folders()) << "B's folders differ from the server's";
    }
    // Every version named is still somewhere on the server, under some name (a conflict copy
    // keeps the other side's).
    void expectNoVersionLost(const std::vector<std::string>& versions)
    {
        const Files onServer = remote.files();
        for (const std::string& version : versions) {
            bool found = false;
            for (const auto& [path, content] : onServer)
                found = found || content == version;
            EXPECT_TRUE(found) << "the version \"" << version << "\" is lost";
        }
    }
    // Another sync of each computer finds nothing more to do: no transfer, no delete.
    void expectSettled()
    {
        server.requests().clear();
        syncAll();
        for (const auto& request : server.requests().all()) {
            const std::string path = request.path();
            EXPECT_TRUE(path != "/upload" && path != "/core/downloadfile" && path.rfind("/app/explorer/", 0) != 0)
                << "a settled folder still sends " << request.target;
        }
    }

    // The server forgets every login when the first request to `path` arrives, before it answers
    // that request; the flag tells whether it happened. The test clears the observer.
    std::shared_ptr<std::atomic<bool>> expireLoginsAtFirst(const std::string& path)
    {
        auto expired = std::make_shared<std::atomic<bool>>(false);
        server.setRequestObserver([this, path, expired](const FakeRecordedRequest& request) {
            if (request.path() == path && !expired->exchange(true))
                server.state().expireAllSessions();
        });
        return expired;
    }

    // The program stops while the request numbered `n` to `path` is in flight: the request is held
    // until the stop has begun, then answered. The worker runs with its own thread on a fast clock.
    void stopWhileInFlight(SyncClient& client, const std::string& path, int n)
    {
        client.stop();
        std::mutex mutex;
        std::condition_variable reached;
        int seen = 0;
        int holding = 0; // observer calls still holding their request
        const std::atomic<bool>* stopFlag = nullptr;
        server.setRequestObserver([&](const FakeRecordedRequest& request) {
            if (request.path() != path)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            if (++seen != n || !stopFlag)
                return;
            const std::atomic<bool>* flag = stopFlag;
            ++holding;
            reached.notify_all();
            lock.unlock();
            waitUntil([&] { return flag->load(); });
            lock.lock();
            --holding;
            reached.notify_all();
        });
        {
            FastClock::Scope fast(clock);
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(client.startThreaded());
            stopFlag = &client.worker->getStopFlag();
            EXPECT_TRUE(reached.wait_for(lock, std::chrono::seconds(60), [&] { return seen >= n; }))
                << "the worker never sent request " << n << " to " << path;
            lock.unlock();
            // The worker is freed only once the held request has stopped reading its stop flag,
            // and the observer is gone before the locals it uses.
            client.worker->shutdown();
            lock.lock();
            reached.wait(lock, [&] { return holding == 0; });
            server.setRequestObserver(nullptr);
            lock.unlock();
            client.stop();
        }
    }

    ServerTree remote{server.state(), ConnectorTestSettings::ACCOUNT, "/" + ConnectorTestSettings::ACCOUNT};
    std::unique_ptr<SyncClient> a;
    std::unique_ptr<SyncClient> b;
};

} // namespace EngineTest
