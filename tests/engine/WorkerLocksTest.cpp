/*
 * Checks the worker's lock-related requests to the fake server (skip-upload, checksum, unlock and
 * lock refresh): the exact target each one sends, how an answer or a refusal becomes a result and
 * a log line, and how a failed request ends the login. Tests start the worker driven on their own
 * thread, call the request methods directly and then read the server's recorded requests and its
 * state through the with() accessor. The refresher tests follow the worker's background refresher
 * through startRefreshLockActivity, shutdown and the destructor. The last test pins myround's
 * rounding and clamping.
 */
#include "WorkerFixture.h"

#include <RefreshLockActivity.h>

#include <cmath>
#include <climits>
#include <limits>

using namespace EngineTest;

namespace {

// Adds builders for bare file records and helpers that read or change the fake server's lock state
// through its with() accessor.
class WorkerLocksTest : public WorkerFixture {
protected:
    // A record with only the server path and the size set, which is what the requests in these
    // tests send.
    static Ombrix::Sync::FSSyncRecordPtr fileRecord(const std::string& serverPath, Poco::Int64 size)
    {
        auto record = std::make_shared<Ombrix::Sync::FSSyncRecord>();
        record->fullPath = serverPath;
        record->size = size;
        return record;
    }

    void lockClient(const std::string& name)
    {
        // Marks a client name as holding the server's lock, so unlock and refresh requests find a
        // lock to act on.
        server.state().with([&](FakeServerData& d) { d.sync.lockedClients.insert(name); });
    }
    int lockRefreshes()
    {
        // How many refreshes the server accepted; the refresher tests wait for this count to rise.
        return server.state().with([](FakeServerData& d) { return d.sync.lockRefreshes; });
    }
};

} // namespace

TEST_F(WorkerLocksTest, SkipUploadAsksWithTheEncodedRecordAndFollowsTheServersAnswer)
{
    // The server holds a 3-byte file at that path, so a skip request with size 3 is answered yes.
    server.state().putFile(ConnectorTestSettings::ACCOUNT, "/alice/docs/a b&c.txt", "abc");
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});

    // Backslashes of a server path travel as slashes.
    EXPECT_TRUE(worker->doSkipUpload(fileRecord("\\alice\\docs\\a b&c.txt", 3)));
    // A plain HTTP/1.0 GET whose path is percent-encoded (slash, space and ampersand) and which
    // carries the friendly name and host name from the settings.
    const FakeRecordedRequest r = server.requests().lastTo("/app/sync/skipupload");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.target, "/app/sync/skipupload?friendly=laptop&name=client-1&fullpath=%2Falice%2Fdocs%2Fa%20b%26c.txt&size=3");
    EXPECT_EQ(r.header("User-Agent"), "Didar Edaz");
    EXPECT_FALSE(r.cookies().empty()) << "the request carries the login";
    EXPECT_EQ(logs->count("FS Skip OK: /alice/docs/a b&c.txt"), 1u);
    // The server records only the skip it granted.
    EXPECT_EQ(server.state().with([](FakeServerData& d) { return d.sync.skippedUploads; }),
              (std::vector<std::string>{"/alice/docs/a b&c.txt"}));

    // Another size: the server wants the upload.
    EXPECT_FALSE(worker->doSkipUpload(fileRecord("/alice/docs/a b&c.txt", 4)));
    // A refusal logs its own line for the same path.
    EXPECT_EQ(logs->count("FS Skip Fail: /alice/docs/a b&c.txt"), 1u);
    EXPECT_TRUE(worker->isLoggedIn()) << "a refusal is an answer, the login stays";
    // A null record is refused outright.
    EXPECT_FALSE(worker->doSkipUpload(nullptr));
}

