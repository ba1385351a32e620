// TLS: the server's chain and name are verified, nothing older than TLS 1.2 is spoken, the client
// certificate is optional. Each test sets the process-wide TLS context up for itself.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "FakeForwardProxy.h"
#include "OmbrixConstants.h"
#include "RawTunnelProxy.h"
#include "TestCertificateAuthority.h"
#include "ombrixcbfs_Network.h"

#include "TempDir.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

// `initSSL` sets up a process-wide context and reads the trust folder when called. Each test
// therefore places its files first and then calls it. `dir` is declared before `ca`, and members
// are built in declaration order, so `ca`'s folder exists when `ca` is constructed.
class ConnectorTls : public ::testing::Test {
protected:
    ConnectorTls() : ca(dir / "ca") { Poco::File(trustFolder()).createDirectories(); }

    std::string trustFolder() const { return dir / "trust"; }

    // Puts `caFile` where the client looks for "clientca.pem".
    void trust(const std::string& caFile) const
    {
        // Files here are read only by a later `initSSL` call, so `trust` must come before it.
        Poco::File(caFile).copyTo(trustFolder() + "/clientca.pem");
    }

    // Starts a TLS fake server with the given certificate and the test account. `tls10Only`
    // restricts the server to TLS 1.0. A non-empty `clientCa` makes it demand a client certificate
    // signed by that authority.
    std::unique_ptr<FakeCloudServer> startServer(const TestCertificateAuthority::Issued& cert, bool tls10Only = false,
                                                 const std::string& clientCa = std::string())
    {
        FakeCloudServer::Options options;
        options.tls = true;
        options.certificateFile = cert.certificateFile;
        options.privateKeyFile = cert.privateKeyFile;
        options.tls10Only = tls10Only;
        options.clientCaFile = clientCa;
        auto server = std::make_unique<FakeCloudServer>(options);
        server->state().addAccount(S::ACCOUNT, S::PASSWORD);
        return server;
    }

    // Uses a fresh connector on each call and keeps its last error. A failure must not be reported
    // as bad credentials and must leave error text, which separates transport failures from login
    // failures.
    bool login(FakeCloudServer& server)
    {
        OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
        const bool ok = connector.Authenticate(false);
        lastError = connector.getLastError();
        if (!ok) {
            EXPECT_FALSE(connector.isBadLogin());
            EXPECT_FALSE(lastError.empty()) << "a transport failure leaves its text";
        }
        return ok;
    }

    TestSupport::TempDir dir;
    TestCertificateAuthority ca;
    std::string lastError;
};

TEST_F(ConnectorTls, AServerCertifiedByTheTrustedAuthorityIsAccepted)
{
    auto server = startServer(ca.issueServerCertificate("localhost"));
    trust(ca.certificateFile());
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    EXPECT_TRUE(login(*server));
    EXPECT_EQ(server->requests().countTo("/core/loginguest"), 1u);
}

// A TLS connection serves the connector's later requests, but only under the TLS set-up that
// made it: once the trust changes, the next request shakes hands anew and is verified anew.
TEST_F(ConnectorTls, AKeptConnectionServesOnlyTheTlsSetUpThatMadeIt)
{
    auto server = startServer(ca.issueServerCertificate("localhost"));
    trust(ca.certificateFile());
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    OmbrixConnector connector(S::make(server->baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false)) << connector.getLastError();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(connector.createRemoteFolder("f" + std::to_string(i), "/" + S::ACCOUNT));
    // All five requests after the login reuse the one connection accepted for the login.
    EXPECT_EQ(server->acceptedConnections(), 1);

    // After the authority file is removed and the context is rebuilt, the kept connection is not
    // reused. The new handshake fails verification before any request is sent.
    Poco::File(trustFolder() + "/clientca.pem").remove();
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    const std::size_t before = server->requests().count();
    RecordList entries;
    RecordList meta;
    std::string error;
    EXPECT_FALSE(connector.getFileList("/" + S::ACCOUNT, entries, meta, error, 0, true));
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    EXPECT_EQ(server->requests().count(), before) << "no request left the client";
}

TEST_F(ConnectorTls, AnUnknownAuthorityIsRefused)
{
    auto server = startServer(ca.issueServerCertificate("localhost"));
    // This authority did not sign the server certificate, so the chain cannot be verified.
    TestCertificateAuthority stranger(dir / "stranger", "Stranger CA");
    trust(stranger.certificateFile());
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    EXPECT_FALSE(login(*server));
    EXPECT_NE(lastError.find("certificate verify failed"), std::string::npos) << lastError;
    EXPECT_EQ(server->requests().count(), 0u) << "no request left the client";
}

TEST_F(ConnectorTls, ACertificateForAnotherHostIsRefused)
{
    // The chain is valid but the name does not match the host in `baseUrl`. This fails with a
    // different message than an unverifiable chain.
    auto server = startServer(ca.issueServerCertificate("127.0.0.2"));
    trust(ca.certificateFile());
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    EXPECT_FALSE(login(*server));
    EXPECT_NE(lastError.find("Certificate validation error"), std::string::npos) << lastError;
    EXPECT_EQ(server->requests().count(), 0u);
}

