/*
 * Checks the requests a worker sends on its own. These are doRecheckRecord's form POST and how it
 * treats answers, failures and a missing login, and the proxy and HTTP properties taken from the
 * settings. updateObjectProps must fill mod time and CRC only as the checkmodtime and checkcrc
 * settings allow. A download job must fail, ask for a recheck and record an error. The fake server
 * records each request, so the tests read back method, version, headers, body and the paths the
 * server saw.
 */
#include "WorkerFixture.h"

#include <AttributeManager.h>

#include <Poco/DateTime.h>
#include <FakeForwardProxy.h>
#include <OmbrixRequest.h>

#include <Poco/File.h>

#include <sys/time.h>

using namespace EngineTest;

namespace {
class WorkerRequestsTest : public WorkerFixture {};
} // namespace

TEST_F(WorkerRequestsTest, RecheckPostsTheEncodedPathInTheWorkersOwnRequest)
{
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});
    // The path is form-encoded: "/user1/a b&c.txt" becomes "path=%2Fuser1%2Fa%20b%26c.txt", with
    // the slashes, the space and the ampersand escaped so the ampersand cannot split the form.
    EXPECT_TRUE(worker->doRecheckRecord("/user1/a b&c.txt"));
    const FakeRecordedRequest r = server.requests().lastTo("/app/sync/recheckrecord");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.body, "path=%2Fuser1%2Fa%20b%26c.txt");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // Content-Length must match the encoded body, which is 29 bytes here.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("User-Agent"), "Didar Edaz");
    EXPECT_TRUE(r.hasHeader("Device-Info"));
    EXPECT_FALSE(r.cookies().empty()) << "the request carries the login";
    EXPECT_EQ(server.state().recheckedPaths(), (std::vector<std::string>{"/user1/a b&c.txt"}));
    EXPECT_EQ(logs->count("Recheck Response: "), 1u);
    // Every logged line is searched for each cookie value, so a session value in any log line
    // fails the test.
    for (const auto& line : logs->lines()) {
        for (const auto& [name, value] : r.cookies())
            EXPECT_EQ(line.find(value), std::string::npos) << "no cookie in the log: " << line;
    }
}

TEST_F(WorkerRequestsTest, RecheckIgnoresTheAnswerAndFailsOnlyWithoutALogin)
{
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});
    // A 500 with an HTML body still counts as done. The body is logged as the response, the status
    // as a transport note, and true is returned.
    server.faults().add("/app/sync/recheckrecord", FakeFault::reply(500, "<html>oops</html>", "text/html"));
    EXPECT_TRUE(worker->doRecheckRecord("/alice/x.txt"));
    EXPECT_EQ(logs->count("Recheck Response: <html>oops</html>"), 1u);
    EXPECT_EQ(logs->count("doRecheckRecord Ignoring for Recheck : transport HTTP status 500"), 1u);

    // A dropped connection is logged the same way and also returns true, so the log now holds two
    // transport lines.
    server.faults().add("/app/sync/recheckrecord", FakeFault::drop());
    EXPECT_TRUE(worker->doRecheckRecord("/alice/x.txt"));
    EXPECT_EQ(logs->count("doRecheckRecord Ignoring for Recheck : transport"), 2u);

    // A reply far larger than anything worth logging is cut, not read whole.
    server.faults().add("/app/sync/recheckrecord", FakeFault::reply(200, std::string(4 << 20, 'z'), "text/plain"));
    // 4 << 20 is 4 MiB of "z". The call must still return true.
    EXPECT_TRUE(worker->doRecheckRecord("/alice/x.txt"));

    // Counts the recheck requests so far, to show that the logged-out call sends nothing more.
    const std::size_t sent = server.requests().countTo("/app/sync/recheckrecord");
    worker->setLoggedIn(false);
    // This connector is built but never authenticated, so doRecheckRecord fails while preparing
    // the request and returns false.
    auto loggedOut = std::make_shared<Ombrix::OmbrixConnector>(settings, false, "Didar Edaz");
    EXPECT_FALSE(worker->doRecheckRecord("/alice/x.txt", loggedOut));
    EXPECT_EQ(server.requests().countTo("/app/sync/recheckrecord"), sent) << "nothing is sent without a login";
    EXPECT_EQ(logs->count("doRecheckRecord ERROR Preparing HTTP"), 1u);
}

TEST_F(WorkerRequestsTest, TheWorkersOwnRequestsUseTheProxyOfTheSettings)
{
    FakeForwardProxy proxy;
    // The proxy settings go into the settings map before startDriven, so the worker started there
    // is built with them.
    map()[Ombrix::HTTP_PROXY_HOST] = "127.0.0.1";
    map()[Ombrix::HTTP_PROXY_PORT] = std::to_string(proxy.port());
    ASSERT_TRUE(startDriven());
    EXPECT_TRUE(worker->doRecheckRecord("/alice/x.txt"));
    // The request passes through the proxy and still reaches the fake server, which records the
    // path.
    EXPECT_EQ(proxy.requests().countTo("/app/sync/recheckrecord"), 1u);
    EXPECT_EQ(server.state().recheckedPaths(), (std::vector<std::string>{"/alice/x.txt"}));

    Ombrix::OmbrixRequest request;
    // setupHTTPProps fills a bare request with HTTP/1.0 and a 300-second timeout, the same version
    // the recheck test sees on the wire.
    worker->setupHTTPProps(request);
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.timeoutSeconds, 300);
}