TEST_F(WorkerLocksTest, ChecksumIsAskedForTheRecordOrTheLockedUploadAndTakenFromTheMessage)
{
    // One checksum for the record's own path and one under the lock upload path joined to the
    // server path, which keeps its leading slash (hence the double slash).
    server.state().with([](FakeServerData& d) {
        d.sync.checksums["/alice/docs/a.txt"] = "c0ffee";
        d.sync.checksums["/alice/locks//alice/docs/a.txt"] = "beef";
    });
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});
    auto record = fileRecord("/alice/docs/a.txt", 3);

    std::string checksum;
    // Without the lock flag the request names the record's path with download=0 and asks for the
    // given length from offset 0.
    EXPECT_TRUE(worker->getCheckSum(record, 3, checksum, false));
    EXPECT_EQ(checksum, "c0ffee");
    EXPECT_EQ(server.requests().lastTo("/app/sync/getchecksum").target,
              "/app/sync/getchecksum?friendly=laptop&download=0&fullpath=%2Falice%2Fdocs%2Fa.txt&name=client-1"
              "&start=0&length=3");
    EXPECT_EQ(logs->count("GetRemote Checksum: c0ffee"), 1u);

    // With a lock upload path set and the flag true, the request names that path followed by the
    // record's path, with download=1, and gets the other checksum.
    worker->setLockUploadPath("/alice/locks");
    EXPECT_TRUE(worker->getCheckSum(record, 2, checksum, true));
    EXPECT_EQ(checksum, "beef");
    EXPECT_EQ(server.requests().lastTo("/app/sync/getchecksum").target,
              "/app/sync/getchecksum?friendly=laptop&download=1&fullpath=%2Falice%2Flocks%2F%2Falice%2Fdocs%2Fa.txt"
              "&name=client-1&start=0&length=2");

    // No checksum on the server: false, and the caller's text stays.
    checksum = "kept";
    // A path with no checksum on the server; the failure is logged with the same skip-failure text
    // that skip-upload uses.
    EXPECT_FALSE(worker->getCheckSum(fileRecord("/alice/other.txt", 1), 1, checksum, false));
    EXPECT_EQ(checksum, "kept");
    EXPECT_EQ(logs->count("FS Skip Fail: /alice/other.txt"), 1u);
}

TEST_F(WorkerLocksTest, UnlockReleasesTheLockAndOnlyLogsARefusal)
{
    // The server holds the lock for this client's host name, so the first unlock succeeds and
    // empties the lock set.
    lockClient("client-1");
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});

    EXPECT_TRUE(worker->doUnlock());
    EXPECT_EQ(server.requests().lastTo("/app/sync/unlock").target, "/app/sync/unlock?friendly=laptop&name=client-1");
    EXPECT_TRUE(server.state().with([](FakeServerData& d) { return d.sync.lockedClients.empty(); }));
    EXPECT_EQ(logs->count("UNLOCKED Server FAILED, ignoring"), 0u);

    EXPECT_TRUE(worker->doUnlock()) << "nothing left to release";
    // The second unlock is refused, but the refusal is only logged: the call still returns true
    // and the login stays.
    EXPECT_EQ(logs->count("UNLOCKED Server FAILED, ignoring"), 1u);
    EXPECT_TRUE(worker->isLoggedIn());
}

TEST_F(WorkerLocksTest, AFailedRequestClearsTheLoginAndSaysWhy)
{
    server.state().with([](FakeServerData& d) { d.sync.checksums["/alice/a.txt"] = "c0ffee"; });
    ASSERT_TRUE(startDriven());
    // A 3 s timeout keeps the dropped-connection cases short.
    worker->getConnector()->setTimeoutOverride(std::chrono::milliseconds(3000));

    // Each request method with its endpoint, the call itself, and the value it returns when no
    // usable answer arrives.
    struct Op {
        const char* name;
        const char* path;
        std::function<bool()> call;
        bool resultWithoutAnswer;
    };
    std::string checksum;
    const std::vector<Op> ops = {
        {"doSkipUpload", "/app/sync/skipupload", [&] { return worker->doSkipUpload(fileRecord("/alice/a.txt", 1)); },
         false},
        {"getCheckSum", "/app/sync/getchecksum",
         [&] { return worker->getCheckSum(fileRecord("/alice/a.txt", 1), 1, checksum, false); }, false},
        // A lost answer does not keep the caller from going on without the lock.
        {"doUnlock", "/app/sync/unlock", [&] { return worker->doUnlock(); }, true},
    };
    // Each injected fault, the text that follows the method's name in the log line, and whether it
    // counts as answered for the expected result.
    struct Fault {
        const char* what;
        FakeFault fault;
        const char* line;
        bool answered;
    };
    // An error status and a wrong length count as answered, so every method returns false; a
    // dropped connection or an unparsable reply does not, so doUnlock returns true there.
    const std::vector<Fault> faults = {
        {"an error status", FakeFault::reply(500, "<html>oops</html>", "text/html"), " Bad HTTP Status, Timeout? 500",
         true},
        {"a huge announced reply", FakeFault::wrongLength(200ll << 20), " Bad response Get Content Length ", true},
        {"no answer", FakeFault::drop(), " transport", false},
        {"a reply that is no XML", FakeFault::reply(200, "<commands><command>", "text/xml"), " bad reply", false},
    };
    for (const Op& op : ops) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(op.name) + " with " + f.what);
            ScopedLogCapture logs({"Sync"});
            // Each case starts logged in, so the check below shows that this fault ended the
            // login.
            worker->setLoggedIn(true);
            server.faults().add(op.path, f.fault);
            // False for an answered fault, otherwise the method's own value, which is true only
            // for doUnlock.
            EXPECT_EQ(op.call(), f.answered ? false : op.resultWithoutAnswer);
            EXPECT_FALSE(worker->isLoggedIn()) << "the cycle logs in again";
            // The log line is the method's name followed by the fault's text, e.g. "doUnlock
            // transport".
            EXPECT_EQ(logs->count(std::string(op.name) + f.line), 1u);
        }
    }
    EXPECT_EQ(checksum, "");
}

