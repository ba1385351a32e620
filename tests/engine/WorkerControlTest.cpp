/*
 * Drives the sync worker's start-up, settings reading, delete-approval gate and error reporting
 * against the fake server, the manual clock and the recording UI sink that the fixture installs.
 * Most tests build the worker with its thread switched off and call startup, so start-up reads the
 * settings map and logs in without starting a loop; others use startDriven to run passes on the
 * test's thread. Alerts are drained from the worker's alert queue with takeAlerts, and UI events
 * are read from the recording sink. Time moves only through advance, which lets the hour window
 * and the 600 s window be hit to the second.
 */
#include "WorkerFixture.h"

#include <DataSyncStore.h>
#include <FSActivity.h>
#include <FSSyncRecord.h>

#include <optional>

using namespace EngineTest;
using Ombrix::Sync::FSWorker;
using Ombrix::Sync::uiEventType;

namespace {
// Adds a way to fill the database with a chosen number of live files, which the delete-approval
// checks compare deletions against.
class WorkerControlTest : public WorkerFixture {
protected:
    // Live file records for the sync folder "/alice", so that the database counts `n` files.
    void seedFiles(int n)
    {
        std::vector<Ombrix::Sync::FSSyncRecordPtr> records;
        // Names f0.txt up to f{n-1}.txt are distinct, and recordAt derives each record's UUID from
        // its path.
        for (int i = 0; i < n; ++i)
            records.push_back(recordAt(1, "My Files/f" + std::to_string(i) + ".txt"));
        seed(records);
        // ASSERT inside this void helper returns only from the helper; the calling test goes on
        // but is marked failed.
        ASSERT_EQ(db->getTotalFSFiles(), n);
    }
};
} // namespace

// ---- start-up --------------------------------------------------------------------------------

TEST_F(WorkerControlTest, StartupAgainstARefusingServerStartsNothingAndAsksForANewLogin)
{
    // A password the fake server refuses, so the login at start-up fails with a refusal rather
    // than with an unreachable server.
    map()[Ombrix::PASSWORD_KEY] = "wrong";
    build();
    // Pins the status a freshly built worker reports before any start-up.
    EXPECT_EQ(worker->getSyncStatus(), "DidarEdaz");
    // A refused login makes startup return false and leaves the loop unstarted, unlike the
    // unreachable-server test below, where startup succeeds.
    EXPECT_FALSE(worker->startup(settings, false, "Network Folders"));
    EXPECT_FALSE(worker->isRunning());
    EXPECT_FALSE(worker->isLoggedIn());
    // The status is not reset after the failure; it keeps the text start-up set.
    EXPECT_EQ(worker->getSyncStatus(), "Starting Up...");
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Login Failed, relogin");
    EXPECT_EQ(alerts[0].title, "Ombrix Sync");
    EXPECT_TRUE(alerts[0].flag);
    ASSERT_EQ(ui->events().size(), 1u);
    // The only UI event asks for the login dialog, with 0 as its number.
    EXPECT_EQ(ui->events()[0].type, Ombrix::Sync::SHOW_2FA_DIALOG);
    EXPECT_EQ(ui->events()[0].number, 0);
}

TEST_F(WorkerControlTest, StartupWithAnExpiredDeviceSessionAsksForTheDeviceDialog)
{
    // The fake server knows the code but marks it expired, so a device-code login reaches the
    // server and is told the session timed out.
    server.state().addDeviceCode(ConnectorTestSettings::ACCOUNT, "OLD");
    server.state().expireDeviceCode(ConnectorTestSettings::ACCOUNT, "OLD");
    // With login mode "1" and a stored code, start-up takes the device-code path, as the alert,
    // dialog and log line below show.
    map()[Ombrix::LOGINMODE_KEY] = "1";
    map()[Ombrix::DEV_AUTH_CODE_KEY] = "OLD";
    build();
    // Captures the root and Sync loggers from here on, so only start-up's lines are checked.
    ScopedLogCapture logs({"root", "Sync"});
    EXPECT_FALSE(worker->startup(settings, false, "Network Folders"));
    EXPECT_FALSE(worker->isRunning());
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Device Session Timedout, relogin");
    EXPECT_EQ(ui->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), 1u);
    EXPECT_EQ(logs->count("Device Auth Code Session Timeout"), 1u);
    // The timeout line is logged, but the code itself must appear in no captured line.
    for (const auto& line : logs->lines())
        EXPECT_EQ(line.find("OLD"), std::string::npos) << "the device code is never logged: " << line;
}

