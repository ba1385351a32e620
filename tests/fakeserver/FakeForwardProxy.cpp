/*
 * A loopback HTTP forward proxy built on Poco's HTTPServer, listening on a port picked by the
 * system. Every request is logged first, then checked for Basic proxy credentials when a user is
 * set. A CONNECT is handed to tunnel, which takes over the raw socket. Any other request is
 * buffered whole and forwarded to a loopback http target, and the target's reply is buffered and
 * passed back.
 */
#include "FakeForwardProxy.h"

#include "FakeHandlerFactory.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <vector>

namespace {
// Compares names case-insensitively. Content-Length and Transfer-Encoding are dropped because both
// bodies are buffered whole and given a new length. The proxy's own credentials are never passed
// on.
bool isHopByHop(const std::string& name)
{
    for (const char* h : {"Connection", "Proxy-Connection", "Proxy-Authorization", "Keep-Alive", "Transfer-Encoding",
                          "Content-Length", "TE", "Upgrade"}) {
        if (Poco::icompare(name, h) == 0)
            return true;
    }
    return false;
}

// A short plain-text reply with an exact length, used for every refusal the proxy makes itself.
void answer(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
            const std::string& text)
{
    response.setStatusAndReason(status);
    response.setContentType("text/plain");
    response.setContentLength(static_cast<std::streamsize>(text.size()));
    response.send() << text;
}
} // namespace

// An empty user turns the login check in serve off.
FakeForwardProxy::FakeForwardProxy() : FakeForwardProxy(std::string(), std::string()) {}

FakeForwardProxy::FakeForwardProxy(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password))
{
    Poco::Net::ServerSocket socket;
    // Port 0 lets the system choose a free port, and the actual port is read back after binding.
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
    socket.listen(64);
    m_port = socket.address().port();
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(8);
    // One request per connection, so the server does not try to read a further request from a
    // socket once a tunnel has used it.
    params->setKeepAlive(false);
    m_pool = std::make_unique<Poco::ThreadPool>(1, 16);
    m_server = std::make_unique<Poco::Net::HTTPServer>(
        new FakeHandlerFactory([this](Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
            serve(req, resp);
        }),
        *m_pool, socket, params);
    m_server->start();
}

FakeForwardProxy::~FakeForwardProxy()
{
    // Stops all connections and then waits for the pool's threads, so no handler is still inside
    // serve.
    m_server->stopAll(true);
    m_pool->joinAll();
}

void FakeForwardProxy::serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Recording comes before the login check, so refused requests also appear in the log.
    FakeRecordedRequest recorded;
    recorded.method = request.getMethod();
    recorded.target = request.getURI();
    recorded.version = request.getVersion();
    for (const auto& header : request)
        recorded.headers.emplace_back(header.first, header.second);
    // A CONNECT has no body: its stream would wait for the tunnel's bytes.
    if (request.getMethod() != "CONNECT")
        Poco::StreamCopier::copyToString(request.stream(), recorded.body);
    m_log.add(recorded);

    if (!m_user.empty()) {
        bool granted = false;
        if (request.hasProxyCredentials()) {
            std::string scheme;
            std::string info;
            request.getProxyCredentials(scheme, info);
            // Only the Basic scheme can grant access, and any other scheme gets 407.
            if (Poco::icompare(scheme, "Basic") == 0) {
                const Poco::Net::HTTPBasicCredentials credentials(info);
                granted = credentials.getUsername() == m_user && credentials.getPassword() == m_password;
            }
        }
        if (!granted) {
            response.set("Proxy-Authenticate", "Basic realm=\"test proxy\"");
            answer(response, Poco::Net::HTTPResponse::HTTP_PROXY_AUTHENTICATION_REQUIRED, "proxy login required");
            return;
        }
    }

    if (request.getMethod() == "CONNECT") {
        tunnel(request, response);
        return;
    }

    const Poco::URI target(request.getURI());
    if (target.getScheme() != "http" || (target.getHost() != "127.0.0.1" && target.getHost() != "localhost")) {
        answer(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "this proxy only reaches the loopback interface");
        return;
    }

    Poco::Net::HTTPClientSession session(target.getHost(), target.getPort());
    session.setTimeout(Poco::Timespan(30, 0));
    // The target receives only the path, query and fragment, not the absolute URI.
    Poco::Net::HTTPRequest forwarded(request.getMethod(), target.getPathEtc(), request.getVersion());
    for (const auto& header : request) {
        if (!isHopByHop(header.first))
            forwarded.add(header.first, header.second);
    }
    // An empty POST still gets "Content-Length: 0", while an empty GET is sent with no length
    // header.
    if (!recorded.body.empty() || request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST)
        forwarded.setContentLength(static_cast<std::streamsize>(recorded.body.size()));
    session.sendRequest(forwarded) << recorded.body;

    Poco::Net::HTTPResponse upstream;
    std::istream& in = session.receiveResponse(upstream);
    std::string body;
    Poco::StreamCopier::copyToString(in, body);

    // Status and reason are copied from the target, and the body length is set again after the
    // hop-by-hop headers are dropped.
    response.setStatusAndReason(upstream.getStatus(), upstream.getReason());
    for (const auto& header : upstream) {
        if (!isHopByHop(header.first))
            response.add(header.first, header.second);
    }
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    response.setKeepAlive(false);
    response.send() << body;
}

