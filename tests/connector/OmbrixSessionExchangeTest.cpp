// The sessions' own request and reply path against the HTTP library's sendRequest/receiveResponse
// on the same session class: for every request the server receives the same bytes, and for every
// reply (well-formed, odd, malformed or oversized) the caller gets the same status, fields and
// body, or the same exception.

#include "OmbrixCallGuard.h"
#include "OmbrixWatchedSession.h"
#include "ScriptedReplyServer.h"
#include "TempDir.h"
#include "TestCertificateAuthority.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Session = Ombrix::OmbrixWatchedSession<Poco::Net::HTTPClientSession>;

// Answers every request with one canned reply and closes its connection; keeps the bytes of
// each request (its head and the body its Content-Length announces).
class CannedServer {
public:
    explicit CannedServer(std::string reply)
        : m_server([reply = std::move(reply)](const ScriptedReplyServer::Request&) {
              return ScriptedReplyServer::Reply{reply, {}, true};
          })
    {
    }

    Poco::UInt16 port() const { return m_server.port(); }
    std::vector<std::string> requests() const
    {
        std::vector<std::string> texts;
        for (const ScriptedReplyServer::Request& request : m_server.requests())
            texts.push_back(request.text);
        return texts;
    }

private:
    ScriptedReplyServer m_server;
};

// What a caller sees of one exchange.
struct Seen {
    std::string error; // class and text of the exception, if any
    std::string version;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    bool operator==(const Seen& other) const
    {
        return error == other.error && version == other.version && status == other.status &&
               reason == other.reason && fields == other.fields && body == other.body;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    out << "error=[" << seen.error << "] " << seen.version << " " << seen.status << " [" << seen.reason << "]";
    for (const auto& field : seen.fields)
        out << " {" << field.first << ": " << field.second.substr(0, 40) << "}";
    return out << " body=" << seen.body.size() << " bytes [" << seen.body.substr(0, 40) << "]";
}

// What `response` and the body behind `in` show, or the exception on the way.
Seen look(const std::function<std::istream&(Poco::Net::HTTPResponse&)>& receive)
{
    Seen seen;
    Poco::Net::HTTPResponse response;
    try {
        std::istream& in = receive(response);
        Poco::StreamCopier::copyToString(in, seen.body);
        if (in.bad())
            seen.error = "the body failed";
    } catch (const Poco::Exception& exc) {
        seen.error = std::string(exc.className()) + ": " + exc.displayText();
        return seen;
    }
    seen.version = response.getVersion();
    seen.status = response.getStatus();
    seen.reason = response.getReason();
    for (const auto& field : response)
        seen.fields.emplace_back(field.first, field.second);
    return seen;
}

// One exchange over a new session to `port`, by the library's own session or by the connector's
// (its own path; with `library`, the library's sendRequest on it).
Seen exchange(Poco::UInt16 port, bool own, Poco::Net::HTTPRequest request, const std::string* body = nullptr,
              bool libraryPathOfOwn = false)
{
    Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(20000), nullptr);
    Session session(guard, Poco::Net::Context::Ptr(), "127.0.0.1", port);
    Poco::Net::HTTPClientSession plain("127.0.0.1", port);
    Poco::Net::HTTPClientSession& used = own ? session : plain;
    used.setKeepAlive(true);
    used.setTimeout(Poco::Timespan(20, 0));
    return look([&](Poco::Net::HTTPResponse& response) -> std::istream& {
        if (own && !libraryPathOfOwn) {
            EXPECT_TRUE(session.send(request, body));
            return session.receive(response);
        }
        std::ostream& out = used.sendRequest(request);
        if (body)
            out << *body;
        return used.receiveResponse(response);
    });
}

// The error a caller sees for a reply refused with `text`.
std::string refused(const std::string& text)
{
    const Poco::Net::MessageException exc(text);
    return std::string(exc.className()) + ": " + exc.displayText();
}

Poco::Net::HTTPRequest get(const std::string& uri = "/file?x=1")
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);
    return request;
}

// A request with a body of announced length, as an upload's.
Poco::Net::HTTPRequest post(const std::string& body, const std::string& uri = "/upload?x=1")
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    request.setKeepAlive(true);
    return request;
}