TEST_F(WorkerControlTest, StartupWithTheServerUnreachableRunsAndLogsInLater)
{
    // A port from the test settings with nothing listening, so the login fails at the transport
    // rather than with a refusal.
    map()[Ombrix::URL_KEY] = "http://127.0.0.1:" + std::to_string(ConnectorTestSettings::closedPort());
    build();
    worker->setPassWait(5000);
    worker->setMonitorEnabled(true);
    ScopedLogCapture logs({"root"});
    // Unlike a refused login, an unreachable server still starts the loop; login is left to a
    // later pass, and no alert or UI event is raised.
    EXPECT_TRUE(worker->startup(settings, false, "Network Folders"));
    EXPECT_TRUE(worker->isRunning());
    EXPECT_FALSE(worker->isLoggedIn());
    EXPECT_TRUE(takeAlerts().empty());
    EXPECT_TRUE(ui->events().empty());
    // The failed login is logged once, and no captured line may carry the account password.
    EXPECT_EQ(logs->count("Authenticated Failed"), 1u);
    for (const auto& line : logs->lines())
        EXPECT_EQ(line.find(ConnectorTestSettings::PASSWORD), std::string::npos) << line;
    EXPECT_TRUE(worker->shutdown());
    EXPECT_FALSE(worker->isRunning());
    // After shutdown the status keeps the shutdown text.
    EXPECT_EQ(worker->getSyncStatus(), "Shutting down...");
}

// The loop reads the monitor from its own thread from its first pass on: start-up must have put
// the monitor in place before the loop starts (a data race otherwise, which the ThreadSanitizer
// run of this test reports).
TEST_F(WorkerControlTest, TheLoopStartsOnlyOnceItsMonitorIsInPlace)
{
    build();
    worker->setPassWait(1); // passes follow one another from the thread's start on
    worker->setMonitorEnabled(true);
    ScopedLogCapture logs({"Sync"});
    // ASSERT because everything after it needs the running thread.
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
    // The first pass ends by polling the remote commands; it looked at the monitor first.
    EXPECT_TRUE(logs->waitFor("processRMC"));
    EXPECT_TRUE(worker->shutdown());
    EXPECT_FALSE(worker->isRunning());
}

TEST_F(WorkerControlTest, StartupWithRemoteManagementPollsTheCommandsOnce)
{
    // One queued remote-management command for this client; start-up polls it and turns it into an
    // alert.
    server.state().queueRmcCommand(ConnectorTestSettings::CLIENT_ID, Ombrix::RMC_LOGIN_BLOCKED_KEY);
    ASSERT_TRUE(startDriven());
    EXPECT_TRUE(worker->isLoggedIn());
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "10002");
    // The command alert has its own kind and, unlike the login and error alerts, its flag cleared.
    EXPECT_EQ(alerts[0].kind, Kind::Command);
    EXPECT_FALSE(alerts[0].flag);
}

// ---- settings ------------------------------------------------------------------------------------

