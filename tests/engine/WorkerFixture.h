#pragma once

#include "../connector/ConnectorTestSettings.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <DirChangeNotification.h>
#include <DirectoryLister.h>
#include <FSMonitor.h>
#include <FSWorker.h>
#include <RecordingUiEventSink.h>
#include <SyncCycleSteps.h>

#include <Clock.h>
#include <DataSyncStore.h>
#include <FSSyncRecord.h>
#include <FSSyncDB.h>
#include <ManualClock.h>
#include <NotificationQueue.h>
#include <OmbrixConstants.h>
#include <Util.h>

#include <FakeCloudServer.h>
#include <ombrixcbfs_Network.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace EngineTest {

// Steps of the sync cycle whose results a test scripts. By default a server round succeeds and
// behaves as the real one does towards the loop: the server counts as reached and the first scan
// is asked for once.
class ScriptedSteps : public Ombrix::Sync::SyncCycleSteps {
public:
    Ombrix::Sync::FSWorker* worker = nullptr;
    // Result of the n-th server round (0-based); empty: true.
    std::function<bool(int)> roundResult;
    // Runs inside the upload step; empty: nothing.
    std::function<void()> onUpload;
    // False: a good round does not count as reaching the server, so no scan ever starts and the
    // manual clock moves only as the test moves it (a scan's pause moves it too).
    bool reachServer = true;
    // True: the worker's own steps run (counted), unless roundResult or onUpload say otherwise.
    bool real = false;
    int rounds = 0;
    int uploads = 0;
    std::vector<std::size_t> changesAtUpload;
    // What the worker's own upload step returned last (real steps only).
    bool lastUploadResult = false;

    bool doSyncFromServer() override
    {
        const int n = rounds++;
        if (real && !roundResult)
            return worker->doSyncFromServer();
        const bool ok = roundResult ? roundResult(n) : true;
        if (ok && reachServer) {
            worker->setServerReached(true);
            if (worker->isFirstScanPending()) {
                worker->getQueue().enqueueNotification(new Ombrix::Sync::DirChangeNotification(true));
                worker->setFirstScanPending(false);
            }
        }
        return ok;
    }
    bool doSyncToServer() override
    {
        ++uploads;
        changesAtUpload.push_back(worker->getChangeList().size());
        if (onUpload)
            onUpload();
        if (real && !onUpload) {
            lastUploadResult = worker->doSyncToServer();
            return lastUploadResult;
        }
        return true;
    }
};

// Lists like the real file system but holds the listing of one folder until it is opened or the
// stop flag it watches is raised: a scan that stays running as long as a test needs it.
class GateLister : public Ombrix::Sync::DirectoryLister {
public:
    std::string gatePath;
    const std::atomic<bool>* stopFlag = nullptr;

    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_ > 0; });
    }
    void list(const std::string& path, std::vector<std::string>& names) override
    {
        if (path == gatePath) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++held_;
            changed_.notify_all();
            // The stop flag has no wake-up of its own: look at it between short waits.
            while (!open_ && !(stopFlag && stopFlag->load()))
                changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
        Ombrix::Sync::DirectoryLister::system()->list(path, names);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int held_ = 0;
};

// A sync folder with "My Files" for the account "alice", a real "syncclient.db", the fake server
// with that account, a manual clock, a recording desktop and scripted steps. The worker is built
// by the test (so that it can change the settings first) and, unless the test asks for its
// thread, driven pass by pass on the test's thread.
class WorkerFixture : public ::testing::Test {
protected:
    using Item = Ombrix::System::NotificationQueue::Item;
    using Kind = Ombrix::System::NotificationQueue::Kind;