// A server certificate and a client context that takes it without checking.
struct TlsSetUp {
    TlsSetUp() : ca(dir / "ca"), cert(ca.issueServerCertificate("localhost"))
    {
        Poco::Net::Context::Params params;
        params.verificationMode = Poco::Net::Context::VERIFY_NONE;
        params.loadDefaultCAs = false;
        context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    }
    TestSupport::TempDir dir;
    TestCertificateAuthority ca;
    TestCertificateAuthority::Issued cert;
    Poco::Net::Context::Ptr context;
};

// A session of the connector's to a loopback `port`: TLS with `context`, else plain.
std::unique_ptr<Poco::Net::HTTPClientSession> watchedSession(Ombrix::OmbrixCallGuard& guard,
                                                             const Poco::Net::Context::Ptr& context, Poco::UInt16 port)
{
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (context)
        session = std::make_unique<Ombrix::OmbrixWatchedSession<Poco::Net::HTTPSClientSession>>(
            guard, context, "127.0.0.1", port, context);
    else
        session = std::make_unique<Session>(guard, Poco::Net::Context::Ptr(), "127.0.0.1", port);
    session->setKeepAlive(true);
    session->setTimeout(Poco::Timespan(20, 0));
    return session;
}

// One exchange over `session`: a GET of `uri` by the session's own path, or by the library's a
// request with a body (an upload's chunk takes that path).
Seen exchangeOver(Poco::Net::HTTPClientSession& session, const std::string& uri, bool libraryPath)
{
    auto& watch = dynamic_cast<Ombrix::OmbrixSessionWatch&>(session);
    return look([&](Poco::Net::HTTPResponse& response) -> std::istream& {
        if (libraryPath) {
            Poco::Net::HTTPRequest request = post("chunk", uri);
            session.sendRequest(request) << "chunk";
            return session.receiveResponse(response);
        }
        Poco::Net::HTTPRequest request = get(uri);
        EXPECT_TRUE(watch.send(request, nullptr));
        return watch.receive(response);
    });
}

std::string many(const std::string& line, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "X-" + std::to_string(i) + line;
    return text;
}

} // namespace

TEST(OmbrixSessionExchange, RepliesReadAsTheLibraryReadsThem)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"a fixed-length body", ok + "Content-Length: 5\r\nConnection: Keep-Alive\r\n\r\nhello"},
        {"a body of many reads", ok + "Content-Length: 300000\r\n\r\n" + std::string(300000, 'b')},
        {"bytes past the announced length", ok + "Content-Length: 3\r\n\r\nabcdef"},
        {"a chunked body", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
        {"a body to the connection's end", ok + "Server: x\r\n\r\nto the end"},
        {"an interim 100 before the answer", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok"},
        {"no body for a 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello"},
        {"bare line feeds", "HTTP/1.1 200 OK\nX-A: b\nContent-Length: 3\n\nabc"},
        {"a long value", ok + "X-Long: " + std::string(6000, 'v') + "\r\nContent-Length: 1\r\n\r\nz"},
        {"spaces around values", ok + "X-Space:   \t padded \t \r\nContent-Length: 1\r\n\r\n1"},
        {"an empty reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\n1"},
        {"a head larger than one read", ok + many(": " + std::string(300, 'h') + "\r\n", 80) + "Content-Length: 1\r\n\r\n1"},
        {"too many fields", ok + many(": 1\r\n", 101) + "\r\n"},
        {"as many fields as allowed", ok + many(": 1\r\n", 99) + "Content-Length: 1\r\n\r\n1"},
        {"a name too long", ok + std::string(300, 'n') + ": 1\r\n\r\n"},
        {"a value at the limit", ok + "X-Big: " + std::string(8192, 'v') + "\r\nContent-Length: 1\r\n\r\n1"},
        {"a value one past the limit", ok + "X-Big: " + std::string(8193, 'v') + "\r\n\r\n"},
        {"a name at the limit", ok + std::string(256, 'n') + ": 1\r\nContent-Length: 1\r\n\r\n1"},
        {"a name one past the limit", ok + std::string(257, 'n') + ": 1\r\n\r\n"},
        {"a reason at the limit", "HTTP/1.1 200 " + std::string(512, 'r') + "\r\nContent-Length: 1\r\n\r\n1"},
        {"a reason one past the limit", "HTTP/1.1 200 " + std::string(513, 'r') + "\r\n\r\n"},
        {"a folded value too long", ok + "X-Big: " + std::string(8000, 'v') + "\r\n " + std::string(500, 'w') + "\r\n\r\n"},
        {"a status too long", "HTTP/1.1 2000 OK\r\n\r\n"},
        {"a version too long", "HTTP/1.1.1 200 OK\r\n\r\n"},
        {"a reason too long", "HTTP/1.1 200 " + std::string(600, 'r') + "\r\n\r\n"},
        {"no reply at all", ""},
    };
    for (const auto& c : cases) {
        CannedServer server(c.reply);
        const Seen library = exchange(server.port(), false, get());
        const Seen own = exchange(server.port(), true, get());
        EXPECT_EQ(own, library) << c.what;
        const Seen ownByLibraryPath = exchange(server.port(), true, get(), nullptr, true);
        EXPECT_EQ(ownByLibraryPath, library) << c.what;
    }
}

