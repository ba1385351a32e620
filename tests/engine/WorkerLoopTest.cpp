#include "TooDeepFolderChain.h"
#include "WorkerFixture.h"

#include <ForceDirChangeNotification.h>

#include <DataSyncStore.h>
#include <FSSyncRecord.h>

#include <functional>
#include <future>
#include <set>

using namespace EngineTest;
using Ombrix::Sync::FSWorker;

namespace {

class WorkerLoopTest : public WorkerFixture {};

class WorkerTimerTest : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        steps->reachServer = false;
    }
};

} // namespace

TEST_F(WorkerTimerTest, FirstRoundComesOnThePassTwoWholeSecondsAfterConstruction)
{
    ASSERT_TRUE(startDriven());
    pass();
    EXPECT_EQ(steps->rounds, 0);
    advance(1);
    pass();
    EXPECT_EQ(steps->rounds, 0) << "1 whole second does not exceed the interval of 1";
    advance(1);
    pass();
    EXPECT_EQ(steps->rounds, 1);
    EXPECT_FALSE(worker->isSyncRequested());
    // Then every sync frequency (120 s): 120 whole seconds are not enough, 121 are.
    advance(120);
    pass();
    EXPECT_EQ(steps->rounds, 1);
    advance(1);
    pass();
    EXPECT_EQ(steps->rounds, 2);
    EXPECT_EQ(worker->getSyncStatus(), "Idle");
}

TEST_F(WorkerTimerTest, FailedRoundsBackOffDoublingUpToHalfAnHourAndAGoodRoundOrSyncNowResets)
{
    bool ok = false;
    steps->roundResult = [&](int) { return ok; };
    ASSERT_TRUE(startDriven());
    advance(2);
    pass();
    ASSERT_EQ(steps->rounds, 1);
    EXPECT_TRUE(worker->isSyncRequested()) << "a failed round keeps the request";

    const std::vector<int> waits = {120, 240, 480, 960, 1800, 1800};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE("failure " + std::to_string(i + 1));
        EXPECT_EQ(worker->getCurInterval(), waits[i]);
        EXPECT_EQ(worker->getFailedRounds(), static_cast<int>(i + 1));
        // The pending request does not shorten the wait, and neither do passes.
        advance(waits[i]);
        pass();
        pass();
        EXPECT_EQ(steps->rounds, static_cast<int>(i + 1));
        advance(1);
        pass();
        EXPECT_EQ(steps->rounds, static_cast<int>(i + 2));
    }

    // The user's sync-now ends the back-off: the next pass that comes 2 s later runs a round.
    worker->checkForFSChanges();
    EXPECT_EQ(worker->getFailedRounds(), 0);
    EXPECT_EQ(worker->getCurInterval(), 120);
    const int before = steps->rounds;
    advance(2);
    pass();
    EXPECT_EQ(steps->rounds, before + 1);
    EXPECT_EQ(worker->getCurInterval(), 120) << "one failure after sync-now waits one frequency";

    // A good round clears the count and the request.
    ok = true;
    advance(121);
    pass();
    EXPECT_EQ(steps->rounds, before + 2);
    EXPECT_EQ(worker->getFailedRounds(), 0);
    EXPECT_FALSE(worker->isSyncRequested());
    EXPECT_EQ(worker->getCurInterval(), 120);
}

TEST_F(WorkerTimerTest, ALongerWaitAskedByAStepIsKept)
{
    // A refused login inside the round stretches the wait to 20 times the frequency.
    steps->roundResult = [&](int) {
        worker->setCurInterval(20 * worker->getSyncFrequency());
        return false;
    };
    ASSERT_TRUE(startDriven());
    advance(2);
    pass();
    EXPECT_EQ(steps->rounds, 1);
    EXPECT_EQ(worker->getCurInterval(), 2400);
    advance(2400);
    pass();
    EXPECT_EQ(steps->rounds, 1);
    advance(1);
    pass();
    EXPECT_EQ(steps->rounds, 2);
}

