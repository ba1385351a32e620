// The version check: the published version against the program's, and the fetch of the version
// document from the fake server over real loopback HTTP and HTTPS.

#include "VersionCheck.h"

#include "FakeCloudServer.h"
#include "FakeFault.h"
#include "TempDir.h"
#include "TestCertificateAuthority.h"
#include "ombrixcbfs_Network.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Ombrix::Sync;
using namespace std::chrono_literals;

TEST(VersionCheck, OnlyANewerPublishedVersionCounts)
{
    struct Case {
        const char* published;
        bool newer;
    };
    const Case cases[] = {
        {"2.0.0.100", false}, {"2.0.0.101", true}, {"2.0.1", true},   {"2.1", true},     {"10.0", true},
        {"2.0.0.99", false},  {"1.9.9.999", false}, {"2.0", false},   {"", false},       {"garbage", false},
        {"2.0.0.100.1", true}, {" 2.0.0.101 ", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionCheck::isNewer(c.published), c.newer) << '"' << c.published << '"';
}

// Runs one test server per test. serve replaces the route each time it is called, so a single
// fixture can answer with several documents in turn.
class VersionDocument : public ::testing::Test {
protected:
    void serve(const std::string& body, int status = 200)
    {
        // body and status are captured by value because the route is called after serve has
        // returned.
        server.api().setRoute("/updates/version.xml", [body, status](const FakeRecordedRequest&) {
            return FakeReply::xml(body, status);
        });
    }
    std::string url() const { return server.baseUrl() + "/updates/version.xml"; }

    FakeCloudServer server;
};

TEST_F(VersionDocument, TheFirstInfoRecordWhereverItSitsGivesTheVersion)
{
    struct Case {
        const char* document;
        std::optional<std::string> version;
        bool newer;
    };
    // Worked through: the first info element is used at any depth. Two top-level info elements, a
    // version outside info, or text that is not XML all yield no value. An info element without a
    // version yields an empty string, which is not newer.
    const Case cases[] = {
        {"<info><version>2.0.0.100</version></info>", std::string("2.0.0.100"), false},
        {"<?xml version=\"1.0\"?><feed><info><version>2.0.1</version><url>x</url></info>"
         "<info><version>1.0</version></info></feed>",
         std::string("2.0.1"), true},
        {"<a><b><info><version>3.0</version></info></b></a>", std::string("3.0"), true},
        {"<info><version>1.0</version></info><info><version>9.0</version></info>", std::nullopt, false},
        {"<info><name>no version</name></info>", std::string(""), false},
        {"<feed><release><version>9.0</version></release></feed>", std::nullopt, false},
        {"this is not XML", std::nullopt, false},
    };
    for (const Case& c : cases) {
        serve(c.document);
        const auto version = VersionCheck::fetchPublishedVersion(url(), 5s);
        // When the table expects no value, only the newer result below is checked, not what the
        // fetch returned.
        if (c.version && version) {
            EXPECT_EQ(*version, *c.version) << c.document;
        } else if (c.version) {
            ADD_FAILURE() << "no version read from " << c.document;
        }
        // This fetches again, so every case sends two requests to the route.
        EXPECT_EQ(VersionCheck::newerVersionAvailable(url(), 5s), c.newer) << c.document;
    }
    const auto request = server.requests().lastTo("/updates/version.xml");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Cookie"), "") << "no login of the program goes with it";
}

TEST_F(VersionDocument, AnErrorStatusIsNoUpdate)
{
    // An error status gives no update even when the body carries a newer version.
    serve("<info><version>9.9</version></info>", 500);
    EXPECT_FALSE(VersionCheck::newerVersionAvailable(url(), 5s));
    serve("<info><version>9.9</version></info>", 404);
    EXPECT_FALSE(VersionCheck::newerVersionAvailable(url(), 5s));
}

TEST_F(VersionDocument, AddressesThatAreNotHttpAreNeverFetched)
{
    // The route is live, so a request count of zero proves these addresses are refused before any
    // connection is made. The ftp address even points at the server's real port.
    serve("<info><version>9.9</version></info>");
    const std::string port = std::to_string(server.port());
    for (const std::string& bad : {std::string("ftp://127.0.0.1:") + port + "/updates/version.xml",
                                  std::string("file:///etc/passwd"), std::string("not an address"), std::string(""),
                                  std::string("http:///updates/version.xml")}) {
        EXPECT_FALSE(VersionCheck::fetchPublishedVersion(bad, 5s).has_value()) << bad;
    }
    EXPECT_EQ(server.requests().count(), 0u);
}

TEST_F(VersionDocument, AServerSlowerThanTheTimeOutIsNoUpdateAndDoesNotHoldTheCheck)
{
    serve("<info><version>9.9</version></info>");
    // The server holds the reply longer than the 300 ms time-out given below.
    server.faults().add("/updates/version.xml", FakeFault::delay(5000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VersionCheck::newerVersionAvailable(url(), 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the time-out ends the request, not the server";
}

TEST_F(VersionDocument, TheExitCancelsACheckThatWaitsForItsServer)
{
    serve("<info><version>9.9</version></info>");
    server.faults().add("/updates/version.xml", FakeFault::delay(20000));
    // The thread sets the flag only once the server has seen the request, so the cancel hits a
    // check that is already waiting.
    std::atomic<bool> exiting{false};
    std::thread exit([&] {
        server.requests().waitForCount(1, 10s);
        exiting = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VersionCheck::newerVersionAvailable(url(), 30s, &exiting));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Joined before exiting and the lambda's references go out of scope.
    exit.join();
}

TEST(VersionCheckFailure, AClosedPortFailsFast)
{
    Poco::UInt16 port = 0;
    {
        // Binding port 0 gets a free port. The socket then closes at the end of the block, so
        // nothing listens there and the connection is refused.
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VersionCheck::newerVersionAvailable("http://127.0.0.1:" + std::to_string(port) + "/v.xml", 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a refused connection does not wait for the time-out";
}

TEST(VersionCheckTls, HttpsIsFetchedThroughTheVerifiedContext)
{
    TestSupport::TempDir dir;
    // A temporary CA issues a certificate for localhost, and the TLS server presents it under that
    // host name.
    TestCertificateAuthority ca(dir / "ca");
    const auto cert = ca.issueServerCertificate("localhost");
    FakeCloudServer::Options options;
    options.tls = true;
    options.certificateFile = cert.certificateFile;
    options.privateKeyFile = cert.privateKeyFile;
    options.urlHost = "localhost";
    FakeCloudServer server(options);
    server.api().setRoute("/v.xml", [](const FakeRecordedRequest&) {
        return FakeReply::xml("<info><version>9.0</version></info>");
    });
    const std::string url = server.baseUrl() + "/v.xml";

    // Not trusted: no update, silently.
    Poco::File(dir / "untrusted").createDirectories();
    // An empty CA folder makes verification fail. No request is recorded, so the handshake ends
    // before any HTTP request is sent.
    Ombrix::OmbrixConnector::initSSL("TLSV1_CLIENT_USE", dir / "untrusted", "");
    EXPECT_FALSE(VersionCheck::newerVersionAvailable(url, 5s));
    EXPECT_EQ(server.requests().count(), 0u);

    Poco::File(dir / "trusted").createDirectories();
    // Copying the CA certificate into the trusted folder is what lets the same address succeed.
    Poco::File(ca.certificateFile()).copyTo(dir / "trusted/clientca.pem");
    Ombrix::OmbrixConnector::initSSL("TLSV1_CLIENT_USE", dir / "trusted", "");
    EXPECT_TRUE(VersionCheck::newerVersionAvailable(url, 5s));
    // Puts the process-wide context back to the untrusted folder after the check.
    Ombrix::OmbrixConnector::initSSL("TLSV1_CLIENT_USE", dir / "untrusted", "");
}