TEST_F(WorkerLocksTest, WithoutALoginNothingIsSent)
{
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});
    // Invalidates the worker's session on the server, so the next request gets a 401.
    server.state().expireAllSessions();
    // The server's 401 ends the connector's login ...
    EXPECT_FALSE(worker->doSkipUpload(fileRecord("/alice/a.txt", 1)));
    EXPECT_EQ(logs->count("doSkipUpload Bad HTTP Status, Timeout? 401"), 1u);
    // ... and from then on nothing goes out until the cycle logs in again.
    const std::size_t sent = server.requests().count();
    std::string checksum;
    // With the login gone, each method fails while preparing its request, and the count below
    // shows that none went out.
    EXPECT_FALSE(worker->doSkipUpload(fileRecord("/alice/a.txt", 1)));
    EXPECT_FALSE(worker->getCheckSum(fileRecord("/alice/a.txt", 1), 1, checksum, false));
    EXPECT_FALSE(worker->doUnlock());
    EXPECT_EQ(server.requests().count(), sent);
    // Each method logs the preparation failure once, with its name joined directly to the message.
    for (const char* name : {"doSkipUpload", "getCheckSum", "doUnlock"})
        EXPECT_EQ(logs->count(std::string(name) + "ERROR Preparing HTTP"), 1u) << name;

    // The refresher is not started either.
    worker->startRefreshLockActivity();
    EXPECT_TRUE(worker->hasRefreshLockActivity());
    worker->stopRefreshLockActivity();
    // Stopping removes the refresher, and no refresh request went out in between.
    EXPECT_FALSE(worker->hasRefreshLockActivity());
    EXPECT_EQ(server.requests().count(), sent);
}

TEST_F(WorkerLocksTest, TheRefresherRenewsTheLockOnALoginOfItsOwnAndReportsARefusal)
{
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"RefreshLockActivity"});

    // A refresher for a client name holding a space and an ampersand, to check how the name is
    // encoded.
    Ombrix::Sync::RefreshLockActivity refresher("client 1&x");
    // A separate connector that never logged in: preparing a request with it fails, and
    // refreshOnce then sends nothing.
    auto loggedOut = std::make_shared<Ombrix::OmbrixConnector>(settings, false, "Didar Edaz");
    EXPECT_FALSE(refresher.prepareRequest(loggedOut));
    EXPECT_FALSE(refresher.refreshOnce()) << "nothing prepared, nothing sent";
    EXPECT_EQ(server.requests().countTo("/app/sync/refreshlock"), 0u);

    auto connector = worker->getConnector();
    // The worker's logged-in connector supplies the session; the prepared request has a 10 s
    // timeout.
    ASSERT_TRUE(refresher.prepareRequest(connector));
    EXPECT_EQ(refresher.request().timeoutSeconds, 10);
    lockClient("client 1&x");
    EXPECT_TRUE(refresher.refreshOnce());
    const FakeRecordedRequest r = server.requests().lastTo("/app/sync/refreshlock");
    EXPECT_EQ(r.method, "GET");
    // The query starts with "&" and carries only the percent-encoded name.
    EXPECT_EQ(r.target, "/app/sync/refreshlock?&name=client%201%26x");
    EXPECT_EQ(r.header("User-Agent"), "Didar Edaz");
    EXPECT_FALSE(r.cookies().empty()) << "the worker's login";
    EXPECT_EQ(lockRefreshes(), 1);

    server.state().with([](FakeServerData& d) { d.sync.lockedClients.clear(); });
    // Once the lock is gone, the server's refusal text is logged after the failure prefix.
    EXPECT_FALSE(refresher.refreshOnce());
    EXPECT_EQ(logs->count("Background REFRESHLOCK failed. Server says: No lock held by client 1&x"), 1u);

    server.faults().add("/app/sync/refreshlock", FakeFault::reply(500, "oops", "text/plain"));
    // A 500 reply also fails and logs under the same prefix, which makes two such lines.
    EXPECT_FALSE(refresher.refreshOnce());
    EXPECT_EQ(logs->count("Background REFRESHLOCK failed"), 2u);
}