TEST_F(WorkerTimerTest, SettingTheWallClockBackOrForwardNeitherStallsNorFloodsTheLoop)
{
    bool ok = true;
    steps->roundResult = [&](int) { return ok; };
    server.state().removeStatusField(Ombrix::RMC_LEVEL_KEY);
    ASSERT_TRUE(startDriven());
    advance(2);
    pass();
    ASSERT_EQ(steps->rounds, 1);

    const Poco::Timestamp::TimeDiff hour = 3600LL * 1000000;
    for (const Poco::Timestamp::TimeDiff jump : {-2 * hour, 10 * hour}) {
        SCOPED_TRACE("wall clock moved by " + std::to_string(jump / hour) + " h");
        const int before = steps->rounds;
        const std::size_t polls = server.requests().countTo("/core/getrmccommands");
        clock->set(clock->now() + jump);
        pass();
        EXPECT_EQ(steps->rounds, before) << "the jump alone runs no round";
        EXPECT_EQ(server.requests().countTo("/core/getrmccommands"), polls) << "nor a remote-command poll";

        // "Sync now" comes on the next pass two seconds later, whichever way the clock went.
        worker->checkForFSChanges();
        advance(2);
        pass();
        EXPECT_EQ(steps->rounds, before + 1);
        // Then every sync frequency, and a failed round's back-off is waited out as long as it says.
        advance(121);
        pass();
        EXPECT_EQ(steps->rounds, before + 2);
        ok = false;
        advance(121);
        pass();
        EXPECT_EQ(steps->rounds, before + 3);
        clock->set(clock->now() - jump);
        advance(120);
        pass();
        EXPECT_EQ(steps->rounds, before + 3);
        advance(1);
        pass();
        EXPECT_EQ(steps->rounds, before + 4);
        ok = true;
        worker->requestSync();
        advance(2);
        pass();
        EXPECT_EQ(steps->rounds, before + 5);
        EXPECT_EQ(worker->getFailedRounds(), 0);
    }
}

TEST_F(WorkerTimerTest, UnsyncedCheckRunsEverySixHours)
{
    TestSupport::writeFile(path("notes.txt"), "x");
    ASSERT_TRUE(startDriven());
    advance(21600);
    pass();
    EXPECT_TRUE(takeAlerts().empty());
    advance(1);
    pass();
    auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message,
              "Unknown Folders Found at " + syncPath + ", remove them or move them inside My Files or other subfolders");
    EXPECT_EQ(alerts[0].extra, syncPath);
    EXPECT_EQ(alerts[0].title, "Ombrix Sync");
    EXPECT_TRUE(alerts[0].flag);
    EXPECT_EQ(alerts[0].kind, Kind::Notice);
    advance(21600);
    pass();
    EXPECT_TRUE(takeAlerts().empty());
    advance(1);
    pass();
    EXPECT_EQ(takeAlerts().size(), 1u) << "still there six hours later: raised again";
}

TEST_F(WorkerTimerTest, RemoteCommandsArePolledEveryFiveMinutesEvenWithoutRemoteManagementStatus)
{
    server.state().removeStatusField(Ombrix::RMC_LEVEL_KEY);
    server.state().queueRmcCommand(ConnectorTestSettings::CLIENT_ID, Ombrix::RMC_DISPLAY_MESSAGE_KEY, "hello");
    ASSERT_TRUE(startDriven());
    EXPECT_EQ(server.requests().countTo("/core/getrmccommands"), 0u) << "no poll after a login without rmclevel";
    advance(300);
    pass();
    EXPECT_EQ(server.requests().countTo("/core/getrmccommands"), 0u);
    advance(1);
    pass();
    EXPECT_EQ(server.requests().countTo("/core/getrmccommands"), 1u);
    auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Admin Message: hello");
    EXPECT_FALSE(alerts[0].flag);
    EXPECT_EQ(alerts[0].kind, Kind::Command);
}