TEST_F(ConnectorTls, ATls10OnlyServerIsRefusedWhateverTheLevelSays)
{
    auto server = startServer(ca.issueServerCertificate("localhost"), true);
    trust(ca.certificateFile());

    // The server does speak TLS 1.0 to a client that allows it.
    Poco::Net::Context::Ptr old(new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                                       Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:@SECLEVEL=0"));
    // Both the cipher string and this call lower the security level. Together with the minimum
    // version they let this probe speak TLS 1.0, which shows the server is reachable and the later
    // failures come from the protocol version alone.
    SSL_CTX_set_security_level(old->sslContext(), 0);
    SSL_CTX_set_min_proto_version(old->sslContext(), TLS1_VERSION);
    Poco::Net::HTTPSClientSession session("127.0.0.1", server->port(), old);
    Poco::Net::HTTPRequest probe(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(probe);
    Poco::Net::HTTPResponse response;
    Poco::NullOutputStream discard;
    Poco::StreamCopier::copyStream(session.receiveResponse(response), discard);
    ASSERT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);

    // Every level is rejected, including older ones, a lowercase spelling and an empty string, so
    // the connector never speaks below TLS 1.2.
    for (const std::string level : {"TLSV1_CLIENT_USE", "TLSV1_1_CLIENT_USE", "TLSV1_2_CLIENT_USE", "tlsv1_2_client_use", ""}) {
        OmbrixConnector::initSSL(level, trustFolder(), "");
        EXPECT_FALSE(login(*server)) << level;
        EXPECT_NE(lastError.find("protocol version"), std::string::npos) << lastError;
    }
    EXPECT_EQ(server->requests().countTo("/core/loginguest"), 0u);
}

TEST_F(ConnectorTls, TheClientCertificateIsOptionalAndShownWhenPresent)
{
    auto server = startServer(ca.issueServerCertificate("localhost"), false, ca.certificateFile());
    trust(ca.certificateFile());

    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    // Without `clientcert.pem` in the trust folder, the server refuses the handshake.
    EXPECT_FALSE(login(*server)) << "this server wants a client certificate";

    const auto client = ca.issueClientCertificate("desktop-client");
    // The combined file holds both the certificate and its key. `initSSL` must be called again to
    // pick it up.
    Poco::File(client.combinedFile).copyTo(trustFolder() + "/clientcert.pem");
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    EXPECT_TRUE(login(*server)) << lastError;
}

TEST_F(ConnectorTls, AProtectedClientKeyNeedsItsConfiguredPassPhrase)
{
    auto server = startServer(ca.issueServerCertificate("localhost"), false, ca.certificateFile());
    trust(ca.certificateFile());
    const auto client = ca.issueClientCertificate("desktop-client", "key pass 1");
    Poco::File(client.combinedFile).copyTo(trustFolder() + "/clientcert.pem");

    // An empty pass phrase cannot open the protected key, so `initSSL` throws instead of
    // continuing without a client certificate.
    EXPECT_THROW(OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), ""), Poco::Exception)
        << "there is no built-in pass phrase to fall back on";
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "key pass 1");
    EXPECT_TRUE(login(*server)) << lastError;
}

TEST_F(ConnectorTls, DetectLanNeverGivesUpTls)
{
    auto server = startServer(ca.issueServerCertificate("localhost"));
    trust(ca.certificateFile());
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    FakeCloudServer plain;
    // The TLS server's root now redirects to a plain-HTTP address. `detectLan` asks for "/" once
    // but keeps the HTTPS URI.
    server->state().setRootRedirect(plain.baseUrl() + "/ui/core/index.html");

    OmbrixConnector connector(S::make(server->baseUrl()), true, S::AGENT);
    connector.detectLan();
    EXPECT_EQ(connector.getServerURI(), server->baseUrl());
    EXPECT_EQ(server->requests().countTo("/"), 1u);

    // A redirect to another HTTPS server signed by the same authority is adopted.
    auto other = startServer(ca.issueServerCertificate("localhost"));
    server->state().setRootRedirect(other->baseUrl() + "/ui/core/index.html");
    connector.detectLan();
    EXPECT_EQ(connector.getServerURI(), other->baseUrl()) << "another TLS address is fine";
}

TEST_F(ConnectorTls, TheWorkingFolderIsNotWhereTheAuthorityFileIsLookedFor)
{
    std::error_code ec;
    const auto exeFolder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    ASSERT_FALSE(ec);
    // Skipping here keeps a stray file in the program's folder from deciding the result.
    if (std::filesystem::exists(exeFolder / "clientca.pem"))
        GTEST_SKIP() << "the test program's folder holds a clientca.pem";

    auto server = startServer(ca.issueServerCertificate("localhost"));
    trust(ca.certificateFile());
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(trustFolder());
    // The guard restores the working folder even when an `ASSERT` or `EXPECT` failure leaves the
    // test early.
    struct Restore {
        std::filesystem::path path;
        ~Restore() { std::filesystem::current_path(path); }
    } restore{previous};

    // The trust folder is the working folder, yet with default arguments its authority file is not
    // found and verification fails.
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE");
    EXPECT_FALSE(login(*server));
    EXPECT_NE(lastError.find("certificate verify failed"), std::string::npos) << lastError;
}