void FakeForwardProxy::tunnel(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const std::string target = request.getURI();
    const std::size_t colon = target.rfind(':');
    const std::string host = colon == std::string::npos ? target : target.substr(0, colon);
    if (colon == std::string::npos || (host != "127.0.0.1" && host != "localhost")) {
        answer(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "this proxy only reaches the loopback interface");
        return;
    }
    // The raw connection is reachable only through the server's own request class. Any other
    // request returns here without a reply being written.
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl)
        return;
    response.setKeepAlive(false);
    Poco::Net::StreamSocket client = impl->socket();
    Poco::Net::StreamSocket upstream;
    try {
        // Connecting waits at most five seconds. A failure is still answered as 502, because
        // nothing has been sent on the response yet.
        upstream.connect(Poco::Net::SocketAddress(target), Poco::Timespan(5, 0));
    } catch (const Poco::Exception&) {
        answer(response, Poco::Net::HTTPResponse::HTTP_BAD_GATEWAY, "cannot reach " + target);
        return;
    }
    // Written straight to the socket, bypassing the response object. Every byte after it belongs
    // to the tunnel.
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    client.sendBytes(established.data(), static_cast<int>(established.size()));
    // Bytes both ways until either side closes (or nothing moves for a long while).
    std::vector<char> buffer(64 * 1024);
    try {
        // idle counts 100 ms waits with no traffic in a row, so 300 of them (about 30 s) end the
        // tunnel, and any traffic resets it.
        for (int idle = 0; idle < 300;) {
            // Rebuilt each round because select reduces the list to the sockets that are ready.
            Poco::Net::Socket::SocketList readable{client, upstream};
            Poco::Net::Socket::SocketList writable;
            Poco::Net::Socket::SocketList failed;
            if (Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(0, 100000)) == 0) {
                ++idle;
                continue;
            }
            idle = 0;
            bool closed = false;
            for (Poco::Net::Socket& from : readable) {
                Poco::Net::StreamSocket in(from);
                Poco::Net::StreamSocket out = from == client ? upstream : client;
                const int got = in.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
                // Zero or fewer bytes means that side has closed, which ends the copying in both
                // directions.
                if (got <= 0) {
                    closed = true;
                    break;
                }
                out.sendBytes(buffer.data(), got);
            }
            if (closed)
                break;
        }
    } catch (const Poco::Exception&) {
        // Either side went away.
    }
    // Errors are ignored because either socket may already be gone.
    try {
        upstream.shutdown();
        client.shutdown();
    } catch (const Poco::Exception&) {
    }
}