TEST_F(WorkerRequestsTest, LocalPropertiesFollowTheSettings)
{
    const std::string file = path("My Files/doc.txt");
    TestSupport::writeFile(file, "hello");
    // Sets both access and modification time to this moment. The record must show the mod time as
    // "2015-03-01 09:30:05".
    const Poco::DateTime when(2015, 3, 1, 9, 30, 5);
    timeval times[2] = {{static_cast<time_t>(when.timestamp().epochTime()), 0},
                        {static_cast<time_t>(when.timestamp().epochTime()), 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);

    struct Case {
        const char* modTime;
        const char* crc;
        bool expectTime;
        bool expectCrc;
    };
    // Three settings pairs: mod time only, CRC only, and neither. Each pass rebuilds the worker
    // and calls startup, so the changed settings are read.
    for (const Case& c : {Case{"1", "0", true, false}, Case{"0", "1", false, true}, Case{"0", "0", false, false}}) {
        SCOPED_TRACE(std::string("checkmodtime ") + c.modTime + ", checkcrc " + c.crc);
        map()["checkmodtime"] = c.modTime;
        map()["checkcrc"] = c.crc;
        build();
        worker->setThreadEnabled(false);
        ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
        auto record = std::make_shared<Ombrix::Sync::FSSyncRecord>();
        record->size = 5;
        // "old" marks fields that updateObjectProps left alone.
        record->fileModTime = "old";
        record->fileCRC = "old";
        worker->updateObjectProps(file, record);
        EXPECT_EQ(record->fileModTime, c.expectTime ? "2015-03-01 09:30:05" : "old");
        std::string crc;
        // The expected CRC comes from the same getFileCRC helper, called with 0 and 5; 5 is both
        // the record's size and the length of "hello".
        ASSERT_TRUE(Ombrix::Util::getFileCRC(file, crc, 0, 5));
        EXPECT_EQ(record->fileCRC, c.expectCrc ? crc : "old");

        // A file gone meanwhile leaves the record as it was.
        auto untouched = std::make_shared<Ombrix::Sync::FSSyncRecord>();
        untouched->fileModTime = "kept";
        untouched->fileCRC = "kept";
        // updateObjectProps on a file that does not exist must leave both fields as "kept".
        worker->updateObjectProps(path("My Files/gone.txt"), untouched);
        EXPECT_EQ(untouched->fileModTime, "kept");
        EXPECT_EQ(untouched->fileCRC, "kept");
        // Shuts down at the end of each pass, so the next build starts a fresh worker.
        worker->shutdown();
    }
}

TEST_F(WorkerRequestsTest, AFailedDownloadJobAsksForARecheckAndReportsIt)
{
    ASSERT_TRUE(startDriven());
    server.state().putFile(ConnectorTestSettings::ACCOUNT, "/alice/docs/a.txt", "abc");
    // A download job built by hand, with its own connector authenticated before startJob.
    Ombrix::Sync::ActiveThreadContext job;
    job.mode = Ombrix::Sync::ActiveThreadContext::DOWNLOAD;
    job.remotePath = "/alice/docs/a.txt";
    job.localPath = dataPath + "/a.txt";
    job.record.name = "a.txt";
    job.record.size = 4; // the server's file has 3 bytes
    job.record.fullPath = "/alice/docs/a.txt";
    job.record.friendlyName = "desk";
    job.connector = std::make_shared<Ombrix::OmbrixConnector>(settings, false, "Didar Edaz");
    ASSERT_TRUE(job.connector->Authenticate(false));
    // startJob returns an object to wait on; its data carries result and error once the job ends.
    auto result = worker->startJob(job);
    result.wait();
    EXPECT_FALSE(result.data().result);
    EXPECT_FALSE(result.data().error.empty());
    // The failed download leaves no file at the local path and asks the server to recheck the
    // remote path. It also raises one "Failed Download" alert with the job's error and adds one
    // ERROR activity row naming the path and friendly name.
    EXPECT_FALSE(Poco::File(job.localPath).exists()) << "nothing under the target's name";
    EXPECT_EQ(server.state().recheckedPaths(), (std::vector<std::string>{"/alice/docs/a.txt"}));
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Failed Download: " + result.data().error);
    std::vector<Ombrix::Sync::FSActivityPtr> rows;
    ASSERT_TRUE(db->activityCollectionGet(rows, Ombrix::Sync::FSActivity::ERROR));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->fullPath, "/alice/docs/a.txt");
    EXPECT_EQ(rows[0]->friendly, "desk");

    // With the size matching the server's 3 bytes, the same job succeeds and writes "abc".
    job.record.size = 3;
    auto good = worker->startJob(job);
    good.wait();
    EXPECT_TRUE(good.data().result);
    EXPECT_EQ(TestSupport::readFile(job.localPath), "abc");

    // Mode 2 is not a mode the job handles, so it fails with "Unknown Mode".
    job.mode = 2;
    auto unknown = worker->startJob(job);
    unknown.wait();
    EXPECT_FALSE(unknown.data().result);
    EXPECT_EQ(unknown.data().error, "Unknown Mode");
}