TEST_F(ConnectorTls, HttpsTravelsThroughTheProxysTunnelAndChunkedUploadsCrossIt)
{
    auto server = startServer(ca.issueServerCertificate("localhost"));
    trust(ca.certificateFile());
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    FakeForwardProxy proxy;
    RecordList settings = S::make(server->baseUrl());
    (*settings[0])[Ombrix::HTTP_PROXY_HOST] = "127.0.0.1";
    (*settings[0])[Ombrix::HTTP_PROXY_PORT] = std::to_string(proxy.port());
    OmbrixConnector connector(settings, true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false)) << connector.getLastError();
    ASSERT_GE(proxy.requests().count(), 1u);
    // An HTTPS connection through the proxy starts with `CONNECT`, then the login passes through
    // the tunnel.
    EXPECT_EQ(proxy.requests().last().method, "CONNECT");
    EXPECT_EQ(server->requests().countTo("/core/loginguest"), 1u) << "the login arrived through the tunnel";

    // A chunked upload over TLS: every chunk over one (tunnelled) connection.
    std::string content(300 * 1024 + 7, '\0');
    // 307207 bytes in 102400-byte chunks gives three full chunks plus 7 bytes, hence the four
    // uploads checked below. The `i % 253` pattern does not repeat at chunk boundaries (102400 mod
    // 253 is 188), so any misplaced chunk changes the content.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 253);
    TestSupport::writeFile(dir / "chunked.bin", content);
    std::string error;
    Poco::Event cancel;
    ASSERT_TRUE(connector.chunkedUploadFile("/" + S::ACCOUNT, dir / "chunked.bin", error, cancel, "explorer",
                                            100 * 1024, ""))
        << error;
    // `EXPECT_TRUE` on the comparison, unlike `EXPECT_EQ`, does not print 300 KiB of bytes when it
    // fails.
    EXPECT_TRUE(server->state().fileContent(S::ACCOUNT, "/" + S::ACCOUNT + "/chunked.bin") == content);
    EXPECT_EQ(server->requests().countTo("/upload"), 4u);
}

// A proxy's 2xx to CONNECT starts the tunnel and carries no body, whatever length fields it has
// (a client ignores them): the server's bytes come next, and a reply read for a body would take
// them, or wait for ones that never come.
TEST_F(ConnectorTls, AProxysTunnelOpensOnAny2xxWhateverItsLengthFieldsSay)
{
    auto server = startServer(ca.issueServerCertificate("localhost"));
    trust(ca.certificateFile());
    OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", trustFolder(), "");
    // The replies cover an HTTP/1.0 status line, conflicting `Content-Length` headers, a large
    // length, chunked encoding, both at once, and a 201 with an unparsable length. Every one must
    // open the tunnel.
    const std::string replies[] = {
        "HTTP/1.1 200 Connection established\r\n\r\n",
        "HTTP/1.0 200 Connection established\r\n\r\n",
        "HTTP/1.1 200 Connection established\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n",
        "HTTP/1.1 200 Connection established\r\nContent-Length: 100\r\n\r\n",
        "HTTP/1.1 200 Connection established\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.1 200 Connection established\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.1 201 Tunnel\r\nContent-Length: x\r\n\r\n",
    };
    for (const std::string& reply : replies) {
        // This proxy answers `CONNECT` with the raw reply byte for byte, then relays.
        RawTunnelProxy proxy(reply);
        RecordList settings = S::make(server->baseUrl());
        (*settings[0])[Ombrix::HTTP_PROXY_HOST] = "127.0.0.1";
        (*settings[0])[Ombrix::HTTP_PROXY_PORT] = std::to_string(proxy.port());
        OmbrixConnector connector(settings, true, S::AGENT);
        // A client waiting for a body that never comes fails within five seconds instead of
        // hanging.
        connector.setTimeoutOverride(std::chrono::milliseconds(5000));
        // The server is shared across iterations, so each login is counted against its own
        // starting value.
        const std::size_t before = server->requests().countTo("/core/loginguest");
        EXPECT_TRUE(connector.Authenticate(false)) << reply << connector.getLastError();
        ASSERT_FALSE(proxy.requests().empty()) << reply;
        // `rfind` from position 0 tests for a prefix: the first request must be a `CONNECT`.
        EXPECT_EQ(proxy.requests().front().rfind("CONNECT ", 0), 0u) << reply;
        EXPECT_EQ(server->requests().countTo("/core/loginguest"), before + 1) << reply << "the login came through the tunnel";
    }
}