TEST_F(WorkerControlTest, SettingsAreReadWithSafeDefaults)
{
    // One setting per case: the key, its text or its absence, a reader that turns the worker's
    // view of it into an int, and the value expected.
    struct Case {
        const char* key;
        std::optional<std::string> value; // nullopt: key absent
        std::function<int(FSWorker&)> read;
        int expected;
    };
    const auto frequency = [](FSWorker& w) { return w.getSyncFrequency(); };
    const auto threads = [](FSWorker& w) { return w.getMaxThreads(); };
    // Booleans are read as 0 or 1 so that every reader fits the one int-returning signature.
    const auto modTime = [](FSWorker& w) { return w.getCheckModTime() ? 1 : 0; };
    const auto selfScan = [](FSWorker& w) { return w.getTotalSecsWithoutScan(); };
    const auto pct = [](FSWorker& w) { return w.getDeleteApprovalPct(); };
    const auto unshared = [](FSWorker& w) { return w.getRemoveUnshared() ? 1 : 0; };
    const auto interval = [](FSWorker& w) { return w.getCurInterval(); };
    // The cases pin these rules: syncfrequency falls back to 120 when absent, empty, non-numeric,
    // zero or negative, takes a leading number ("90s" gives 90) and also becomes the current
    // interval; maxthreads falls back to 5 on absent, empty or 0 and is capped at 16 (100 gives
    // 16); checkmodtime defaults to on; an empty totalsecswithoutscan gives -1; deleteapprovalpct
    // defaults to 10; removeunshared defaults to off.
    const std::vector<Case> cases = {
        {"syncfrequency", std::nullopt, frequency, 120},
        {"syncfrequency", "", frequency, 120},
        {"syncfrequency", "abc", frequency, 120},
        {"syncfrequency", "0", frequency, 120},
        {"syncfrequency", "-3", frequency, 120},
        {"syncfrequency", "60", frequency, 60},
        {"syncfrequency", "90s", frequency, 90},
        {"syncfrequency", "60", interval, 60},
        {"maxthreads", std::nullopt, threads, 5},
        {"maxthreads", "", threads, 5},
        {"maxthreads", "0", threads, 5},
        {"maxthreads", "3", threads, 3},
        {"maxthreads", "100", threads, 16},
        {"checkmodtime", std::nullopt, modTime, 1},
        {"checkmodtime", "0", modTime, 0},
        {"checkmodtime", "1", modTime, 1},
        {"totalsecswithoutscan", "", selfScan, -1},
        {"totalsecswithoutscan", "0", selfScan, 0},
        {"totalsecswithoutscan", "600", selfScan, 600},
        {"deleteapprovalpct", std::nullopt, pct, 10},
        {"deleteapprovalpct", "25", pct, 25},
        {"removeunshared", "1", unshared, 1},
        {"removeunshared", "0", unshared, 0},
        {"removeunshared", std::nullopt, unshared, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? "'" + *c.value + "'" : "absent"));
        // Each case edits a fresh copy of the fixture's settings so that no change leaks into the
        // next case; the list holds its map behind a shared pointer, hence make_shared of a copy.
        RecordList copy{std::make_shared<std::map<std::string, std::string>>(map())};
        if (c.value)
            (*copy.front())[c.key] = *c.value;
        else
            copy.front()->erase(c.key);
        // Rebuilding replaces the previous case's worker; with the thread switched off, startup
        // reads the edited copy without starting a loop.
        build();
        worker->setThreadEnabled(false);
        ASSERT_TRUE(worker->startup(copy, false, "Network Folders"));
        EXPECT_EQ(c.read(*worker), c.expected);
        // Shut down before the next build replaces the worker.
        worker->shutdown();
    }
}

// ---- delete approval ---------------------------------------------------------------------------

TEST_F(WorkerControlTest, DeleteApprovalThresholds)
{
    // Live files seeded, deletions proposed, the approval percentage and skip flag as setting
    // text, and whether approval is given without asking.
    struct Case {
        int files;
        unsigned deletions;
        const char* pct;
        const char* skip;
        bool approved;
    };
    // Reaching the percentage is enough to ask (100 of 1000 at 10), while staying under it passes;
    // the last row shows zero deletions pass even at 0 %.
    const std::vector<Case> cases = {
        {1000, 99, "10", "0", true},   // 9 %
        {1000, 100, "10", "0", false}, // 10 %
        {1000, 100, "10", "1", true},  // approval switched off
        {0, 5, "10", "0", true},       // no live files
        {100, 29, "29", "0", true},    // 28 %: the quotient is taken in single precision
        {100, 29, "28", "0", false},
        {100, 0, "0", "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deletions) + " of " + std::to_string(c.files) + " at " + c.pct + "%, skip " +
                     c.skip);
        // Clears the previous case's records and restores the folder status, so seedFiles finds
        // exactly c.files live files.
        db->resetSyncData(true);
        db->setStatusSet("/alice", "");
        seedFiles(c.files);
        map()["deleteapprovalpct"] = c.pct;
        map()["skipdeleteapproval"] = c.skip;
        // Events of earlier cases are dropped so that the counts below are per case.
        ui->clear();
        build();
        worker->setThreadEnabled(false);
        ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
        // With the thread off, deleteApproved runs on the test thread and raises the confirmation
        // event itself when it refuses.
        EXPECT_EQ(worker->deleteApproved(c.deletions), c.approved);
        if (c.approved) {
            EXPECT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 0u);
        } else {
            ASSERT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 1u);
            // The confirmation carries the deletion count as its number and an empty text.
            EXPECT_EQ(ui->events().back().number, static_cast<int>(c.deletions));
            EXPECT_EQ(ui->events().back().text, "");
        }
        worker->shutdown();
    }
}