// Where the library reads a reply wrongly, the sessions read it as sent, by either path: a value
// that goes back to the server is never encoded-word decoded (it could decode to a line break), a
// status is three digits of a class HTTP defines, a head ends only at its empty line, a folded
// field is one value, and a head the connection cuts, or one HTTP/1.1 says to reject, is no reply.
TEST(OmbrixSessionExchange, RepliesTheLibraryMisreadsAreReadAsSent)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string word = "=?UTF-8?Q?a=0D=0AX-Injected:_1?=";
    // A line of 4094 bytes: the library reads it in a piece of 4092 and one of 2, "\r\n", which it
    // takes for the empty line.
    const std::string cookie(4094 - 14, 'c');
    // A value that fills the library's first 4092-byte piece of its line, leaving "b\n".
    const std::string longValue = std::string(4092 - 8, 'a') + "b";
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    const std::string nul(1, '\0');
    const struct {
        const char* what;
        std::string reply;
        Seen expected;
    } cases[] = {
        {"encoded words", ok + "Set-Cookie: sid=" + word + "\r\nLocation: /" + word + "\r\nContent-Length: 0\r\n\r\n",
         {"", "HTTP/1.1", 200, "OK", {{"Set-Cookie", "sid=" + word}, {"Location", "/" + word}, {"Content-Length", "0"}}, ""}},
        {"a byte 0xFF in a value", ok + "X-Byte: a\xFF" "b\r\nContent-Length: 2\r\n\r\nok",
         {"", "HTTP/1.1", 200, "OK", {{"X-Byte", "a\xFF" "b"}, {"Content-Length", "2"}}, "ok"}},
        {"a status that is no number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n",
         {refused("Invalid HTTP status code"), "", 0, "", {}, ""}},
        {"a negative status", "HTTP/1.1 -5 OK\r\nContent-Length: 0\r\n\r\n",
         {refused("Invalid HTTP status code"), "", 0, "", {}, ""}},
        {"a head the connection cuts", ok + "X-A: 1\r\n",
         {refused("The connection ended inside the reply head"), "", 0, "", {}, ""}},
        {"no blank line, then the end", ok + "Content-Length: 3\r\n",
         {refused("The connection ended inside the reply head"), "", 0, "", {}, ""}},
        {"a field line of 4094 bytes", ok + "Set-Cookie: " + cookie + "\r\nContent-Length: 2\r\n\r\nok",
         {"", "HTTP/1.1", 200, "OK", {{"Set-Cookie", cookie}, {"Content-Length", "2"}}, "ok"}},
        {"a line the library's pieces cut to two bytes", ok + "X-Long: " + longValue + "\nX-After: 1\r\n\r\nrest",
         {"", "HTTP/1.1", 200, "OK", {{"X-Long", longValue}, {"X-After", "1"}}, "rest"}},
        {"a folded field", ok + "X-Fold: one\r\n two \r\n\t three\r\nContent-Length: 1\r\n\r\n1",
         {"", "HTTP/1.1", 200, "OK", {{"X-Fold", "one two three"}, {"Content-Length", "1"}}, "1"}},
        {"a folded Transfer-Encoding", ok + "Transfer-Encoding:\r\n chunked\r\n\r\n" + chunks,
         {"", "HTTP/1.1", 200, "OK", {{"Transfer-Encoding", "chunked"}}, "hello"}},
        {"an unknown status of a known class", "HTTP/1.1 299 Odd\r\nContent-Length: 2\r\n\r\nok",
         {"", "HTTP/1.1", 200, "Odd", {{"Content-Length", "2"}}, "ok"}},
        {"a status beyond the library's", "HTTP/1.1 520 Origin Error\r\nContent-Length: 2\r\n\r\nno",
         {"", "HTTP/1.1", 500, "Origin Error", {{"Content-Length", "2"}}, "no"}},
        {"the last status of the 5xx class", "HTTP/1.1 599\r\nContent-Length: 2\r\n\r\nno",
         {"", "HTTP/1.1", 500, "", {{"Content-Length", "2"}}, "no"}},
        {"a status of 600", "HTTP/1.1 600 OK\r\nContent-Length: 0\r\n\r\n",
         {refused("Invalid HTTP status code"), "", 0, "", {}, ""}},
        {"a status of 999", "HTTP/1.1 999 OK\r\nContent-Length: 0\r\n\r\n",
         {refused("Invalid HTTP status code"), "", 0, "", {}, ""}},
        {"a later minor version", "HTTP/1.7 200 OK\r\nContent-Length: 2\r\n\r\nok",
         {"", "HTTP/1.1", 200, "OK", {{"Content-Length", "2"}}, "ok"}},
        {"Transfer-Encoding in an HTTP/1.0 reply",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunks,
         {"", "HTTP/1.0", 200, "OK", {{"Connection", "Close"}}, chunks}},
        {"white space before a colon", ok + "Content-Length : 2\r\n\r\nok",
         {refused("White space before a field's colon"), "", 0, "", {}, ""}},
        {"an empty Transfer-Encoding", ok + "Transfer-Encoding: \r\n\r\n" + chunks,
         {refused("The reply's Transfer-Encoding is empty"), "", 0, "", {}, ""}},
        {"a NUL in a value", ok + "X-A: a" + nul + "b\r\nContent-Length: 2\r\n\r\nok",
         {refused("A NUL byte in the reply head"), "", 0, "", {}, ""}},
        {"a line without a colon", ok + "not a field\r\nX-After: 1\r\nContent-Length: 2\r\n\r\nab",
         {refused("Field name too long/no colon found"), "", 0, "", {}, ""}},
        {"a two-byte line", ok + "X-Before: 1\r\nA\nX-After: 2\r\n\r\nrest",
         {refused("Field name too long/no colon found"), "", 0, "", {}, ""}},
        {"a name with a space in it", ok + "X A: 1\r\n\r\n",
         {refused("Invalid character in a field name"), "", 0, "", {}, ""}},
        {"a field without a name", ok + ": 1\r\n\r\n", {refused("Invalid character in a field name"), "", 0, "", {}, ""}},
        {"a fold before any field", ok + " X-A: 1\r\n\r\n",
         {refused("A folded line with no field before it"), "", 0, "", {}, ""}},
        {"a line that starts with a bare CR", ok + "\rX-A: 1\r\nContent-Length: 2\r\n\r\nok",
         {refused("A bare CR in the reply head"), "", 0, "", {}, ""}},
        {"a status line cut by CR", "HTTP/1.1 200 OK\rX-A: 1\r\n\r\n",
         {refused("A bare CR in the reply head"), "", 0, "", {}, ""}},
        {"an empty line first", "\r\n" + ok + "\r\n", {refused("No HTTP response header"), "", 0, "", {}, ""}},
        {"white space first", "  \t" + ok + "Content-Length: 1\r\n\r\n1",
         {refused("Invalid HTTP version string"), "", 0, "", {}, ""}},
        {"a version in lower case", "http/1.1 200 OK\r\n\r\n", {refused("Invalid HTTP version string"), "", 0, "", {}, ""}},
        {"a version of letters", "HTTP/1.x 200 OK\r\n\r\n", {refused("Invalid HTTP version string"), "", 0, "", {}, ""}},
        {"a version without its minor", "HTTP/1 200 OK\r\n\r\n", {refused("Invalid HTTP version string"), "", 0, "", {}, ""}},
        {"a version of two-digit parts", "HTTP/11.1 200 OK\r\n\r\n", {refused("Invalid HTTP version string"), "", 0, "", {}, ""}},
        {"another major version", "HTTP/2.0 200 OK\r\n\r\n", {refused("Invalid HTTP version string"), "", 0, "", {}, ""}},
    };
    for (const auto& c : cases) {
        CannedServer server(c.reply);
        EXPECT_EQ(exchange(server.port(), true, get()), c.expected) << c.what;
        EXPECT_EQ(exchange(server.port(), true, get(), nullptr, true), c.expected) << c.what << ", by the library's path";
    }
}

