// Kept connections: a run of requests shares a few connections; a connection the server closed,
// a reply not read to its end, a cancel or a deadline never spoil a later request; a request goes
// a second time only where it cannot have reached the server; nothing carries over to another
// login.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "ombrixcbfs_Network.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace S = ConnectorTestSettings;

namespace {

const std::string DOWNLOAD = "/core/downloadfile";
const std::string UPLOAD = "/upload";
const std::string CREATE_FOLDER = "/app/explorer/createfolder";

std::string home(const std::string& rel = std::string())
{
    return "/" + S::ACCOUNT + (rel.empty() ? std::string() : "/" + rel);
}

FakeCloudServer::Options quietlyClosing()
{
    FakeCloudServer::Options options;
    options.closeQuietlyAfterReply = true;
    return options;
}

FakeCloudServer::Options oneRequestPerConnection()
{
    FakeCloudServer::Options options;
    options.maxKeepAliveRequests = 1;
    return options;
}

} // namespace

class KeptConnections : public ::testing::Test {
protected:
    void start(const FakeCloudServer::Options& options = FakeCloudServer::Options())
    {
        server = std::make_unique<FakeCloudServer>(options);
        server->state().addAccount(S::ACCOUNT, S::PASSWORD);
        server->state().makeFolder(S::ACCOUNT, home("docs"));
        connector = std::make_unique<Ombrix::OmbrixConnector>(S::make(server->baseUrl()), true, S::AGENT);
        ASSERT_TRUE(connector->Authenticate(false));
        server->requests().clear();
    }

    bool download(const std::string& name, const std::string& localPath)
    {
        error.clear();
        return connector->downloadFile(home("docs"), name, localPath, error, "explorer", -1, -1);
    }
    bool upload(const std::string& localPath)
    {
        error.clear();
        return connector->uploadFile(home("docs"), localPath, error, "explorer", -1);
    }
    std::string writeLocal(const std::string& name, const std::string& content) const
    {
        TestSupport::writeFile(dir / name, content);
        return dir / name;
    }
    // The distinct client ends (address and port) that requests to `path` came from.
    std::set<std::string> peersOf(const std::string& path) const
    {
        std::set<std::string> peers;
        for (const FakeRecordedRequest& r : server->requests().to(path))
            peers.insert(r.peer);
        return peers;
    }
    // Until the server has closed every connection it holds (its close then lies with the client).
    bool serverClosedAll() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server->openConnections() > 0) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    TestSupport::TempDir dir;
    std::unique_ptr<FakeCloudServer> server;
    std::unique_ptr<Ombrix::OmbrixConnector> connector;
    std::string error;
};

TEST_F(KeptConnections, DownloadsUploadsAndCallsOfOneConnectorShareOneConnection)
{
    start();
    const int before = server->acceptedConnections();
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        server->state().putFile(S::ACCOUNT, home("docs/" + name), "server " + std::to_string(i));
        ASSERT_TRUE(download(name, (dir / ("down-" + name)))) << error;
        EXPECT_EQ(TestSupport::readFile(dir / ("down-" + name)), "server " + std::to_string(i));
        ASSERT_TRUE(upload(writeLocal("up-" + name, "local " + std::to_string(i)))) << error;
        ASSERT_TRUE(connector->createRemoteFolder("folder" + std::to_string(i), home("docs")));
    }
    EXPECT_EQ(server->acceptedConnections() - before, 0) << "the login's connection serves them all";
    EXPECT_EQ(server->requests().count(), 30u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(server->state().fileContent(S::ACCOUNT, home("docs/up-f" + std::to_string(i) + ".txt")),
                  "local " + std::to_string(i));
    EXPECT_EQ(connector->idleConnections(), 1u);
}

