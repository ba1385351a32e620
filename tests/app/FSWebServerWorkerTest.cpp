#include "EndpointFixture.h"

#include "LevelLogCapture.h"
#include "RequestHandlerFactory.h"

#include <Poco/Event.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace Ombrix::Sync;
using AppTest::EndpointFixture;

namespace {

using Endpoint = EndpointFixture;

const std::string kNotFound = "404 Sorry, Page Not Found!";
const std::string kForbidden = "404 Sorry, Forbidden";

struct RouteCase {
    const char* target;
    int status;
    const char* bodyStart;   // the reply body begins with this
    bool logged;             // "URL Handler not found for " + target
};

TEST_F(Endpoint, RoutesByTheStartOfTheTarget)
{
    start();
    const std::string status = "<system><status><syncfolder>";
    const RouteCase cases[] = {
        {"/", 404, kNotFound.c_str(), false},
        {"/share", 404, kNotFound.c_str(), false},
        {"/shared/files?path=x", 404, kNotFound.c_str(), false},
        {"/status", 200, status.c_str(), false},
        {"/statusOfEverything?x=1", 200, status.c_str(), false},
        {"/getsharelink?path=/elsewhere/a", 200, "<sharelink>", false},
        {"/lockdown?path=/elsewhere/a", 200, "<commands><command><type>lock</type>", false},
        {"/unlock?path=/elsewhere/a", 200, "<commands><command><type>unlock</type>", false},
        {"/nothing/here", 404, kNotFound.c_str(), true},
        {"/Status", 404, kNotFound.c_str(), true},
        {"//status", 404, kNotFound.c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TestSupport::LevelLogCapture log;
        const AppTest::EndpointReply reply = request(c.target);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(0u, reply.body.rfind(c.bodyStart, 0)) << reply.body;
        EXPECT_EQ(c.logged, log.contains(std::string("URL Handler not found for ") + c.target));
        if (c.status == 404) {
            EXPECT_EQ("text/html", reply.contentType);
        }
    }
    // The method is not looked at.
    EXPECT_EQ(200, request("/status", {}, Poco::Net::HTTPRequest::HTTP_POST).status);
}

TEST_F(Endpoint, AbsoluteFormAndUnparseableTargetsFindNoHandler)
{
    start();
    const std::string host = "Host: " + hostHeader() + "\r\n";
    {
        TestSupport::LevelLogCapture log;
        const std::string absolute = "http://" + hostHeader() + "/status";
        const std::string reply = rawRequest("GET " + absolute + " HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(0u, reply.rfind("HTTP/1.1 404", 0)) << reply;
        EXPECT_NE(std::string::npos, reply.find(kNotFound));
        EXPECT_TRUE(log.contains("URL Handler not found for " + absolute));
    }
    {
        TestSupport::LevelLogCapture log;
        const std::string reply = rawRequest("GET /status%zz HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(0u, reply.rfind("HTTP/1.1 404", 0)) << reply;
        EXPECT_NE(std::string::npos, reply.find(kNotFound));
        EXPECT_FALSE(log.contains("URL Handler not found"));
    }
}

TEST_F(Endpoint, RouteOfTheTableIsThePrefixThatTakesTheTarget)
{
    EXPECT_EQ("/", RequestHandlerFactory::routeOf("/"));
    EXPECT_EQ("/getsharelink", RequestHandlerFactory::routeOf("/getsharelink?path=a"));
    EXPECT_EQ("/share", RequestHandlerFactory::routeOf("/sharex"));
    EXPECT_EQ("/webedit", RequestHandlerFactory::routeOf("/webedit?path=/alice/a.txt"));
    EXPECT_EQ("", RequestHandlerFactory::routeOf("/?status"));
    EXPECT_THROW(RequestHandlerFactory::routeOf("/a%g1"), Poco::SyntaxException);
    EXPECT_TRUE(RequestHandlerFactory::isHandledRoute("/webedit"));
    EXPECT_TRUE(RequestHandlerFactory::isHandledRoute("/status"));
    EXPECT_FALSE(RequestHandlerFactory::isHandledRoute("/share"));
    EXPECT_FALSE(RequestHandlerFactory::isHandledRoute("/"));
    EXPECT_FALSE(RequestHandlerFactory::isHandledRoute("/webeditor"));
}

// A handler supplied from outside: answers with its own text and the path it was asked for.
class EchoHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        response.setContentType("text/plain");
        response.send() << "echo " << request.getURI();
    }
};

TEST_F(Endpoint, QuickEditRouteAnswersNotFoundUntilItsHandlerIsSupplied)
{
    start();
    {
        TestSupport::LevelLogCapture log;
        const auto reply = request("/webedit?path=/alice/a.txt");
        EXPECT_EQ(404, reply.status);
        EXPECT_EQ(kNotFound, reply.body);
        EXPECT_TRUE(log.contains("No handler available for /webedit?path=/alice/a.txt"));
    }
    EXPECT_TRUE(endpoint->setHandler("/webedit", [] { return std::make_unique<EchoHandler>(); }));
    EXPECT_EQ("echo /webedit?path=/alice/a.txt", request("/webedit?path=/alice/a.txt").body);
    EXPECT_EQ("echo /webeditor", request("/webeditor").body) << "a prefix like every other route";
    // The caller checks come first for a supplied handler too.
    EXPECT_EQ(403, request("/webedit?path=/alice/a.txt", {{"Origin", "http://evil.example"}}).status);

    EXPECT_FALSE(endpoint->setHandler("/share", [] { return std::make_unique<EchoHandler>(); }));
    EXPECT_FALSE(endpoint->setHandler("/nothing", [] { return std::make_unique<EchoHandler>(); }));
    EXPECT_EQ(kNotFound, request("/share").body);

    EXPECT_TRUE(endpoint->setHandler("/webedit", nullptr));
    EXPECT_EQ(404, request("/webedit?path=/alice/a.txt").status);
}

struct RefusalCase {
    const char* name;
    std::map<std::string, std::string> headers;
    bool refused;
};

TEST_F(Endpoint, OnlyTheEndpointsOwnHostAndTheServersOriginAreServed)
{
    start();
    const std::string port = std::to_string(endpoint->port());
    const std::string serverOrigin = server.baseUrl();
    const RefusalCase cases[] = {
        {"own address", {}, false},
        {"localhost", {{"Host", "localhost:" + port}}, false},
        {"localhost in capitals", {{"Host", "LocalHost:" + port}}, false},
        {"rebound name", {{"Host", "evil.example:" + port}}, true},
        {"other port", {{"Host", "127.0.0.1:1"}}, true},
        {"no port", {{"Host", "127.0.0.1"}}, true},
        {"server's page", {{"Origin", serverOrigin}}, false},
        {"server's page with a path in the Referer", {{"Referer", serverOrigin + "/ui/files?x=1"}}, false},
        {"foreign Origin", {{"Origin", "http://evil.example"}}, true},
        {"opaque Origin", {{"Origin", "null"}}, true},
        {"server's host with another scheme", {{"Origin", "https://127.0.0.1:" + std::to_string(server.port())}}, true},
        {"server's host on another port", {{"Origin", "http://127.0.0.1:" + port}}, true},
        {"foreign Referer", {{"Referer", "http://evil.example/page"}}, true},
        {"a page's request that hides where it comes from", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {"the server's page in the browser", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", serverOrigin}}, false},
        {"an address the user typed", {{"Sec-Fetch-Site", "none"}}, false},
        {"foreign Origin beside the server's Referer",
         {{"Origin", "http://evil.example"}, {"Referer", serverOrigin + "/"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LevelLogCapture log;
        const AppTest::EndpointReply reply = request("/status", c.headers);
        if (c.refused) {
            EXPECT_EQ(403, reply.status);
            EXPECT_EQ(kForbidden, reply.body);
            EXPECT_EQ("text/html", reply.contentType);
            EXPECT_TRUE(log.contains("Refused request for /status"));
        } else {
            EXPECT_EQ(200, reply.status);
        }
    }
    // A refused request does nothing: no event, no server request, nothing opened.
    TestSupport::writeFile(path("My Files/a.txt"), "a");
    server.requests().clear();
    ui->clear();
    EXPECT_EQ(403, request(withPath("/lock", path("My Files/a.txt")), {{"Origin", "http://evil.example"}}).status);
    EXPECT_EQ(403, request("/filebrowser", {{"Referer", "http://evil.example/"}}).status);
    EXPECT_EQ(403,
              request(withPath("/viewwebfile", path("My Files/a.txt")), {{"Origin", "http://evil.example"}}).status);
    EXPECT_EQ(0u, server.requests().count());
    EXPECT_TRUE(ui->events().empty());
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(Endpoint, WithoutAServerAddressEveryOriginIsForeign)
{
    build();   // no login stored
    startEndpoint();
    EXPECT_EQ(200, request("/status").status);
    EXPECT_EQ(403, request("/status", {{"Origin", "http://127.0.0.1"}}).status);
}

TEST_F(Endpoint, ConnectionOfAnotherLocalUserIsRefused)
{
    std::atomic<int> lookups{0};
    uid_t answer = ::geteuid() + 1;
    peerOwner = [&](const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& serverAddress) {
        ++lookups;
        EXPECT_EQ("127.0.0.1", client.host().toString());
        EXPECT_EQ(endpoint->port(), serverAddress.port());
        return std::optional<uid_t>(answer);
    };
    start();
    TestSupport::LevelLogCapture log;
    const auto reply = request("/status");
    EXPECT_EQ(403, reply.status);
    EXPECT_EQ(kForbidden, reply.body);
    EXPECT_TRUE(log.contains("of another user"));
    EXPECT_EQ(1, lookups.load());

    // The same user is served.
    answer = ::geteuid();
    EXPECT_EQ(200, request("/status").status);
}

TEST_F(Endpoint, ConnectionWithoutAKnownOwnerIsRefused)
{
    peerOwner = [](const Poco::Net::SocketAddress&, const Poco::Net::SocketAddress&) {
        return std::optional<uid_t>();
    };
    start();
    EXPECT_EQ(403, request("/status").status);
}

// A real second user: a child process that gives up root for "nobody" and asks the endpoint.
TEST_F(Endpoint, RealConnectionOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root to be made";
    start();
    const std::string requestBytes = "GET /status HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n";
    const Poco::UInt16 port = endpoint->port();
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the parent has threads.
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        if (::write(fd, requestBytes.data(), requestBytes.size()) != static_cast<ssize_t>(requestBytes.size()))
            ::_exit(4);
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            if (::write(pipeFds[1], buffer, static_cast<size_t>(n)) != n)
                ::_exit(5);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string reply;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 403", 0)) << reply;
    EXPECT_NE(std::string::npos, reply.find(kForbidden));
    // The same request from this user is served.
    EXPECT_EQ(0u, rawRequest(requestBytes).rfind("HTTP/1.1 200", 0));
}

TEST_F(Endpoint, SecondEndpointOnATakenPortDoesNotStart)
{
    // The first endpoint holds a port of the system's choice from its start on; the second one's
    // settings file names that very port. (A port found free and let go for the first to take
    // could be taken by another program in between.)
    start();
    const Poco::UInt16 port = endpoint->port();
    const std::string otherConfig = dir / "other-config.xml";
    Ombrix::Data::VariantRow file;
    file["ipcport"] = std::to_string(port);
    ASSERT_TRUE(file.write(otherConfig));
    auto otherOptions = options();
    otherOptions.configFilePath = otherConfig;
    Ombrix::Sync::FSAppRunner otherRunner("/usr/bin", dir / "other-data", dir / "OtherSync", "trace", otherOptions);
    ASSERT_EQ(std::to_string(port), otherRunner.getSettings().front()->at("ipcport"));

    TestSupport::LevelLogCapture log;
    FSWebServerWorker second("/usr/bin", dataPath + "/webedit", &otherRunner, endpointOptions());
    EXPECT_FALSE(second.startup());
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(0, second.port());
    bool runLine = false;
    for (const auto& line : log.errors())
        runLine = runLine || line.rfind("run ", 0) == 0;
    EXPECT_TRUE(runLine);
    EXPECT_TRUE(second.shutdown());
    // The first one serves on, and alone: every request reaches it, and its server calls are
    // not cancelled by the second one's shutdown.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(200, request("/status").status);
    TestSupport::writeFile(path("My Files/a.txt"), "a");
    server.state().putFile(AppTest::kAccount, "/alice/a.txt", "a");
    EXPECT_EQ(commandResult("lock"), request(withPath("/lock", path("My Files/a.txt"))).body);
}

TEST(EndpointPort, SettingGivesThePort)
{
    const std::pair<const char*, int> cases[] = {
        {"", 34320}, {"0", 0}, {"8080", 8080}, {"8080x", 8080}, {"65535", 65535}, {"abc", 0}, {" 80", 0},
        {"-1", 0},   {"65536", -1}, {"99999999999999999999", -1},
    };
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting);
        Poco::UInt16 port = 1;
        EXPECT_EQ(expected >= 0, FSWebServerWorker::portFromSetting(setting, port));
        if (expected >= 0) {
            EXPECT_EQ(expected, port);
        }
    }
}

TEST_F(Endpoint, PortSettingOutsideThePortRangeStartsNothing)
{
    writeSettingsFile("70000");
    build();
    FSWebServerWorker worker("/usr/bin", dataPath + "/webedit", runner.get());
    EXPECT_FALSE(worker.startup());
    EXPECT_TRUE(worker.shutdown());
}

TEST_F(Endpoint, StartupLogsTheAddressItListensOn)
{
    build();
    TestSupport::LevelLogCapture log;
    startEndpoint();
    EXPECT_TRUE(log.contains("Starting IPC Server on 127.0.0.1:" + std::to_string(endpoint->port())));
    EXPECT_TRUE(endpoint->startup()) << "a second start gives the first one's answer";
    EXPECT_TRUE(endpoint->shutdown());
    EXPECT_FALSE(endpoint->isListening());
    EXPECT_THROW(request("/status"), Poco::Exception) << "no more connections accepted";
}

// Holds its request until released, then counts it as done.
class HeldHandler : public Poco::Net::HTTPRequestHandler {
public:
    HeldHandler(Poco::Event& entered, Poco::Event& release, std::atomic<int>& done)
        : entered_(entered), release_(release), done_(done)
    {
    }
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        entered_.set();
        release_.wait();
        response.send() << "held";
        ++done_;
    }

private:
    Poco::Event& entered_;
    Poco::Event& release_;
    std::atomic<int>& done_;
};

TEST_F(Endpoint, ShutdownWaitsForARequestInFlight)
{
    start();
    Poco::Event entered, release(Poco::Event::EVENT_MANUALRESET);
    std::atomic<int> done{0};
    endpoint->setHandler("/webedit", [&] { return std::make_unique<HeldHandler>(entered, release, done); });
    auto client = std::async(std::launch::async, [&] { return request("/webedit?path=/alice/a").body; });
    entered.wait();
    auto stopped = std::async(std::launch::async, [&] {
        const bool idle = endpoint->shutdown();
        return std::make_pair(idle, done.load());
    });
    // Shutdown cannot be done while the handler is held.
    EXPECT_EQ(std::future_status::timeout, stopped.wait_for(std::chrono::milliseconds(50)));
    release.set();
    const auto [idle, doneAtReturn] = stopped.get();
    EXPECT_TRUE(idle);
    EXPECT_EQ(1, doneAtReturn) << "the request had finished when shutdown returned";
    EXPECT_EQ("held", client.get());
}

TEST_F(Endpoint, ShutdownGivesUpAtItsLimitAndSaysSo)
{
    build();
    storeLogin();
    Ombrix::Sync::FSWebServerWorker::Options o = endpointOptions();
    o.shutdownWaitLimit = std::chrono::milliseconds(100);
    endpoint = std::make_unique<FSWebServerWorker>("/usr/bin", dataPath + "/webedit", runner.get(), o);
    ASSERT_TRUE(endpoint->startup());
    Poco::Event entered, release(Poco::Event::EVENT_MANUALRESET);
    std::atomic<int> done{0};
    endpoint->setHandler("/webedit", [&] { return std::make_unique<HeldHandler>(entered, release, done); });
    auto client = std::async(std::launch::async, [&] { return request("/webedit").body; });
    entered.wait();
    TestSupport::LevelLogCapture log;
    EXPECT_FALSE(endpoint->shutdown());
    EXPECT_TRUE(log.contains("1 request(s) still running after the shutdown wait"));
    release.set();
    EXPECT_EQ("held", client.get());
    EXPECT_TRUE(endpoint->shutdown()) << "once it is done";
}

TEST_F(Endpoint, ShutdownCancelsTheServerCallOfARequestInFlight)
{
    start();
    TestSupport::writeFile(path("My Files/a.txt"), "a");
    server.state().putFile(AppTest::kAccount, "/alice/a.txt", "a");
    // The client has its answer before the server's handler wakes from its hold, so what that
    // handler waits on must outlive this test's body.
    auto reached = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto serverRelease = std::make_shared<Poco::Event>(Poco::Event::EVENT_MANUALRESET);
    server.setRequestObserver([reached, once, serverRelease](const FakeRecordedRequest& r) {
        if (r.path() == "/core/lock" && !once->exchange(true)) {
            reached->set_value();
            serverRelease->tryWait(20000);
        }
    });
    auto client = std::async(std::launch::async, [&] { return request(withPath("/lock", path("My Files/a.txt"))); });
    reached->get_future().wait();
    EXPECT_TRUE(endpoint->shutdown());
    // The request ended before shutdown returned, while the server still held it: its notice is
    // there. The server is let go first so that a failed check cannot leave it holding.
    serverRelease->set();
    ASSERT_FALSE(ui->events().empty());
    EXPECT_EQ("Lock Failed", ui->events().back().text);
    const auto reply = client.get();
    EXPECT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("<result>0</result>"));
    server.setRequestObserver(nullptr);
}

} // namespace