TEST_F(WorkerTimerTest, BeforeTheServerIsReachedNoScanStartsAndTheRequestRepeats)
{
    ScopedLogCapture logs({"Sync"});
    ASSERT_TRUE(startDriven());
    advance(2);
    pass(); // a good round that does not count as reaching the server
    worker->fileChanged();
    pass();
    pass();
    EXPECT_FALSE(worker->hasScan());
    EXPECT_TRUE(worker->isScanRequested());
    EXPECT_EQ(logs->count("Requesting another FS Scan"), 2u);
    EXPECT_EQ(logs->count("--> Force Dir Change Notification..."), 1u);
}

struct SelfScanCase {
    const char* name;
    const char* value; // nullptr: key absent
    long long quietFor; // seconds after which no self-scan has been asked yet
    bool expectScan;
};

class WorkerSelfScanTest : public WorkerTimerTest, public ::testing::WithParamInterface<SelfScanCase> {};

TEST_P(WorkerSelfScanTest, SelfScanAfterTheConfiguredSecondsWithoutScan)
{
    const SelfScanCase& c = GetParam();
    if (c.value)
        map()["totalsecswithoutscan"] = c.value;
    ScopedLogCapture logs({"Sync"});
    ASSERT_TRUE(startDriven());
    advance(c.quietFor);
    pass();
    EXPECT_EQ(logs->count("===> Starting Manual FS Scan ===>"), 0u);
    advance(1);
    pass();
    EXPECT_EQ(logs->count("===> Starting Manual FS Scan ===>") > 0, c.expectScan);
    if (c.expectScan) {
        pass();
        EXPECT_TRUE(worker->isScanRequested()) << "the posted notification asks for a scan";
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, WorkerSelfScanTest,
                         ::testing::Values(SelfScanCase{"absent", nullptr, 36000, true},
                                           SelfScanCase{"empty", "", 36000, true},
                                           SelfScanCase{"minus_one", "-1", 36000, true},
                                           SelfScanCase{"hundred", "100", 100, true},
                                           SelfScanCase{"zero", "0", 100000, false},
                                           SelfScanCase{"negative", "-5", 100000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerLoopTest, FirstGoodRoundQueuesTheScanWhoseChangesAreUploadedAndEchoed)
{
    TestSupport::writeFile(path("My Files/new.txt"), "fresh");
    ASSERT_TRUE(startDriven());
    advance(2);
    pass(); // first round: the server is reached, the first scan is queued
    EXPECT_EQ(steps->rounds, 1);
    EXPECT_FALSE(worker->hasScan());
    pass(); // the queued notification starts the scan
    ASSERT_TRUE(worker->hasScan());
    ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
    pass(); // results taken: changes ask for a round at once, then the upload and the echo round
    EXPECT_FALSE(worker->hasScan());
    EXPECT_EQ(steps->uploads, 1);
    ASSERT_EQ(steps->changesAtUpload.size(), 1u);
    EXPECT_GE(steps->changesAtUpload[0], 1u);
    EXPECT_EQ(steps->rounds, 3);
    EXPECT_FALSE(worker->isSyncRequested());
    EXPECT_TRUE(worker->getChangeList().empty());
    EXPECT_EQ(worker->getSyncStatus(), "Idle");
}

TEST_F(WorkerLoopTest, NoRoundStartsWhileAScanRuns)
{
    auto gate = std::make_shared<GateLister>();
    gate->gatePath = syncPath;
    build();
    gate->stopFlag = &worker->getStopFlag();
    worker->setLister(gate);
    worker->setThreadEnabled(false);
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
    worker->beginRun();
    advance(2);
    pass();
    pass();
    ASSERT_TRUE(gate->waitUntilHeld());
    EXPECT_EQ(worker->getSyncStatus(), "Checking changes in Sync Folder...");
    worker->checkForFSChanges();
    advance(500);
    pass();
    pass();
    EXPECT_EQ(steps->rounds, 1) << "a due round waits for the running scan";
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
    pass();
    EXPECT_GE(steps->rounds, 2) << "the round starts on the pass that takes in the scan's results";
}

TEST_F(WorkerTimerTest, ARoundWithDeltaLeftOverDropsTheChangesWithoutUploading)
{
    auto record = std::make_shared<Ombrix::Sync::FSSyncRecord>();
    steps->roundResult = [&](int n) {
        worker->getChangeList().push_back(record);
        if (n == 0)
            worker->getDeltaRecords().push_back(record);
        return true;
    };
    ASSERT_TRUE(startDriven());
    advance(2);
    pass();
    EXPECT_EQ(steps->uploads, 0);
    EXPECT_FALSE(worker->isSyncRequested());
    EXPECT_TRUE(worker->getChangeList().empty());
    EXPECT_TRUE(worker->getDeltaRecords().empty());
    worker->checkForFSChanges();
    advance(2);
    pass();
    EXPECT_EQ(steps->uploads, 1);
    EXPECT_EQ(steps->rounds, 3) << "the upload is followed at once by the echo round";
}

TEST_F(WorkerLoopTest, IgnoredChangeNotificationsStartNoScanButAForcedOneDoes)
{
    map()["ignorefilechangenotifications"] = "1";
    ScopedLogCapture logs({"Sync"});
    ASSERT_TRUE(startDriven());
    advance(2);
    pass(); // the first round queues the first scan's notification...
    pass(); // ...which is ignored
    EXPECT_FALSE(worker->hasScan());
    EXPECT_GE(logs->count("Ignoring File Change Notification..."), 1u);
    worker->checkForFSChanges();
    advance(2);
    pass();
    EXPECT_EQ(steps->rounds, 2) << "sync-now still runs a round";
    EXPECT_FALSE(worker->hasScan());
    worker->fileChanged();
    pass();
    EXPECT_TRUE(worker->hasScan());
    ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
}

TEST_F(WorkerLoopTest, ConflictAlertAtMostEverySixThousandSeconds)
{
    // A recorded file changed on disk with a conflict copy beside it: the scan holds it back.
    seed({recordAt(1, "My Files/a.txt")});
    TestSupport::writeFile(path("My Files/a.txt"), "changed here");
    TestSupport::writeFile(path("My Files/a(Conflict_laptop_2026-01-01-00-00-00).txt"), "theirs");
    const std::string conflictText =
        "1 conflict files found, please View Errors and Conflicts via more options to resolve conflict.";
    const auto conflictAlerts = [&] {
        std::size_t n = 0;
        for (const auto& a : takeAlerts())
            n += a.message == conflictText ? 1 : 0;
        return n;
    };

    ASSERT_TRUE(startDriven());
    advance(2);
    pass();
    passAndSettle();
    pass();
    EXPECT_EQ(conflictAlerts(), 0u) << "within 6000 s of construction";

    advance(6000);
    worker->fileChanged();
    passAndSettle();
    pass();
    EXPECT_EQ(conflictAlerts(), 1u);

    worker->fileChanged();
    passAndSettle();
    pass();
    EXPECT_EQ(conflictAlerts(), 0u) << "not again right after";
}

TEST_F(WorkerLoopTest, ShutdownIsPromptWithAScanAndTwoChunkedUploadsRunning)
{
    auto gate = std::make_shared<GateLister>();
    gate->gatePath = syncPath;
    build();
    // A pass waits ten minutes for news: a shutdown that waited one out would never pass the
    // generous limit below, while a woken one takes a moment on any machine.
    worker->setPassWait(600000);
    gate->stopFlag = &worker->getStopFlag();
    worker->setLister(gate);

    // Two uploads of two chunks each; the server holds the first chunk of each until the worker
    // is asked to stop, so both are mid-upload when shutdown comes.
    const std::string big = dir / "big.bin";
    TestSupport::writeFile(big, std::string(static_cast<std::size_t>(FSWorker::kChunkSize) + 1, 'x'));
    std::atomic<int> held{0};
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        if (r.path() != "/upload")
            return;
        ++held;
        waitUntil([&] { return worker->getStopFlag().load(); }, std::chrono::seconds(20));
    });

    advance(2);
    worker->fileChanged(); // the first pass then comes at once
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
    ASSERT_TRUE(gate->waitUntilHeld()) << "the first round queued the scan, which now runs";

    std::vector<Poco::ActiveResult<Ombrix::Sync::ActiveThreadContext>> jobs;
    for (int i = 0; i < 2; ++i) {
        Ombrix::Sync::ActiveThreadContext job;
        job.mode = Ombrix::Sync::ActiveThreadContext::UPLOAD;
        job.chunked = true;
        job.remotePath = "/alice";
        job.localPath = big;
        job.connector = std::make_shared<Ombrix::OmbrixConnector>(settings, false, "Didar Edaz");
        ASSERT_TRUE(job.connector->Authenticate(false));
        jobs.push_back(worker->startJob(job));
    }
    ASSERT_TRUE(waitUntil([&] { return held.load() == 2; }));

    auto done = std::async(std::launch::async, [&] { return worker->shutdown(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "shutdown must not wait out the pass";
    EXPECT_FALSE(worker->isRunning());
    EXPECT_FALSE(worker->hasScan()) << "the running scan is stopped and deleted";
    EXPECT_EQ(worker->getSyncStatus(), "Shutting down...");
    for (auto& job : jobs) {
        job.wait();
        EXPECT_FALSE(job.data().result);
        EXPECT_EQ(job.data().error, "Canceled by user") << "every running chunked upload sees the stop";
    }
    EXPECT_EQ(held.load(), 2) << "no second chunk was sent";
    server.setRequestObserver(nullptr);
}


TEST_F(WorkerLoopTest, DeletionsBelowAFolderTheScanFoundEmptiedWaitForTheUser)
{
    // "Disk" is still there but everything recorded below it is gone (an unmounted disk looks
    // like that); 3 deletions of 13 files stay under the 50 % that would otherwise ask.
    map()["deleteapprovalpct"] = "50";
    std::vector<Ombrix::Sync::FSSyncRecordPtr> records = {recordAt(0, "My Files"), recordAt(0, "My Files/Disk"),
                                                          recordAt(0, "My Files/keep")};
    for (int i = 0; i < 10; ++i) {
        TestSupport::writeFile(path("My Files/keep/k" + std::to_string(i)), "k");
        records.push_back(recordAt(1, "My Files/keep/k" + std::to_string(i)));
    }
    for (int i = 0; i < 3; ++i)
        records.push_back(recordAt(1, "My Files/Disk/d" + std::to_string(i)));
    ::mkdir(path("My Files/Disk").c_str(), 0755);
    seed(records);

    std::vector<bool> answers;
    std::vector<std::string> emptied;
    steps->onUpload = [&] {
        for (const auto& f : worker->getEmptiedFolders())
            emptied.push_back(f.localPath);
        answers.push_back(worker->approveDeletions());
    };
    ScopedLogCapture logs({"Sync"});
    ASSERT_TRUE(startDriven());
    advance(2);
    pass();
    passAndSettle();
    pass();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(emptied, (std::vector<std::string>{"My Files/Disk"}));
    ASSERT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 1u);
    EXPECT_EQ(ui->events().back().number, 3);
    EXPECT_EQ(logs->count("Every recorded item below My Files/Disk vanished (3)"), 1u);
    EXPECT_TRUE(worker->getEmptiedFolders().empty()) << "kept only with the change list it belongs to";

    // The user says yes: the next scan finds the same and the approval lets it go.
    worker->deleteApproved(3);
    advance(2);
    pass();
    passAndSettle();
    pass();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1]);
}

TEST_F(WorkerLoopTest, OnlyDeletionsAtOrBelowAnEmptiedFolderCount)
{
    build();
    worker->getEmptiedFolders().push_back(Ombrix::Sync::EmptiedFolder{"My Files/Disk", "/alice/Disk", 2});
    struct Case {
        const char* local;
        const char* remote;
        int deleted;
        bool below;
    };
    const std::vector<Case> cases = {
        {"My Files/Disk/a", "/alice/Disk/a", 1, true},
        {"My Files/Disk", "/alice/Disk", 1, true},
        {"My Files/Disk2/a", "/alice/Disk2/a", 1, false},
        {"My Files/Disk/a", "/alice/Disk/a", 0, false}, // changed, not deleted
        {"My Files/Other", "/alice/Other", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.local) + (c.deleted ? " deleted" : " changed"));
        worker->getChangeList().clear();
        auto record = std::make_shared<Ombrix::Sync::FSSyncRecord>();
        record->localFullPath = c.local;
        record->fullPath = c.remote;
        record->isDeleted = c.deleted;
        worker->getChangeList().push_back(record);
        EXPECT_EQ(worker->deletesBelowEmptiedFolder(), c.below);
    }
}