TEST_F(WorkerLocksTest, TheWorkersRefresherRunsUntilShutdownEndsIt)
{
    lockClient("client-1");
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"RefreshLockActivity"});
    // A 1 ms pause between refreshes lets the count climb quickly.
    worker->setRefreshLockPause(std::chrono::milliseconds(1));
    worker->startRefreshLockActivity();
    ASSERT_TRUE(waitUntil([&] { return lockRefreshes() >= 2; })) << "it refreshes again and again";

    // A second start replaces the first: one refresher at a time.
    worker->startRefreshLockActivity();
    // Replacing the refresher logs the first one's end, and refreshes keep rising under the new
    // one.
    EXPECT_EQ(logs->count("Ending RefreshLockActivity "), 1u);
    const int before = lockRefreshes();
    ASSERT_TRUE(waitUntil([&] { return lockRefreshes() > before; }));

    // Shutdown ends the second refresher, logged as the second end; after that the refresh count
    // stops moving, even once the worker is destroyed.
    worker->shutdown();
    EXPECT_FALSE(worker->hasRefreshLockActivity());
    EXPECT_EQ(logs->count("Ending RefreshLockActivity "), 2u);
    const std::size_t sent = server.requests().countTo("/app/sync/refreshlock");
    worker.reset();
    EXPECT_EQ(server.requests().countTo("/app/sync/refreshlock"), sent) << "nothing after shutdown";
}

TEST_F(WorkerLocksTest, AWaitingRefresherIsWokenByShutdownOrByTheDestructor)
{
    lockClient("client-1");
    // One run ends with shutdown and then destruction, the other with destruction alone; the lock
    // stays in place across both runs.
    for (bool viaShutdown : {true, false}) {
        SCOPED_TRACE(viaShutdown ? "shutdown" : "destructor");
        ASSERT_TRUE(startDriven());
        ScopedLogCapture logs({"RefreshLockActivity"});
        // The real pause: the first refresh would come only after a minute.
        worker->startRefreshLockActivity();
        ASSERT_TRUE(worker->hasRefreshLockActivity());
        if (viaShutdown)
            worker->shutdown();
        // Destroying the worker must wake the refresher from its minute-long pause; in both runs
        // it ends without sending a refresh.
        worker.reset();
        EXPECT_EQ(logs->count("Ending RefreshLockActivity "), 1u);
        EXPECT_EQ(server.requests().countTo("/app/sync/refreshlock"), 0u);
    }
}

TEST_F(WorkerLocksTest, IdleWhileTheWorkerThreadWaitsOnItsQueue)
{
    ASSERT_TRUE(startDriven());
    // With the thread off nothing waits on the queue, so the worker is not idle.
    EXPECT_FALSE(worker->isIdle()) << "no thread waits";
    worker->shutdown();

    build();
    // A long wait between passes leaves the thread sitting on its queue, which isIdle reports once
    // the thread gets there.
    worker->setPassWait(60000);
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
    EXPECT_TRUE(waitUntil([&] { return worker->isIdle(); }));
    worker->shutdown();
    // After shutdown no thread waits, so idle is false again.
    EXPECT_FALSE(worker->isIdle());
}

TEST_F(WorkerLocksTest, TransactionHooksDoNothing)
{
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});
    // Both hooks return false and only log their names.
    EXPECT_FALSE(worker->doBeginTransaction());
    EXPECT_FALSE(worker->doEndTransaction());
    EXPECT_EQ(logs->count("doBeginTransaction"), 1u);
    EXPECT_EQ(logs->count("doEndTransaction"), 1u);
}

TEST(MyRoundTest, RoundsHalfAwayFromZeroWithEverythingUpToOneGivingOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round away from zero (1.5 gives 2, -1.5 gives -2), every value from 0 up to 1 gives
    // 1, small negatives such as -0.2 give 0, huge values clamp to INT_MAX and INT_MIN, and NaN
    // gives 0.
    const std::vector<std::pair<double, int>> cases = {
        {0.0, 1},   {0.3, 1},   {1.0, 1},   {1.2, 1},       {1.5, 2},        {2.49, 2},    {7.5, 8},
        {-0.2, 0},  {-0.5, -1}, {-1.4, -1}, {-1.5, -2},     {-7.5, -8},      {1e300, INT_MAX},
        {-1e300, INT_MIN}, {nan, 0},
    };
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(myround(x), expected) << x;
}