TEST(OmbrixSessionExchange, RequestsGoOutByteForByteAsTheLibrarySendsThem)
{
    const std::string form = "a=1&b=%20two";
    Poco::Net::HTTPRequest post(Poco::Net::HTTPRequest::HTTP_POST, "/api/form", Poco::Net::HTTPMessage::HTTP_1_1);
    post.set("User-Agent", "agent");
    post.setContentType("application/x-www-form-urlencoded");
    post.setContentLength(static_cast<std::streamsize>(form.size()));
    post.setKeepAlive(true);

    Poco::Net::HTTPRequest download = get("/download?filepath=%2Fa%20b&filename=c&redirect=1");
    download.set("User-Agent", "agent/1.0 (host)");
    download.set("Device-Info", "agent%2F1.0");
    download.add("Cookie", "session=abc; other=1");
    download.set("Range", "bytes=10-");

    Poco::Net::HTTPRequest ownHost = get("/");
    ownHost.setHost("example.org", 8080);

    Poco::Net::HTTPRequest old(Poco::Net::HTTPRequest::HTTP_GET, "/old", Poco::Net::HTTPMessage::HTTP_1_0);

    const struct {
        const char* what;
        Poco::Net::HTTPRequest request;
        const std::string* body;
    } cases[] = {
        {"a download with cookies and a range", download, nullptr},
        {"a form", post, &form},
        {"a request naming its own host", ownHost, nullptr},
        {"an HTTP/1.0 request", old, nullptr},
    };
    for (const auto& c : cases) {
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        const Seen library = exchange(server.port(), false, c.request, c.body);
        const Seen own = exchange(server.port(), true, c.request, c.body);
        EXPECT_EQ(own, library) << c.what;
        const std::vector<std::string> received = server.requests();
        ASSERT_EQ(received.size(), 2u) << c.what;
        EXPECT_EQ(received[1], received[0]) << c.what;
        if (!c.request.has("Host")) {
            EXPECT_NE(received[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
                      std::string::npos)
                << c.what;
        }
    }
}

TEST(OmbrixSessionExchange, AHeadRequestExpectsNoBody)
{
    // The announced length is the resource's, not a body's: the reply ends with its head.
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    Poco::Net::HTTPRequest head(Poco::Net::HTTPRequest::HTTP_HEAD, "/file", Poco::Net::HTTPMessage::HTTP_1_1);
    const Seen library = exchange(server.port(), false, head);
    const Seen own = exchange(server.port(), true, head);
    EXPECT_EQ(own, library);
    EXPECT_EQ(own.status, 200);
    EXPECT_TRUE(own.body.empty());
}

// "close" anywhere in the Connection fields, or an HTTP/1.0 reply without "keep-alive", ends the
// connection (the server closes it after each reply here: a request written to it is lost).
TEST(OmbrixSessionExchange, AfterAReplyThatClosesTheConnectionTheNextRequestTakesANewOne)
{
    for (const std::string head : {"HTTP/1.1 200 OK\r\nConnection: close\r\n",
                                   "HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n",
                                   "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: Close\r\n",
                                   "HTTP/1.0 200 OK\r\nConnection: upgrade\r\n"}) {
        CannedServer server(head + "Content-Length: 2\r\n\r\nok");
        Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(20000), nullptr);
        Session session(guard, Poco::Net::Context::Ptr(), "127.0.0.1", server.port());
        session.setKeepAlive(true);
        for (int i = 0; i < 2; ++i) {
            Poco::Net::HTTPRequest request = get();
            ASSERT_TRUE(session.send(request, nullptr)) << head;
            Poco::Net::HTTPResponse response;
            std::string body;
            try {
                Poco::StreamCopier::copyToString(session.receive(response), body);
            } catch (const Poco::Exception& exc) {
                ADD_FAILURE() << head << exc.displayText();
            }
            EXPECT_EQ(body, "ok") << head;
            EXPECT_FALSE(response.getKeepAlive()) << head;
        }
        EXPECT_EQ(server.requests().size(), 2u) << head;
    }
}