TEST_F(WorkerControlTest, TheUsersApprovalFitsNearbyCountsIsUsedOnceAndGoesStale)
{
    // 100 live files make each count below (41 to 60) far above the default 10 %, so each needs
    // the user's approval.
    seedFiles(100);
    ASSERT_TRUE(startDriven());
    // No approval yet: asked.
    EXPECT_FALSE(worker->deleteApproved(58u));
    // Approved 50: 58 fits (within 9), once.
    worker->deleteApproved(50);
    // Recording an approval also asks for a sync, and the current interval stays at the default
    // 120.
    EXPECT_TRUE(worker->isSyncRequested());
    EXPECT_EQ(worker->getCurInterval(), 120);
    EXPECT_TRUE(worker->deleteApproved(58u));
    EXPECT_FALSE(worker->deleteApproved(58u)) << "the approval is used up";
    // 60 differs by 10: asked again, and the approval is kept for a count that fits.
    worker->deleteApproved(50);
    EXPECT_FALSE(worker->deleteApproved(60u));
    // The approval for 50 was kept after 60 was asked; 41 is 9 below 50, and at 599 s old the
    // approval is just inside the window.
    advance(599);
    EXPECT_TRUE(worker->deleteApproved(41u)) << "599 s old still counts";
    worker->deleteApproved(50);
    // A fresh approval aged exactly 600 s no longer counts, so the window is strictly under 600 s.
    advance(600);
    EXPECT_FALSE(worker->deleteApproved(50u)) << "600 s old is stale";
    // Four confirmations: the first 58, the spent 58, the 60 and the stale 50.
    EXPECT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 4u);
}

TEST_F(WorkerControlTest, DeletionsBelowAnEmptiedFolderAlwaysWaitForTheUser)
{
    // 1000 files make one deletion 0.1 %, far under any threshold, and approval is switched off as
    // well.
    seedFiles(1000);
    map()["skipdeleteapproval"] = "1";
    ASSERT_TRUE(startDriven());
    EXPECT_TRUE(worker->deleteApproved(1u));
    // Passing true, as for deletions below an emptied folder, asks the user even with approval off
    // and a single deletion.
    EXPECT_FALSE(worker->deleteApproved(1u, true)) << "1 of 1000, approval off: still asked";
    EXPECT_EQ(ui->count(Ombrix::Sync::DEL_CONFIRM), 1u);
    // Once the user approves one deletion, the same count passes the emptied-folder check.
    worker->deleteApproved(1);
    EXPECT_TRUE(worker->deleteApproved(1u, true));
}

// ---- status and errors --------------------------------------------------------------------------

TEST_F(WorkerControlTest, TheSameErrorAlertsOnceAnHourWhileEveryOccurrenceIsLogged)
{
    // Built but not started: the errors are reported with no login and no loop.
    build();
    ScopedLogCapture logs({"Sync"});
    worker->reportError("Server said no", "/alice/a.txt", "laptop", Ombrix::Sync::FSActivity::ERROR);
    worker->reportError("Server said no", "/alice/b.txt", "laptop", Ombrix::Sync::FSActivity::ERROR);
    // A different message raises its own alert; repeats are told apart by the message text, not by
    // the path (a.txt and b.txt share one alert).
    worker->reportError("Other failure", "/alice/c.txt", "laptop", Ombrix::Sync::FSActivity::UPLOAD_ERROR);
    auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, "Server said no");
    EXPECT_EQ(alerts[1].message, "Other failure");
    EXPECT_EQ(alerts[0].extra, "");
    EXPECT_TRUE(alerts[0].flag);
    // The suppressed second occurrence is still logged with its message and path.
    EXPECT_EQ(logs->count("ERROR: Server said no Path: /alice/b.txt"), 1u);

    std::vector<Ombrix::Sync::FSActivityPtr> rows;
    // Reading the activity rows back shows that each report stored one, whether it alerted or not.
    ASSERT_TRUE(db->activityCollectionGet(rows, -2));
    EXPECT_EQ(rows.size(), 3u) << "every occurrence keeps its activity row";

    // 3599 s after the first alert the same message stays quiet; one more second reaches the hour
    // and it alerts again.
    advance(3599);
    worker->reportError("Server said no", "/alice/a.txt", "laptop", Ombrix::Sync::FSActivity::ERROR);
    EXPECT_TRUE(takeAlerts().empty());
    advance(1);
    worker->reportError("Server said no", "/alice/a.txt", "laptop", Ombrix::Sync::FSActivity::ERROR);
    EXPECT_EQ(takeAlerts().size(), 1u) << "an hour later the user hears of it again";
}

TEST(WorkerFriendlyName, KeepsOnlyAsciiLettersAndDigits)
{
    // Bytes outside ASCII letters and digits are dropped, along with the hyphen and the space.
    EXPECT_EQ(Ombrix::Sync::getValidFriendlyName("B\xC3\xBCro-PC 2"), "BroPC2");
    EXPECT_EQ(Ombrix::Sync::getValidFriendlyName(""), "");
    // Underscore, dot and slash are dropped too, and empty input stays empty.
    EXPECT_EQ(Ombrix::Sync::getValidFriendlyName("a_b.c/d"), "abcd");
}