TEST_F(WorkerLoopTest, ABlindFolderMonitorMakesTheWorkerScanEveryFewMinutes)
{
    build();
    worker->setMonitorEnabled(true);
    worker->setThreadEnabled(false);
    ScopedLogCapture logs({"Sync"});
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
    worker->beginRun();
    ASSERT_TRUE(worker->getMonitor());
    ASSERT_TRUE(waitUntil([&] { return worker->getMonitor()->health().allWatched(); }));
    advance(301);
    pass();
    EXPECT_EQ(logs->count("===> Starting Manual FS Scan ===>"), 0u) << "a seeing monitor: the 10-hour self-scan";

    // The sync folder goes away: the monitor cannot see it, the worker stops trusting it.
    Poco::File(syncPath).remove(true);
    ASSERT_TRUE(waitUntil([&] { return worker->getMonitor()->health().rootLost; }));
    pass();
    EXPECT_EQ(logs->count("Changes may go unnoticed (the sync folder itself is gone): scanning every 300 seconds"), 1u);
    advance(301);
    pass();
    EXPECT_GE(logs->count("===> Starting Manual FS Scan ===>"), 1u);

    // Back again and watched again: the fallback ends.
    ::mkdir(syncPath.c_str(), 0755);
    ASSERT_TRUE(waitUntil([&] { return worker->getMonitor()->health().allWatched(); }));
    pass();
    EXPECT_EQ(logs->count("The folder monitor sees every folder again"), 1u);
}