// Whether the server closes a connection without a word or says so in its reply, every request
// goes exactly once and succeeds: a closed connection is noticed before it is used.
TEST_F(KeptConnections, AServerClosingAfterEachReplyGetsEveryRequestOnce)
{
    for (const auto& options : {quietlyClosing(), oneRequestPerConnection()}) {
        SCOPED_TRACE(options.closeQuietlyAfterReply ? "closes quietly" : "says Connection: close");
        start(options);
        for (int i = 0; i < 5; ++i) {
            const std::string name = "g" + std::to_string(i) + ".txt";
            server->state().putFile(S::ACCOUNT, home("docs/" + name), "server " + std::to_string(i));
            ASSERT_TRUE(serverClosedAll());
            ASSERT_TRUE(download(name, dir / ("down-" + name))) << error;
            EXPECT_EQ(TestSupport::readFile(dir / ("down-" + name)), "server " + std::to_string(i));
            ASSERT_TRUE(serverClosedAll());
            ASSERT_TRUE(upload(writeLocal("up-" + name, std::string(4096, static_cast<char>('a' + i))))) << error;
            ASSERT_TRUE(serverClosedAll());
            ASSERT_TRUE(connector->createRemoteFolder("folder" + std::to_string(i), home("docs")));
            if (!options.closeQuietlyAfterReply)
                EXPECT_EQ(connector->idleConnections(), 0u) << "a reply saying close leaves nothing to keep";
        }
        EXPECT_EQ(server->requests().to(DOWNLOAD).size(), 5u);
        EXPECT_EQ(server->requests().to(UPLOAD).size(), 5u) << "no upload goes twice";
        EXPECT_EQ(server->requests().to(CREATE_FOLDER).size(), 5u);
        EXPECT_EQ(peersOf(UPLOAD).size(), 5u) << "each on a connection of its own";
        EXPECT_EQ(server->state().fileContent(S::ACCOUNT, home("docs/up-g4.txt")), std::string(4096, 'e'));
    }
}

// The server takes the request on a kept connection and closes it without a word: a GET goes
// once more on a new connection, a form that may have been acted on does not.
TEST_F(KeptConnections, OnlyAGetGoesAgainAfterAKeptConnectionYieldedNothing)
{
    start();
    server->state().putFile(S::ACCOUNT, home("docs/a.txt"), "content");
    ASSERT_EQ(connector->idleConnections(), 1u);
    server->faults().add(DOWNLOAD, FakeFault::drop());
    ASSERT_TRUE(download("a.txt", dir / "a.txt")) << error;
    EXPECT_EQ(TestSupport::readFile(dir / "a.txt"), "content");
    EXPECT_EQ(server->requests().to(DOWNLOAD).size(), 2u);
    EXPECT_EQ(peersOf(DOWNLOAD).size(), 2u);

    ASSERT_EQ(connector->idleConnections(), 1u);
    server->faults().add(CREATE_FOLDER, FakeFault::drop());
    EXPECT_FALSE(connector->createRemoteFolder("once", home("docs")));
    EXPECT_EQ(server->requests().to(CREATE_FOLDER).size(), 1u);
    EXPECT_EQ(connector->getLastRemoteAnswer(), Ombrix::OmbrixConnector::RemoteAnswer::NoAnswer);

    // A GET dropped on a new connection as well is not tried a third time.
    ASSERT_TRUE(connector->createRemoteFolder("warm", home("docs")));
    ASSERT_EQ(connector->idleConnections(), 1u);
    server->faults().add(DOWNLOAD, FakeFault::drop(), 2);
    EXPECT_FALSE(download("a.txt", dir / "b.txt"));
    EXPECT_EQ(server->requests().to(DOWNLOAD).size(), 4u);
}

// A reply cut short, one that ends with its connection, and a call that ran out of time leave no
// connection behind; the next request goes over a new one and succeeds.
TEST_F(KeptConnections, AConnectionWhoseReplyWasNotReadToItsEndIsNeverKept)
{
    struct Case {
        const char* name;
        FakeFault fault;
        std::chrono::milliseconds timeout;
    };
    const Case cases[] = {
        {"body shorter than announced", FakeFault::wrongLength(10), std::chrono::milliseconds(0)},
        {"chunked body cut", FakeFault::chunked(3), std::chrono::milliseconds(0)},
        {"no length, ends with the connection", FakeFault::closeDelimited(), std::chrono::milliseconds(0)},
        {"too slow", FakeFault::delay(5000), std::chrono::milliseconds(300)},
    };
    start();
    server->state().putFile(S::ACCOUNT, home("docs/a.txt"), "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->setTimeoutOverride(c.timeout);
        ASSERT_TRUE(download("a.txt", dir / "warm.txt")) << error; // a kept connection to start from
        ASSERT_EQ(connector->idleConnections(), 1u);
        server->faults().add(DOWNLOAD, c.fault);
        download("a.txt", dir / "cut.txt");
        EXPECT_EQ(connector->idleConnections(), 0u);
        connector->setTimeoutOverride(std::chrono::milliseconds(0));
        const int before = server->acceptedConnections();
        ASSERT_TRUE(download("a.txt", dir / "after.txt")) << error;
        EXPECT_EQ(TestSupport::readFile(dir / "after.txt"), "content");
        EXPECT_EQ(server->acceptedConnections() - before, 1);
    }
}