    void SetUp() override
    {
        clock = std::make_shared<Ombrix::ManualClock>();
        Ombrix::Clock::install(clock);
        ui = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
        Ombrix::Sync::UiEventSink::install(ui);
        syncPath = dir / "sync";
        dataPath = dir / "data";
        ::mkdir(syncPath.c_str(), 0755);
        ::mkdir(dataPath.c_str(), 0755);
        ::mkdir(path("My Files").c_str(), 0755);
        db = std::make_shared<Ombrix::Sync::FSSyncDB>();
        db->openDB(dir / "syncclient.db", "");
        db->setStatusSet("/alice", "");

        server.state().addAccount(ConnectorTestSettings::ACCOUNT, ConnectorTestSettings::PASSWORD);
        settings = ConnectorTestSettings::make(server.baseUrl());
        map()["hostname"] = "client-1";
        map()["friendlyname"] = "laptop";
        map()["os"] = "linux";
        map()[Ombrix::NETWORKFOLDER_NAME_KEY] = "Network Folders";
        map()[Ombrix::UPLOAD_RESTRICTIONS] = "php|php5";
        map()[Ombrix::DISABLEDOTDOT] = "1";
        map()["skipinusecheck"] = "0";
        steps = std::make_shared<ScriptedSteps>();
    }

    void TearDown() override
    {
        if (worker)
            worker->shutdown();
        worker.reset();
        Ombrix::Sync::UiEventSink::install(nullptr);
        Ombrix::Clock::install(nullptr);
        db->closeDB();
    }

    std::map<std::string, std::string>& map() { return *settings.front(); }
    std::string path(const std::string& rel) const { return syncPath + "/" + rel; }

    void build()
    {
        worker = std::make_unique<Ombrix::Sync::FSWorker>(syncPath, dataPath, db, false);
        worker->setMonitorEnabled(false);
        worker->setPassWait(0);
        worker->setSyncSteps(steps);
        steps->worker = worker.get();
    }

    // Builds the worker and starts it without its thread: passes run on the test's thread.
    bool startDriven()
    {
        build();
        worker->setThreadEnabled(false);
        if (!worker->startup(settings, false, "Network Folders"))
            return false;
        worker->beginRun();
        return true;
    }

    void advance(long long seconds) { clock->advance(seconds * 1000000); }
    void pass() { ASSERT_TRUE(worker->runPass()); }
    // A pass, then waits for a scan it started to end (the scan runs on the shared pool).
    void passAndSettle()
    {
        pass();
        ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
    }

    // A record of the account "alice" at a local path below "My Files" (type 0 folder, 1 file of
    // one byte), with the server path that the path maps to.
    static Ombrix::Sync::FSSyncRecordPtr recordAt(int type, const std::string& localPath)
    {
        const auto slash = localPath.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : localPath.substr(0, slash);
        const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
        const auto remote = [](const std::string& local) {
            return local.rfind("My Files/", 0) == 0 ? "/alice/" + local.substr(std::string("My Files/").size())
                                                    : std::string("/alice");
        };
        return std::make_shared<Ombrix::Sync::FSSyncRecord>(
            Ombrix::Util::createUUIDFromString("seed:" + localPath), type, name,
            parent.empty() ? std::string() : remote(parent), remote(localPath), type == 1 ? 1 : 0, 0, "", "", "server",
            "/alice", parent, localPath);
    }
    // Stores the records as the sync folder "/alice"'s.
    void seed(const std::vector<Ombrix::Sync::FSSyncRecordPtr>& records)
    {
        Ombrix::DataSync::DataSyncStore store;
        for (const auto& r : records)
            store.addNewRecord(r);
        int count = 0;
        ASSERT_TRUE(db->saveDataStore("/alice", store, count));
    }

    std::vector<Item> takeAlerts()
    {
        std::vector<Item> items;
        Item item;
        while (worker->getAlertQueue().getNextItem(item))
            items.push_back(item);
        return items;
    }

    TestSupport::TempDir dir;
    std::string syncPath;
    std::string dataPath;
    std::shared_ptr<Ombrix::ManualClock> clock;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> ui;
    std::shared_ptr<Ombrix::Sync::FSSyncDB> db;
    FakeCloudServer server;
    RecordList settings;
    std::shared_ptr<ScriptedSteps> steps;
    std::unique_ptr<Ombrix::Sync::FSWorker> worker;
};

} // namespace EngineTest
