// The sessions' own request and reply path against the HTTP library's sendRequest/receiveResponse
// on the same session class: for every request the server receives the same bytes, and for every
// reply (well-formed, odd, malformed or oversized) the caller gets the same status, fields and
// body, or the same exception.

#include "OmbrixCallGuard.h"
#include "OmbrixWatchedSession.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Session = Ombrix::OmbrixWatchedSession<Poco::Net::HTTPClientSession>;

// Answers one request per connection with a canned reply and closes the connection (the next
// connection is taken at once: a client's call guard holds its sockets open until the call ends);
// keeps the bytes of each request (its head and the body its Content-Length announces).
class CannedServer {
public:
    explicit CannedServer(std::string reply) : m_reply(std::move(reply))
    {
        m_listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
        m_listener.listen();
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        // Wakes the accept.
        try {
            Poco::Net::StreamSocket wake(m_listener.address());
        } catch (const Poco::Exception&) {
        }
        m_thread.join();
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    Poco::UInt16 port() const { return m_listener.address().port(); }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> failures() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }

private:
    void serve()
    {
        for (;;) {
            Poco::Net::StreamSocket peer = m_listener.acceptConnection();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
            }
            try {
                answer(peer);
            } catch (const Poco::Exception& exc) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failures.push_back(exc.displayText());
            }
        }
    }

    void answer(Poco::Net::StreamSocket& peer)
    {
        std::string request = readRequest(peer);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(std::move(request));
        }
        std::size_t sent = 0;
        while (sent < m_reply.size()) {
            const int n = peer.sendBytes(m_reply.data() + sent, static_cast<int>(m_reply.size() - sent));
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        peer.shutdownSend();
    }

    static std::string readRequest(Poco::Net::StreamSocket& peer)
    {
        std::string data;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t want = std::string::npos;
        while (want == std::string::npos || data.size() < want) {
            const int n = peer.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                std::size_t length = 0;
                const std::size_t field = data.find("Content-Length: ");
                if (field != std::string::npos && field < headEnd)
                    length = std::stoul(data.substr(field + 16));
                want = headEnd + 4 + length;
            }
        }
        return data;
    }

    std::string m_reply;
    Poco::Net::ServerSocket m_listener;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_failures;
    bool m_stop = false;
    std::thread m_thread;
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

// One exchange over a new session to `port`, by the library's path or by the session's own.
Seen exchange(Poco::UInt16 port, bool own, Poco::Net::HTTPRequest request, const std::string* body = nullptr)
{
    Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(20000), nullptr);
    Session session(guard, Poco::Net::Context::Ptr(), "127.0.0.1", port);
    session.setKeepAlive(true);
    session.setTimeout(Poco::Timespan(20, 0));
    Seen seen;
    Poco::Net::HTTPResponse response;
    try {
        std::istream* in = nullptr;
        if (own) {
            EXPECT_TRUE(session.send(request, body));
            in = &session.receive(response);
        } else {
            std::ostream& out = session.sendRequest(request);
            if (body)
                out << *body;
            in = &session.receiveResponse(response);
        }
        Poco::StreamCopier::copyToString(*in, seen.body);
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

Poco::Net::HTTPRequest get(const std::string& uri = "/file?x=1")
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);
    return request;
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
    // A value that fills the library's first 4092-byte piece of its line, leaving "b\n": a piece
    // of two bytes, which ends the head for the library.
    const std::string split = "X-Long: " + std::string(4092 - 8, 'a') + "b\n";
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
        {"a folded field", ok + "X-Fold: one\r\n two\r\n\tthree\r\nContent-Length: 1\r\n\r\n1"},
        {"bare line feeds", "HTTP/1.1 200 OK\nX-A: b\nContent-Length: 3\n\nabc"},
        {"an encoded word", ok + "X-Word: =?UTF-8?Q?caf=C3=A9?= and =?x\r\nContent-Length: 0\r\n\r\n"},
        {"a line without a colon", ok + "not a field\r\nX-After: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"a one-byte line", ok + "X-Before: 1\r\nx\nX-After: 2\r\n\r\nrest"},
        {"a long value", ok + "X-Long: " + std::string(6000, 'v') + "\r\nContent-Length: 1\r\n\r\nz"},
        {"a line cut by the library's pieces", ok + split + "X-After: 1\r\n\r\nrest"},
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
        {"a status that is no number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a status too long", "HTTP/1.1 2000 OK\r\n\r\n"},
        {"a version too long", "HTTP/1.1.1 200 OK\r\n\r\n"},
        {"a reason too long", "HTTP/1.1 200 " + std::string(600, 'r') + "\r\n\r\n"},
        {"a status line cut by CR", "HTTP/1.1 200 OK\rX-A: 1\r\n\r\n"},
        {"an empty line first", "\r\n" + ok + "\r\n"},
        {"white space first", "  \t" + ok + "Content-Length: 1\r\n\r\n1"},
        {"a head the connection cuts", ok + "X-A: 1\r\n"},
        {"no reply at all", ""},
        {"no blank line, then the end", ok + "Content-Length: 3\r\n"},
    };
    for (const auto& c : cases) {
        CannedServer server(c.reply);
        const Seen library = exchange(server.port(), false, get());
        const Seen own = exchange(server.port(), true, get());
        EXPECT_EQ(own, library) << c.what;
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

TEST(OmbrixSessionExchange, AfterAReplyThatClosesTheConnectionTheNextRequestTakesANewOne)
{
    CannedServer server("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
    Ombrix::OmbrixCallGuard guard(std::chrono::milliseconds(20000), nullptr);
    Session session(guard, Poco::Net::Context::Ptr(), "127.0.0.1", server.port());
    session.setKeepAlive(true);
    for (int i = 0; i < 2; ++i) {
        Poco::Net::HTTPRequest request = get();
        ASSERT_TRUE(session.send(request, nullptr));
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session.receive(response), body);
        EXPECT_EQ(body, "ok");
    }
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}