// The same bytes give the same reply however the connection splits them, over plain and TLS
// connections alike: cut anywhere around the end of the head (a head then read ahead whole or
// not, with the body's first bytes or without) and around the body's 4 KiB pieces.
TEST(OmbrixSessionExchange, EveryReplyReadsTheSameHoweverTheConnectionSplitsIt)
{
    const TlsSetUp tlsSetUp;
    const TestCertificateAuthority::Issued& cert = tlsSetUp.cert;
    const Poco::Net::Context::Ptr& context = tlsSetUp.context;

    std::string body(8200, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const std::string length = "Content-Length: 8200\r\n\r\n";
    // Chunks of 4090, 7, 1023 and 3080 bytes; a chunk extension; a trailer field.
    const std::string chunks = "Transfer-Encoding: chunked\r\n\r\n" + std::string("ffa\r\n") + body.substr(0, 4090) +
                               "\r\n7;x=1\r\n" + body.substr(4090, 7) + "\r\n" + "3FF\r\n" + body.substr(4097, 1023) +
                               "\r\n" + "c08\r\n" + body.substr(5120) + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"a body of announced length", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n" + length + body},
        {"a chunked body", "HTTP/1.1 200 OK\r\n" + chunks},
        {"a byte 0xFF and an encoded word in the head",
         "HTTP/1.1 200 OK\r\nX-Byte: a\xFF" "b\r\nX-Word: =?UTF-8?Q?caf=C3=A9?=\r\n" + length + body},
        {"an interim reply first", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 200 OK\r\n" + length + body},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 8200\n\n" + body},
        // The line's CR LF is where the library's 4092-byte piece ends (cut around it below).
        {"a field line of 4094 bytes", "HTTP/1.1 200 OK\r\nSet-Cookie: " + std::string(4094 - 14, 'c') + "\r\n" + length + body},
        {"a folded Transfer-Encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n " + chunks.substr(19)},
    };
    ScriptedReplyServer::Reply next;
    auto script = [&next](const ScriptedReplyServer::Request&) { return next; };
    for (const bool tls : {false, true}) {
        ScriptedReplyServer server(script, tls ? cert.certificateFile : std::string(),
                                   tls ? cert.privateKeyFile : std::string());
        // By the session's own path, or by the library's with a body (an upload's request).
        auto read = [&](const std::vector<std::size_t>& cuts, const std::string& reply, bool libraryPath = false) {
            next = {reply, cuts, false};
            Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(20000), nullptr);
            const std::unique_ptr<Poco::Net::HTTPClientSession> session =
                watchedSession(guard, tls ? context : Poco::Net::Context::Ptr(), server.port());
            return exchangeOver(*session, "/file?x=1", libraryPath);
        };
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (tls ? " over TLS" : "");
            const Seen whole = read({}, c.reply);
            EXPECT_EQ(whole.status, 200) << what << ": " << whole;
            EXPECT_TRUE(whole.body == body) << what << ": " << whole;
            const std::size_t finalHead = c.reply.rfind("HTTP/1.1 200");
            const std::size_t crlf = c.reply.find("\r\n\r\n", finalHead);
            const std::size_t headEnd = crlf != std::string::npos ? crlf + 4 : c.reply.find("\n\n", finalHead) + 2;
            std::vector<std::size_t> cuts;
            for (std::size_t at = headEnd - 8; at <= headEnd + 8; ++at)
                cuts.push_back(at);
            for (std::size_t at = headEnd + 4088; at <= headEnd + 4100; ++at)
                cuts.push_back(at);
            // Around 4092 bytes into the first field line, where a long line reaches past it.
            const std::size_t firstField = c.reply.find('\n', finalHead) + 1;
            for (std::size_t at = firstField + 4088; at <= firstField + 4096 && at < headEnd - 8; ++at)
                cuts.push_back(at);
            for (const std::size_t cut : cuts) {
                EXPECT_EQ(read({cut}, c.reply), whole) << what << ", cut at " << cut << " (head ends at " << headEnd << ")";
                EXPECT_EQ(read({cut}, c.reply, true), whole)
                    << what << ", by the library's path, cut at " << cut << " (head ends at " << headEnd << ")";
            }
        }
    }
}