namespace {

// The worker with its real folder monitor, driven pass by pass; "My Files/a" and "My Files/b" are
// recorded, so the first scan finds nothing to send.
class WorkerScanScopeTest : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        for (const char* folder : {"My Files/a", "My Files/b"})
            ::mkdir(path(folder).c_str(), 0755);
        seed({recordAt(0, "My Files"), recordAt(0, "My Files/a"), recordAt(0, "My Files/b")});
    }

    void startWithMonitor()
    {
        build();
        worker->setMonitorEnabled(true);
        worker->setThreadEnabled(false);
        ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
        worker->beginRun();
        ASSERT_TRUE(waitUntil([&] { return worker->getMonitor()->health().allWatched(); }));
        advance(2);
        pass(); // the first round asks for the first scan
        passAndSettle();
        ASSERT_TRUE(worker->getLastScanScope().whole) << "the first scan looks at everything";
        settle();
    }
    // Passes until nothing is asked for and no scan runs.
    void settle()
    {
        for (int i = 0; i < 10 && (worker->hasScan() || worker->isScanRequested() || worker->isSyncRequested()); ++i) {
            advance(2);
            passAndSettle();
        }
        ASSERT_FALSE(worker->hasScan() || worker->isScanRequested() || worker->isSyncRequested());
    }
    // Waits for the monitor's wake-up of a change, then runs the pass that takes it in.
    void passOnWakeUp()
    {
        ASSERT_TRUE(waitUntil([&] { return worker->getQueue().size() > 0; }));
        passAndSettle();
    }
    // A link is made with one event: its wake-up carries its whole change.
    void link(const std::string& rel) { ASSERT_EQ(::symlink("x", path(rel).c_str()), 0); }
    // So is a file written outside the sync folder and moved in (written in place, its later
    // events could wake the worker again after the scan it asked for).
    void moveIn(const std::string& rel, const std::string& content)
    {
        const std::string outside = dir / "outside.tmp";
        TestSupport::writeFile(outside, content);
        ASSERT_EQ(std::rename(outside.c_str(), path(rel).c_str()), 0);
    }
};

} // namespace

