#include "WorkerFixture.h"

#include <AttributeManager.h>

#include <Poco/DateTime.h>
#include <Poco/Net/HTTPClientSession.h>

#include <sys/time.h>

using namespace EngineTest;

namespace {
class WorkerRequestsTest : public WorkerFixture {};
} // namespace

TEST_F(WorkerRequestsTest, RecheckPostsTheEncodedPathInTheWorkersOwnRequest)
{
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});
    EXPECT_TRUE(worker->doRecheckRecord("/user1/a b&c.txt"));
    const FakeRecordedRequest r = server.requests().lastTo("/app/sync/recheckrecord");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.body, "path=%2Fuser1%2Fa%20b%26c.txt");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("User-Agent"), "Didar Edaz");
    EXPECT_TRUE(r.hasHeader("Device-Info"));
    EXPECT_FALSE(r.cookies().empty()) << "the request carries the login";
    EXPECT_EQ(server.state().recheckedPaths(), (std::vector<std::string>{"/user1/a b&c.txt"}));
    EXPECT_EQ(logs->count("Recheck Response: "), 1u);
    for (const auto& line : logs->lines()) {
        for (const auto& [name, value] : r.cookies())
            EXPECT_EQ(line.find(value), std::string::npos) << "no cookie in the log: " << line;
    }
}

TEST_F(WorkerRequestsTest, RecheckIgnoresTheAnswerAndFailsOnlyWithoutALogin)
{
    ASSERT_TRUE(startDriven());
    ScopedLogCapture logs({"Sync"});
    server.faults().add("/app/sync/recheckrecord", FakeFault::reply(500, "<html>oops</html>", "text/html"));
    EXPECT_TRUE(worker->doRecheckRecord("/alice/x.txt"));
    EXPECT_EQ(logs->count("Recheck Response: <html>oops</html>"), 1u);

    server.faults().add("/app/sync/recheckrecord", FakeFault::drop());
    EXPECT_TRUE(worker->doRecheckRecord("/alice/x.txt"));
    EXPECT_EQ(logs->count("doRecheckRecordPoco Exception caught Ignoring for Recheck : "), 1u);

    // A reply far larger than anything worth logging is cut, not read whole.
    server.faults().add("/app/sync/recheckrecord", FakeFault::reply(200, std::string(4 << 20, 'z'), "text/plain"));
    EXPECT_TRUE(worker->doRecheckRecord("/alice/x.txt"));

    const std::size_t sent = server.requests().countTo("/app/sync/recheckrecord");
    worker->setLoggedIn(false);
    auto loggedOut = std::make_shared<Ombrix::OmbrixConnector>(settings, false, "Didar Edaz");
    EXPECT_FALSE(worker->doRecheckRecord("/alice/x.txt", loggedOut));
    EXPECT_EQ(server.requests().countTo("/app/sync/recheckrecord"), sent) << "nothing is sent without a login";
    EXPECT_EQ(logs->count("doRecheckRecord ERROR Preparing HTTP"), 1u);
}

TEST_F(WorkerRequestsTest, SessionsGetTheTimeOutAndTheConfiguredProxy)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> proxy;
        std::string host;
        Poco::UInt16 port;
        std::string user;
    };
    const std::vector<Case> cases = {
        {"none", {}, "", 0, ""},
        {"host_without_port", {{Ombrix::HTTP_PROXY_HOST, "proxy.lan"}}, "", 0, ""},
        {"port_with_trailing_text",
         {{Ombrix::HTTP_PROXY_HOST, "proxy.lan"}, {Ombrix::HTTP_PROXY_PORT, "3128x"}},
         "proxy.lan",
         3128,
         ""},
        {"with_login",
         {{Ombrix::HTTP_PROXY_HOST, "proxy.lan"},
          {Ombrix::HTTP_PROXY_PORT, "8080"},
          {Ombrix::HTTP_PROXY_USER, "bob"},
          {Ombrix::HTTP_PROXY_PASSWORD, "pw"}},
         "proxy.lan",
         8080,
         "bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordList copy{std::make_shared<std::map<std::string, std::string>>(map())};
        for (const auto& [k, v] : c.proxy)
            (*copy.front())[k] = v;
        build();
        worker->setThreadEnabled(false);
        // The login goes through the proxy too and fails, which leaves the worker as it is.
        worker->startup(copy, false, "Network Folders");
        Poco::Net::HTTPClientSession session("127.0.0.1", 1);
        worker->setupHTTPProps(session);
        EXPECT_EQ(session.getTimeout().totalSeconds(), 300);
        EXPECT_EQ(session.getProxyHost(), c.host);
        if (!c.host.empty()) {
            EXPECT_EQ(session.getProxyPort(), c.port);
        }
        EXPECT_EQ(session.getProxyUsername(), c.user);
        worker->shutdown();
    }
}

TEST_F(WorkerRequestsTest, LocalPropertiesFollowTheSettings)
{
    const std::string file = path("My Files/doc.txt");
    TestSupport::writeFile(file, "hello");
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
    for (const Case& c : {Case{"1", "0", true, false}, Case{"0", "1", false, true}, Case{"0", "0", false, false}}) {
        SCOPED_TRACE(std::string("checkmodtime ") + c.modTime + ", checkcrc " + c.crc);
        map()["checkmodtime"] = c.modTime;
        map()["checkcrc"] = c.crc;
        build();
        worker->setThreadEnabled(false);
        ASSERT_TRUE(worker->startup(settings, false, "Network Folders"));
        auto record = std::make_shared<Ombrix::Sync::FSSyncRecord>();
        record->size = 5;
        record->fileModTime = "old";
        record->fileCRC = "old";
        worker->updateObjectProps(file, record);
        EXPECT_EQ(record->fileModTime, c.expectTime ? "2015-03-01 09:30:05" : "old");
        std::string crc;
        ASSERT_TRUE(Ombrix::Util::getFileCRC(file, crc, 0, 5));
        EXPECT_EQ(record->fileCRC, c.expectCrc ? crc : "old");

        // A file gone meanwhile leaves the record as it was.
        auto untouched = std::make_shared<Ombrix::Sync::FSSyncRecord>();
        untouched->fileModTime = "kept";
        untouched->fileCRC = "kept";
        worker->updateObjectProps(path("My Files/gone.txt"), untouched);
        EXPECT_EQ(untouched->fileModTime, "kept");
        EXPECT_EQ(untouched->fileCRC, "kept");
        worker->shutdown();
    }
}

TEST_F(WorkerRequestsTest, AFailedDownloadJobAsksForARecheckAndReportsIt)
{
    ASSERT_TRUE(startDriven());
    server.state().putFile(ConnectorTestSettings::ACCOUNT, "/alice/docs/a.txt", "abc");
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
    auto result = worker->startJob(job);
    result.wait();
    EXPECT_FALSE(result.data().result);
    EXPECT_EQ(result.data().error, "Size Mismatch");
    EXPECT_EQ(server.state().recheckedPaths(), (std::vector<std::string>{"/alice/docs/a.txt"}));
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Failed Download: Size Mismatch");

    job.record.size = 3;
    auto good = worker->startJob(job);
    good.wait();
    EXPECT_TRUE(good.data().result);
    EXPECT_EQ(TestSupport::readFile(job.localPath), "abc");

    job.mode = 2;
    auto unknown = worker->startJob(job);
    unknown.wait();
    EXPECT_FALSE(unknown.data().result);
    EXPECT_EQ(unknown.data().error, "Unknown Mode");
}