// A session takes its connection for another request only when the last reply was read to its
// framed end, left the connection open and had nothing at all behind it; else the next request
// goes on a new connection and reads its own reply. By the session's own path and by the
// library's (which an upload's chunks take), plain and TLS, whatever followed the reply and
// however the connection split it.
TEST(OmbrixSessionExchange, ANextRequestTakesTheConnectionOnlyWhenTheLastReplyLeftNothing)
{
    const TlsSetUp tlsSetUp;
    const TestCertificateAuthority::Issued& cert = tlsSetUp.cert;
    const Poco::Net::Context::Ptr& context = tlsSetUp.context;

    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char* what;
        std::string reply;
        bool closes;   // the server ends the connection after it
        bool keepable; // with nothing behind it, the connection may serve the next request
    } replies[] = {
        {"a reply of announced length", ok + "Content-Length: 9\r\n\r\nSucceeded", false, true},
        {"a chunked reply", ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nSucc\r\n5;x=1\r\needed\r\n0\r\n\r\n", false, true},
        {"a reply to the connection's end", ok + "\r\nSucceeded", true, false},
        {"a reply saying it closes", ok + "Connection: close\r\nContent-Length: 9\r\n\r\nSucceeded", false, false},
        {"an HTTP/1.0 reply", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nSucceeded", false, false},
    };
    const std::string stale = ok + "Content-Length: 16\r\n\r\nSucceeded FORGED";
    const std::string second = ok + "Content-Length: 6\r\n\r\nsecond";
    ScriptedReplyServer::Reply first;
    auto script = [&](const ScriptedReplyServer::Request& request) {
        return request.path == "/second" ? ScriptedReplyServer::Reply{second, {}, false} : first;
    };
    for (const bool tls : {false, true}) {
        ScriptedReplyServer server(script, tls ? cert.certificateFile : std::string(),
                                   tls ? cert.privateKeyFile : std::string());
        for (const auto& r : replies) {
            const std::size_t headEnd = r.reply.find("\r\n\r\n") + 4;
            for (const bool followed : {false, true}) {
                if (followed && r.closes)
                    continue; // what follows such a reply is its body
                // Every cut around the reply's head and its end; not at its very end when a reply
                // follows, which would then race the next request.
                for (std::size_t cut = headEnd - 8; cut < r.reply.size() + (followed ? 9 : 0); ++cut) {
                    if (followed && cut == r.reply.size())
                        continue;
                    for (const bool libraryPath : {false, true}) {
                        const std::string what = std::string(r.what) + (tls ? " over TLS" : "") +
                                                 (followed ? ", a stale reply after it" : "") +
                                                 (libraryPath ? ", by the library's path" : "") + ", cut at " +
                                                 std::to_string(cut);
                        first = {r.reply + (followed ? stale : std::string()), {cut}, r.closes};
                        Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(20000), nullptr);
                        const std::unique_ptr<Poco::Net::HTTPClientSession> session =
                            watchedSession(guard, tls ? context : Poco::Net::Context::Ptr(), server.port());
                        const std::size_t before = server.requests().size();
                        const Seen one = exchangeOver(*session, "/first", libraryPath);
                        EXPECT_EQ(one.body, "Succeeded") << what << ": " << one;
                        const Seen two = exchangeOver(*session, "/second", libraryPath);
                        EXPECT_EQ(two.body, "second") << what << ": " << two;
                        const std::vector<ScriptedReplyServer::Request> requests = server.requests();
                        ASSERT_EQ(requests.size(), before + 2) << what;
                        EXPECT_EQ(requests[before + 1].connection == requests[before].connection,
                                  r.keepable && !followed)
                            << what;
                    }
                }
            }
        }
    }
}
