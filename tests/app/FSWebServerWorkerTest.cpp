#include "EndpointFixture.h"

#include "LevelLogCapture.h"
#include "RequestHandlerFactory.h"

#include <Poco/Event.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>

using namespace Ombrix::Sync;
using AppTest::EndpointFixture;

namespace {

using Endpoint = EndpointFixture;

// A local caller that opened a connection to the endpoint and sent the start of a request.
class SlowCaller {
public:
    SlowCaller(Poco::UInt16 port, const std::string& start)
        : socket_(Poco::Net::SocketAddress("127.0.0.1", port))
    {
        if (!start.empty())
            send(start);
    }
    // False once the endpoint has closed the connection.
    bool send(const std::string& bytes)
    {
        return ::send(socket_.impl()->sockfd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Waits for the endpoint to end the connection without a byte of reply; false when it is still
    // open after 20 s (shorter than the endpoint's time-out of a single read).
    bool closedByEndpoint()
    {
        socket_.setReceiveTimeout(Poco::Timespan(20, 0));
        try {
            char byte;
            return socket_.receiveBytes(&byte, 1) == 0;
        } catch (const Poco::TimeoutException&) {
            return false;
        } catch (const Poco::Net::NetException&) {
            return true;   // reset
        }
    }

private:
    Poco::Net::StreamSocket socket_;
};

// Sends one more byte of each caller's request every 100 ms, as a caller that keeps its
// connection busy at its own pace, until the callers are closed or the feed goes.
class DripFeed {
public:
    explicit DripFeed(std::vector<std::unique_ptr<SlowCaller>>& callers)
        : thread_([this, &callers] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!stop_) {
                  for (auto& caller : callers)
                      caller->send("X");
                  stopped_.wait_for(lock, std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~DripFeed()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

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

TEST_F(Endpoint, ConnectionOfAnotherLocalUserIsDroppedBeforeAnythingIsRead)
{
    std::atomic<int> lookups{0};
    std::atomic<uid_t> answer{::geteuid() + 1};
    peerOwner = [&](const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& serverAddress) {
        ++lookups;
        EXPECT_EQ("127.0.0.1", client.host().toString());
        EXPECT_EQ(endpoint->port(), serverAddress.port());
        return std::optional<uid_t>(answer.load());
    };
    start();
    TestSupport::LevelLogCapture log;
    // It has sent nothing, and never gets to.
    SlowCaller silent(endpoint->port(), "");
    EXPECT_TRUE(silent.closedByEndpoint());
    EXPECT_TRUE(log.contains("Refused connection: connection from 127.0.0.1:"));
    EXPECT_TRUE(log.contains("of another user"));
    EXPECT_EQ(1, lookups.load());
    EXPECT_THROW(request("/status"), Poco::Exception);

    // The same user is served.
    answer = ::geteuid();
    EXPECT_EQ(200, request("/status").status);
}

TEST_F(Endpoint, ConnectionWithoutAKnownOwnerIsDropped)
{
    peerOwner = [](const Poco::Net::SocketAddress&, const Poco::Net::SocketAddress&) {
        return std::optional<uid_t>();
    };
    start();
    SlowCaller silent(endpoint->port(), "");
    EXPECT_TRUE(silent.closedByEndpoint());
    EXPECT_THROW(request("/status"), Poco::Exception);
}

// A real second user: a child process that gives up root for "nobody" and opens many connections
// that each send the start of a request and then hold on, more than the endpoint has workers and
// room in its queue. Each is dropped at once; the user's own requests are answered meanwhile.
TEST_F(Endpoint, ManySlowConnectionsOfAnotherUserAreDroppedAndTheUserIsServedMeanwhile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root to be made";
    start();
    const std::string requestStart = "GET /status HTTP/1.1\r\nHost: " + hostHeader() + "\r\n";
    const Poco::UInt16 port = endpoint->port();
    constexpr int kConnections = 40;
    int report[2], hold[2];
    ASSERT_EQ(0, ::pipe(report));
    ASSERT_EQ(0, ::pipe(hold));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the parent has threads.
        ::close(report[0]);
        ::close(hold[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        pollfd fds[kConnections];
        for (int i = 0; i < kConnections; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(3);
            // May fail already: the endpoint may have dropped it.
            (void)::send(fd, requestStart.data(), requestStart.size(), MSG_NOSIGNAL);
            fds[i] = pollfd{fd, POLLIN, 0};
        }
        // Counts the connections the endpoint ends (end of stream or reset, never a byte of a
        // reply), for at most 20 s.
        char closed = 0;
        bool answered = false;
        for (int waited = 0; closed < kConnections && waited < 200; ++waited) {
            if (::poll(fds, kConnections, 100) <= 0)
                continue;
            for (pollfd& p : fds) {
                if (p.fd < 0 || p.revents == 0)
                    continue;
                char byte;
                if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0)
                    answered = true;
                p.fd = -1;
                ++closed;
            }
        }
        const char result[2] = {closed, static_cast<char>(answered)};
        if (::write(report[1], result, 2) != 2)
            ::_exit(4);
        // Holds whatever is still open until the parent has made its requests.
        char go;
        (void)::read(hold[0], &go, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    char result[2] = {0, 0};
    EXPECT_EQ(2, ::read(report[0], result, 2));
    EXPECT_EQ(kConnections, result[0]) << "every connection of the other user is dropped";
    EXPECT_EQ(0, result[1]) << "none of them gets an answer";
    // The child still holds any connection that was not dropped: the user is served all the same.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(200, request("/status").status) << i;
    ::close(hold[1]);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(Endpoint, ACallerThatDripsItsRequestIsCutOffAtTheHeaderDeadline)
{
    build();
    storeLogin();
    startEndpoint([](FSWebServerWorker::Options& o) { o.headerDeadline = std::chrono::milliseconds(300); });
    TestSupport::LevelLogCapture log;
    // More of them than the endpoint has workers, each sending a byte of its header every 100 ms:
    // far inside the time-out of each single read.
    std::vector<std::unique_ptr<SlowCaller>> callers;
    for (int i = 0; i < 14; ++i)
        callers.push_back(std::make_unique<SlowCaller>(endpoint->port(), "GET /status HTTP/1.1\r\n"));
    DripFeed drip(callers);
    EXPECT_EQ(200, request("/status").status);
    for (auto& caller : callers)
        EXPECT_TRUE(caller->closedByEndpoint());
    EXPECT_TRUE(log.contains("which sent no complete request within 300 ms"));
    // Gone before the capture is: the endpoint's watcher logs from a thread of its own.
    endpoint.reset();
}

TEST_F(Endpoint, ShutdownCutsOffCallersStillSendingTheirRequest)
{
    build();
    storeLogin();
    startEndpoint([](FSWebServerWorker::Options& o) { o.headerDeadline = std::chrono::minutes(10); });
    std::vector<std::unique_ptr<SlowCaller>> callers;
    for (int i = 0; i < 12; ++i)
        callers.push_back(std::make_unique<SlowCaller>(endpoint->port(), "GET /status HTTP/1.1\r\n"));
    EXPECT_TRUE(endpoint->shutdown());
    for (auto& caller : callers)
        EXPECT_TRUE(caller->closedByEndpoint()) << "well before the time-out of its read";
    endpoint.reset();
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
    startEndpoint([](FSWebServerWorker::Options& o) { o.shutdownWaitLimit = std::chrono::milliseconds(100); });
    Poco::Event entered, release(Poco::Event::EVENT_MANUALRESET);
    std::atomic<int> done{0};
    endpoint->setHandler("/webedit", [&] { return std::make_unique<HeldHandler>(entered, release, done); });
    auto client = std::async(std::launch::async, [&] { return request("/webedit").body; });
    entered.wait();
    TestSupport::LevelLogCapture log;
    EXPECT_FALSE(endpoint->shutdown());
    EXPECT_TRUE(log.contains("1 request(s) still running after the shutdown wait"));
    // Its connection is cut: the caller is not left waiting for a reply that may never come.
    EXPECT_THROW(client.get(), Poco::Exception);
    release.set();
    // Each call waits up to the limit for the handler, which ends once released.
    bool idle = false;
    for (int i = 0; i < 200 && !idle; ++i)
        idle = endpoint->shutdown();
    EXPECT_TRUE(idle) << "once it is done";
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
