// Nothing a server sends, and nothing a caller gives, ends up as a line break or NUL in a request
// head: a cookie or redirect target holding one is refused where it arrives, and a request that
// would still carry one is never sent, whichever path writes it. Each case runs against raw
// loopback servers that record every byte the client sent.

#include "ConnectorTestSettings.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"
#include "OmbrixCallGuard.h"
#include "OmbrixConstants.h"
#include "OmbrixOutcome.h"
#include "OmbrixRequest.h"
#include "OmbrixRequestCheck.h"
#include "OmbrixWatchedSession.h"
#include "RawLoopbackServer.h"
#include "TempDir.h"
#include "ombrixcbfs_Network.h"

#include <Poco/Net/HTTPRequest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Ombrix::OmbrixConnector;
using Ombrix::OmbrixOutcome;
using TestSupport::RawLoopbackServer;
namespace S = ConnectorTestSettings;

namespace {

std::string reply(const std::string& status, const std::vector<std::string>& fields, const std::string& body)
{
    std::string out = "HTTP/1.1 " + status + "\r\n";
    for (const auto& field : fields)
        out += field + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

std::string loginReply(const std::vector<std::string>& fields)
{
    std::vector<std::string> all{"Content-Type: text/xml"};
    all.insert(all.end(), fields.begin(), fields.end());
    return reply("200 OK", all, FakeXmlReply::command("loginguest", "1", "Login successful"));
}

// What a server that was sent an injected field, request or NUL would have received. (An encoded
// word that merely spells such things out, passed back as the server wrote it, injects nothing.)
bool injected(const std::string& received)
{
    return received.find("\nInjected") != std::string::npos ||
           received.find("/smuggled HTTP") != std::string::npos || received.find('\0') != std::string::npos;
}

const std::string kNul(1, '\0');

std::string outcome(OmbrixOutcome o) { return Ombrix::outcomeName(o); }

class RequestHead : public ::testing::Test {
protected:
    RequestHead()
    {
        connector = std::make_unique<OmbrixConnector>(S::make(server.origin()), false, S::AGENT);
        connector->setTimeoutOverride(std::chrono::milliseconds(5000));
    }

    // A listing's request: any call that carries the login cookie.
    Ombrix::OmbrixReply listing()
    {
        Ombrix::OmbrixRequest request;
        request.path = Ombrix::OMBRIX_GETFILELIST_COMMAND;
        request.form = {{"path", "/alice"}};
        request.recordName = "entry";
        return connector->sendRequest(request);
    }

    RawLoopbackServer server;
    RawLoopbackServer other; // the host a redirect may name
    std::unique_ptr<OmbrixConnector> connector;
    TestSupport::TempDir dir;
};

} // namespace

TEST_F(RequestHead, ACookieGoesBackAsTheServerWroteItAndOneHoldingANulIsRefused)
{
    struct Case {
        const char* name;
        std::string value;
        bool refused;
    };
    const std::vector<Case> cases{
        // Encoded words the HTTP library would decode into CR LF, LF, NUL or a whole request: they
        // are no encoding in a cookie and go back exactly as written.
        {"CR LF in an encoded word", "=?UTF-8?Q?abc=0D=0AInjected:_yes?=", false},
        {"LF alone in an encoded word", "=?UTF-8?Q?abc=0AInjected:_yes?=", false},
        {"NUL in an encoded word", "=?UTF-8?Q?abc=00def?=", false},
        {"a whole request in an encoded word",
         "=?UTF-8?B?" "YWJjDQoNCkdFVCAvc211Z2dsZWQgSFRUUC8xLjENCkhvc3Q6IHgNCg0K" "?=", false},
        // A head may carry a NUL byte itself; written back it would cut the request. No field
        // may hold one: the whole reply is refused where it arrives.
        {"a NUL byte", "abc" + kNul + "def", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        connector = std::make_unique<OmbrixConnector>(S::make(server.origin()), false, S::AGENT);
        LogCapture log;
        // A good cookie beside the bad one is kept.
        server.push(loginReply({"Set-Cookie: session=" + c.value, "Set-Cookie: profile=alice"}));
        if (c.refused) {
            EXPECT_FALSE(connector->Authenticate(false));
            EXPECT_NE(connector->getLastError().find("NUL"), std::string::npos) << connector->getLastError();
            EXPECT_EQ(server.requests(), 1);
            continue;
        }
        ASSERT_TRUE(connector->Authenticate(false)) << connector->getLastError();
        EXPECT_FALSE(log.contains("Refused 1 cookie(s) from " + server.origin())) << log.text();

        server.push(reply("200 OK", {"Content-Type: text/xml"}, "<root></root>"));
        const Ombrix::OmbrixReply answer = listing();
        EXPECT_TRUE(answer.ok()) << answer.error;
        const std::string sent = server.received();
        EXPECT_FALSE(injected(sent)) << sent;
        EXPECT_EQ(server.requests(), 2);
        EXPECT_NE(sent.find("session=" + c.value), std::string::npos) << sent;
        EXPECT_NE(sent.find("profile=alice"), std::string::npos) << sent;
    }
}

TEST_F(RequestHead, ARedirectIsFollowedOnlyAsWrittenAndOneHoldingANulIsRefused)
{
    server.push(loginReply({}));
    ASSERT_TRUE(connector->Authenticate(false));
    const std::string elsewhere = other.origin();
    struct Case {
        const char* name;
        std::string location;
        bool refused;
    };
    const std::vector<Case> cases{
        // Encoded words that the HTTP library would decode into a POST smuggled to another host,
        // a field injected on this host, or a line break in the host: taken as written they name a
        // path on this host and carry nothing into a request.
        {"a POST to another host in an encoded word",
         "=?UTF-8?Q?" + elsewhere +
             "/file=3Fx=3D1_HTTP/1.1=0D=0AHost:_x=0D=0A=0D=0APOST_/smuggled_HTTP/1.1=0D=0AContent-Length:_0=0D=0A=0D=0A?=",
         false},
        {"a field in an encoded word", "=?UTF-8?Q?/file=3Fx=3D1=0D=0AInjected:_yes?=", false},
        {"a line break in the host in an encoded word", "=?UTF-8?Q?http://127.0.0.1=0D=0AInjected:_yes/file?=", false},
        // A NUL byte in the head itself: the reply is refused where it arrives.
        {"a NUL byte on this host", "/file" + kNul + "Injected", true},
        {"a NUL byte to another host", elsewhere + "/file" + kNul + "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        other.clear();
        server.push(reply("302 Found", {"Location: " + c.location}, ""));
        other.push(reply("200 OK", {}, "smuggled reply"));
        server.push(reply("404 Not Found", {}, ""));
        std::string error;
        const std::string target = (std::filesystem::path(dir.path()) / "a.txt").string();
        EXPECT_FALSE(connector->downloadFile("/alice", "a.txt", target, error, "", -1, -1));
        if (c.refused) {
            EXPECT_NE(error.find("NUL"), std::string::npos) << error;
            EXPECT_EQ(server.requests(), 1);
        }
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(injected(server.received())) << server.received();
        EXPECT_EQ(other.connections(), 0);
        EXPECT_EQ(other.received(), "");
    }
}

TEST_F(RequestHead, AnyReplysRedirectHoldingANulFailsItsCall)
{
    server.push(reply("302 Found", {"Location: /" + kNul + "Injected: yes"}, ""));
    Ombrix::OmbrixRequest probe;
    probe.method = Poco::Net::HTTPRequest::HTTP_GET;
    probe.path = "/";
    probe.needLogin = false;
    const Ombrix::OmbrixReply answer = connector->sendRequest(probe);
    EXPECT_FALSE(answer.ok());
    EXPECT_NE(answer.error.find("NUL"), std::string::npos) << answer.error;
    EXPECT_EQ(answer.location, "");
}

TEST_F(RequestHead, ACallersLineBreakOrNulNeverLeaves)
{
    struct Case {
        const char* name;
        std::string path;
        std::string agent;
    };
    const std::vector<Case> cases{
        {"CR LF in the path", "/core/getsystemstatus HTTP/1.1\r\nInjected: yes\r\nX: y", S::AGENT},
        {"LF in the path", "/core/getsystemstatus\nInjected: yes", S::AGENT},
        {"NUL in the path", std::string("/core/get\0systemstatus", 22), S::AGENT},
        {"CR LF in a field", "/core/getsystemstatus", "Agent\r\nInjected: yes"},
        {"NUL in a field", "/core/getsystemstatus", std::string("Agent\0Injected", 14)},
    };
    // Directly, and through a proxy (the HTTP library's own writer).
    const auto settingsFor = [&](bool proxied) {
        RecordList settings = S::make(proxied ? "http://cloud.example.com" : server.origin());
        if (proxied) {
            (*settings[0])[Ombrix::HTTP_PROXY_HOST] = "127.0.0.1";
            (*settings[0])[Ombrix::HTTP_PROXY_PORT] = std::to_string(server.port());
        }
        return settings;
    };
    for (const bool proxied : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (proxied ? " through a proxy" : ""));
            server.clear();
            server.push(reply("200 OK", {}, "answered"));
            OmbrixConnector caller(settingsFor(proxied), false, c.agent);
            Ombrix::OmbrixRequest request;
            request.method = Poco::Net::HTTPRequest::HTTP_GET;
            request.path = c.path;
            request.needLogin = false;
            const Ombrix::OmbrixReply answer = caller.sendRequest(request);
            EXPECT_EQ(outcome(answer.outcome), outcome(OmbrixOutcome::Local)) << answer.error;
            EXPECT_NE(answer.error.find("CR, LF or NUL"), std::string::npos) << answer.error;
            EXPECT_EQ(server.connections(), 0);
            EXPECT_EQ(server.received(), "");
        }
        // The same request without them is answered.
        server.clear();
        server.push(reply("200 OK", {}, "answered"));
        OmbrixConnector caller(settingsFor(proxied), false, S::AGENT);
        Ombrix::OmbrixRequest request;
        request.method = Poco::Net::HTTPRequest::HTTP_GET;
        request.path = "/core/getsystemstatus";
        request.needLogin = false;
        const Ombrix::OmbrixReply answer = caller.sendRequest(request);
        EXPECT_EQ(answer.status, 200) << answer.error;
        EXPECT_NE(server.received().find(proxied ? "GET http://cloud.example.com" : "GET /core/getsystemstatus"),
                  std::string::npos)
            << server.received();
    }
}

// The library's own writer (proxies, TLS, chunked bodies, a proxy's CONNECT) and the sessions'
// one refuse the same heads before they connect.
TEST_F(RequestHead, EveryPathOfTheSessionRefusesTheSameHeads)
{
    using Session = Ombrix::OmbrixWatchedSession<Poco::Net::HTTPClientSession>;
    const std::vector<std::pair<std::string, std::string>> fields{
        {"X-Value", "a\r\nInjected: yes"}, {"X-Value", std::string("a\0b", 3)}, {"X\r\nInjected", "yes"}};
    for (const bool own : {true, false}) {
        for (const auto& [name, value] : fields) {
            SCOPED_TRACE(std::string(own ? "own writer " : "library's writer ") + name);
            Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(5000), nullptr);
            Session session(guard, Poco::Net::Context::Ptr(), "127.0.0.1", server.port());
            session.setKeepAlive(true);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/x", Poco::Net::HTTPMessage::HTTP_1_1);
            request.set(name, value);
            if (own)
                EXPECT_THROW(session.send(request, nullptr), Ombrix::OmbrixUnsafeRequest);
            else
                EXPECT_THROW(session.sendRequest(request), Ombrix::OmbrixUnsafeRequest);
        }
        // And a server address that would put one in the Host field or a proxy's target.
        Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(5000), nullptr);
        Session session(guard, Poco::Net::Context::Ptr(), "127.0.0.1\r\nInjected: yes", server.port());
        session.setKeepAlive(true);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/x", Poco::Net::HTTPMessage::HTTP_1_1);
        if (own)
            EXPECT_THROW(session.send(request, nullptr), Ombrix::OmbrixUnsafeRequest);
        else
            EXPECT_THROW(session.sendRequest(request), Ombrix::OmbrixUnsafeRequest);
    }
    EXPECT_EQ(server.connections(), 0);
}