// A call over a kept connection stops at its deadline and at the cancel flag as one over a new
// connection does.
TEST_F(KeptConnections, CancelAndDeadlineReachACallOnAKeptConnection)
{
    start();
    std::atomic<bool> cancel{false};
    connector->setCancelFlag(&cancel);
    server->state().putFile(S::ACCOUNT, home("docs/a.txt"), "content");

    ASSERT_EQ(connector->idleConnections(), 1u);
    int before = server->acceptedConnections();
    server->setRequestObserver([&](const FakeRecordedRequest& r) {
        if (r.path() == DOWNLOAD)
            cancel = true;
    });
    server->faults().add(DOWNLOAD, FakeFault::delay(30000));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(download("a.txt", dir / "a.txt"));
    EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(server->acceptedConnections() - before, 0) << "the request went over the kept connection";
    EXPECT_EQ(connector->idleConnections(), 0u);
    server->setRequestObserver(nullptr);
    cancel = false;

    ASSERT_TRUE(connector->createRemoteFolder("warm", home("docs")));
    ASSERT_EQ(connector->idleConnections(), 1u);
    before = server->acceptedConnections();
    connector->setTimeoutOverride(std::chrono::milliseconds(300));
    server->faults().add(DOWNLOAD, FakeFault::delay(30000));
    EXPECT_FALSE(download("a.txt", dir / "a.txt"));
    EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::TimedOut);
    EXPECT_EQ(server->acceptedConnections() - before, 0) << "the request went over the kept connection";
    EXPECT_EQ(connector->idleConnections(), 0u);
    EXPECT_FALSE(Poco::File(dir / "a.txt").exists());
}

// A change of account or server starts on new connections, and a logout closes them.
TEST_F(KeptConnections, NoConnectionOutlivesItsLoginAccountOrServer)
{
    start();
    server->state().addAccount("bob", "b0b-Pa55word");
    const RecordList settings = S::make(server->baseUrl());
    Ombrix::OmbrixConnector shared(settings, true, S::AGENT);
    ASSERT_TRUE(shared.Authenticate(false));
    ASSERT_EQ(shared.idleConnections(), 1u);

    // Another account in the same settings: its requests go over a connection of their own.
    (*settings.front())[Ombrix::PROFILE_KEY] = "bob";
    (*settings.front())[Ombrix::PASSWORD_KEY] = "b0b-Pa55word";
    int before = server->acceptedConnections();
    shared.createRemoteFolder("whose", home("docs"));
    EXPECT_EQ(server->acceptedConnections() - before, 1);

    // Its login goes over that connection, not over the first account's.
    const std::set<std::string> alicePeers = [&] {
        std::set<std::string> peers;
        for (const FakeRecordedRequest& r : server->requests().all())
            if (r.path() != CREATE_FOLDER)
                peers.insert(r.peer);
        return peers;
    }();
    server->requests().clear();
    ASSERT_TRUE(shared.Authenticate(false));
    ASSERT_FALSE(alicePeers.empty());
    ASSERT_FALSE(server->requests().all().empty());
    for (const FakeRecordedRequest& r : server->requests().all())
        EXPECT_EQ(alicePeers.count(r.peer), 0u) << r.target;

    // Another server: the old one's connection is not used for it.
    FakeCloudServer other;
    other.state().addAccount("bob", "b0b-Pa55word");
    (*settings.front())[Ombrix::URL_KEY] = other.baseUrl();
    const std::size_t toOld = server->requests().count();
    ASSERT_TRUE(shared.Authenticate(false));
    EXPECT_EQ(other.acceptedConnections(), 1);
    EXPECT_EQ(server->requests().count(), toOld);

    // A logout closes them.
    ASSERT_GE(shared.idleConnections(), 1u);
    shared.resetSession();
    EXPECT_EQ(shared.idleConnections(), 0u);
}