TEST_F(WorkerScanScopeTest, AMonitorEventScansItsFolderAndEveryOtherReasonTheWholeFolder)
{
    ASSERT_NO_FATAL_FAILURE(startWithMonitor());

    link("My Files/a/l1");
    passOnWakeUp();
    EXPECT_FALSE(worker->getLastScanScope().whole);
    EXPECT_EQ(worker->getLastScanScope().folders, std::set<std::string>{path("My Files/a")});
    settle();

    struct Case {
        const char* what;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"sync now", [&] { worker->checkForFSChanges(); }},
        {"a file changed, as a local caller says", [&] { worker->fileChanged(); }},
        {"the user approved deletions", [&] { worker->deleteApproved(1); }},
        {"the periodic self-scan", [&] { advance(FSWorker::kSelfScanDefaultSeconds + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.ask();
        advance(2);
        passAndSettle();
        if (!worker->hasScan())
            passAndSettle(); // the self-scan's notification is read on the pass after it is posted
        ASSERT_TRUE(worker->hasScan());
        EXPECT_TRUE(worker->getLastScanScope().whole);
        settle();
    }
}

TEST_F(WorkerScanScopeTest, AMonitorThatCannotSeeEveryFolderHasItsWakeUpsScanEverything)
{
    // The monitor sees the rest, but what happens down the chain goes unseen.
    const TooDeepFolderChain chain(path("My Files/b"));
    ASSERT_NO_FATAL_FAILURE(chain.make());

    build();
    worker->setMonitorEnabled(true);
    worker->setThreadEnabled(false);
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
    worker->beginRun();
    ASSERT_TRUE(waitUntil([&] { return worker->getMonitor()->health().failedWatches == 1; }));
    advance(2);
    pass();
    passAndSettle();
    for (int i = 0; i < 10 && (worker->hasScan() || worker->isSyncRequested()); ++i) {
        advance(2);
        passAndSettle();
    }

    link("My Files/a/l1");
    passOnWakeUp();
    ASSERT_TRUE(worker->hasScan());
    EXPECT_TRUE(worker->getLastScanScope().whole);
}

TEST_F(WorkerScanScopeTest, ANewFolderTreeIsWalkedOnceWhateverChangedInsideIt)
{
    ScopedLogCapture logs({"Sync"});
    ASSERT_NO_FATAL_FAILURE(startWithMonitor());
    const std::size_t watched = worker->getMonitor()->watchCount();
    ::mkdir(path("My Files/n").c_str(), 0755);
    ASSERT_TRUE(waitUntil([&] { return worker->getMonitor()->watchCount() == watched + 1; }));
    ::mkdir(path("My Files/n/m").c_str(), 0755);
    ASSERT_TRUE(waitUntil([&] { return worker->getMonitor()->watchCount() == watched + 2; }));
    link("My Files/n/m/l1");
    link("My Files/a/l2");
    // A marker made once the last change was read comes in a later read: when it is seen, every
    // change before it has been gathered.
    ASSERT_TRUE(logs->waitFor("iNotify: changed: l2 "));
    link("My Files/b/mark");
    ASSERT_TRUE(logs->waitFor("iNotify: changed: mark "));

    passAndSettle();
    ASSERT_TRUE(worker->hasScan());
    EXPECT_EQ(worker->getLastScanScope().subtrees, std::set<std::string>{path("My Files/n")});
    // The marker itself may come with this scan or the next.
    std::set<std::string> folders = worker->getLastScanScope().folders;
    folders.erase(path("My Files/b"));
    EXPECT_EQ(folders, (std::set<std::string>{path("My Files"), path("My Files/a")}));
    worker->shutdown(); // its monitor logs into the capture until then
}

TEST_F(WorkerScanScopeTest, AChangeWhileAScanRunsIsScannedByTheNextPass)
{
    auto gate = std::make_shared<GateLister>();
    gate->gatePath = path("My Files/b");
    ASSERT_NO_FATAL_FAILURE(startWithMonitor());
    gate->stopFlag = &worker->getStopFlag();
    worker->setLister(gate);

    // A whole scan, held while it lists "b"; meanwhile a change in "a".
    worker->checkForFSChanges();
    advance(2);
    pass();
    ASSERT_TRUE(gate->waitUntilHeld());
    link("My Files/a/l1");
    ASSERT_TRUE(waitUntil([&] { return worker->getQueue().size() > 0; }));
    pass();
    EXPECT_TRUE(worker->isScanRunning());
    EXPECT_EQ(worker->getPendingScanScope().folders, std::set<std::string>{path("My Files/a")});
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
    passAndSettle();
    ASSERT_TRUE(worker->hasScan()) << "the pass that takes the results in starts the next scan";
    EXPECT_FALSE(worker->getLastScanScope().whole);
    EXPECT_EQ(worker->getLastScanScope().folders, std::set<std::string>{path("My Files/a")});
}

TEST_F(WorkerScanScopeTest, WhatAScanFoundButDidNotSendIsLookedForEverywhereNext)
{
    bool roundsOk = true;
    steps->roundResult = [&](int) { return roundsOk; };
    ASSERT_NO_FATAL_FAILURE(startWithMonitor());

    // Found by a scan of "a" alone, then dropped by a failed round.
    moveIn("My Files/a/new.txt", "n");
    passOnWakeUp();
    ASSERT_FALSE(worker->getLastScanScope().whole);
    roundsOk = false;
    advance(2);
    passAndSettle();
    ASSERT_TRUE(worker->isSyncRequested()) << "the round failed";
    EXPECT_TRUE(worker->getPendingScanScope().whole);

    // A change elsewhere then has everything looked at, the unsent file among it.
    roundsOk = true;
    advance(FSWorker::kDefaultSyncFrequency + 1);
    passAndSettle();
    link("My Files/b/l1");
    passOnWakeUp();
    EXPECT_TRUE(worker->getLastScanScope().whole);
}

TEST_F(WorkerScanScopeTest, AScanThatEndsEarlyLeavesItsFoldersToTheNextScan)
{
    ASSERT_NO_FATAL_FAILURE(startWithMonitor());
    link("My Files/a/l1");
    ASSERT_TRUE(waitUntil([&] { return worker->getQueue().size() > 0; }));
    // Its top-level folder gone (an unmounted disk), the scan compares nothing.
    ASSERT_EQ(std::rename(path("My Files").c_str(), path("Moved away").c_str()), 0);
    passAndSettle();
    ASSERT_TRUE(worker->hasScan());
    EXPECT_EQ(worker->getLastScanScope().folders.count(path("My Files/a")), 1u);
    pass();
    // Asked for still, or already by the scan that the move's own wake-up started.
    EXPECT_TRUE(worker->getPendingScanScope().folders.count(path("My Files/a")) == 1 ||
                (worker->hasScan() && worker->getLastScanScope().folders.count(path("My Files/a")) == 1));
}
