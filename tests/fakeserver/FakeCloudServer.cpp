/*
 * Runs the fake server on a Poco HTTP server, plain or TLS, on a bound port that is read back into
 * baseUrl. serve records each request's method, target, version, peer, headers and body into the
 * log, and lets the observer see it. It then takes any fault for the path, which may delay, drop,
 * replace the reply or change how it is sent; otherwise the reply comes from the API. Raw writes
 * to the request's socket produce replies that break HTTP framing. m_stopping, guarded by
 * m_stopMutex and signalled through m_stopWake, lets the destructor cut short delays and endless
 * bodies before the server stops.
 */
#include "FakeCloudServer.h"

#include "FakeHandlerFactory.h"
#include "FakeMultipartReader.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <sstream>

namespace {

Poco::Net::Context::Ptr serverContext(const FakeCloudServer::Options& options)
{
    // SSL is initialised once per process, however many servers are built.
    static std::once_flag sslLibrary;
    std::call_once(sslLibrary, [] { Poco::Net::initializeSSL(); });

    Poco::Net::Context::Params params;
    params.privateKeyFile = options.privateKeyFile;
    params.certificateFile = options.certificateFile;
    params.loadDefaultCAs = false;
    // Without a client CA no client certificate is asked for. With one, VERIFY_STRICT requires a
    // client certificate that the CA file verifies.
    if (options.clientCaFile.empty()) {
        params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    } else {
        params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
        params.caLocation = options.clientCaFile;
    }
    // The TLS 1.0 mode allows all ciphers at security level 0, and below it pins both the lowest
    // and the highest protocol to TLS 1.0.
    params.cipherList = options.tls10Only ? "ALL:@SECLEVEL=0" : "ALL:!aNULL:!eNULL";
    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params));
    // A client certificate names a device, not the address it connects from.
    context->enableExtendedCertificateVerification(false);
    if (options.tls10Only) {
        SSL_CTX* ssl = context->sslContext();
        SSL_CTX_set_security_level(ssl, 0);
        SSL_CTX_set_min_proto_version(ssl, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ssl, TLS1_VERSION);
    }
    return context;
}

// Ends the connection at once: the client sees the stream end without (the rest of) a reply.
void closeConnection(Poco::Net::HTTPServerRequest& request)
{
    // Only Poco's own request type exposes the socket; any other request is left alone, and a
    // failing shutdown is ignored.
    if (auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request)) {
        try {
            impl->socket().shutdown();
        } catch (const Poco::Exception&) {
        }
    }
}

} // namespace

FakeCloudServer::FakeCloudServer() : FakeCloudServer(Options()) {}

FakeCloudServer::FakeCloudServer(const Options& options)
    : m_data(options.dataFolder), m_options(options), m_api(m_state)
{
    const Poco::Net::SocketAddress address(m_options.host, m_options.port);
    std::unique_ptr<Poco::Net::ServerSocket> socket;
    if (m_options.tls)
        socket = std::make_unique<Poco::Net::SecureServerSocket>(serverContext(m_options));
    else
        socket = std::make_unique<Poco::Net::ServerSocket>();
    // Binds with address reuse. The port is read back after listen, so options asking for port 0
    // get the system's choice in m_port.
    socket->bind(address, true);
    socket->listen(64);
    m_port = socket->address().port();

    // The params and the handler factory are passed to the HTTP server as raw pointers, and it
    // takes ownership of both.
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(16);
    params->setMaxQueued(64);
    params->setKeepAlive(true);
    // The option is in milliseconds and Timespan counts microseconds, so for example 5000 ms
    // becomes 5,000,000.
    params->setKeepAliveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(m_options.keepAliveTimeoutMs) * 1000));
    params->setMaxKeepAliveRequests(m_options.maxKeepAliveRequests);
    params->setTimeout(Poco::Timespan(30, 0));
    // The pool holds 2 to 32 threads, while the server uses at most 16 for connections.
    m_pool = std::make_unique<Poco::ThreadPool>(2, 32);
    m_server = std::make_unique<Poco::Net::HTTPServer>(
        new FakeHandlerFactory([this](Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
            serve(req, resp);
        }),
        *m_pool, *socket, params);
    // baseUrl and the data folder go into the shared state before start, so routes can build URLs
    // from the first request on.
    m_state.with([this](FakeServerData& d) {
        d.baseUrl = baseUrl();
        d.dataFolder = m_data.path();
    });
    m_server->start();
}

FakeCloudServer::~FakeCloudServer()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopWake.notify_all();
    m_server->stopAll(true);
    m_pool->joinAll();
}

int FakeCloudServer::acceptedConnections() const { return m_server->totalConnections(); }

int FakeCloudServer::openConnections() const { return m_server->currentConnections(); }

std::string FakeCloudServer::baseUrl() const
{
    std::string host = m_options.urlHost;
    if (host.empty())
        host = m_options.host;
    return std::string(m_options.tls ? "https://" : "http://") + host + ":" + std::to_string(m_port);
}

bool FakeCloudServer::holdFor(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // Returns true when the full time passed, and false as soon as the server is stopping.
    return !m_stopWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stopping; });
}

void FakeCloudServer::setRequestObserver(RequestObserver observer)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observer = std::move(observer);
}

void FakeCloudServer::redirectDownloadsTo(FakeCloudServer& target, bool relativeLocation)
{
    // A pointer to the target's state is kept in the grant callback, so the target must outlive
    // the redirection.
    FakeServerState* targetState = &target.state();
    // For a redirect to this same server no grant callback is set. A relative location leaves the
    // base empty.
    const bool self = &target == this;
    const std::string base = relativeLocation ? std::string() : target.baseUrl();
    m_state.with([&](FakeServerData& d) {
        d.redirectDownloads = true;
        d.downloadRedirectBase = base;
        d.grantDownload = nullptr;
        if (!self) {
            d.grantDownload = [targetState](const std::string& token, const FakeContent& content) {
                targetState->grantDownloadToken(token, content);
            };
        }
    });
}

void FakeCloudServer::stopRedirectingDownloads()
{
    m_state.with([](FakeServerData& d) {
        d.redirectDownloads = false;
        d.downloadRedirectBase.clear();
        d.grantDownload = nullptr;
    });
}

void FakeCloudServer::readBody(Poco::Net::HTTPServerRequest& request, FakeRecordedRequest& recorded)
{
    // With no multipart boundary, the whole body is read into the record and its size is taken
    // from it.
    const std::string boundary = FakeMultipartReader::boundaryOf(request.getContentType());
    if (boundary.empty()) {
        Poco::StreamCopier::copyToString(request.stream(), recorded.body);
        recorded.bodySize = static_cast<std::int64_t>(recorded.body.size());
        return;
    }
    // Uploads are read as they arrive: their file data goes to the data folder, not into the log.
    FakeMultipartReader reader(boundary, m_data.path(), FakeRecordedRequest::CAPTURE_LIMIT);
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    // With a fixed Content-Length and Poco's request type, the reader is given the socket and the
    // length; otherwise it reads the request stream.
    const bool fixedLength = request.hasContentLength() && !request.getChunkedTransferEncoding();
    const bool ok = impl && fixedLength ? reader.read(request.stream(), impl->socket(), request.getContentLength64())
                                        : reader.read(request.stream());
    // A multipart error is kept on the record, and the captured text, size and parts are stored
    // either way.
    if (!ok)
        recorded.multipartError = reader.error();
    recorded.body = reader.captured();
    recorded.bodySize = reader.bodySize();
    recorded.parts = std::move(reader.parts());
}

void FakeCloudServer::serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    FakeRecordedRequest recorded;
    recorded.method = request.getMethod();
    recorded.target = request.getURI();
    recorded.version = request.getVersion();
    recorded.peer = request.clientAddress().toString();
    for (const auto& header : request)
        recorded.headers.emplace_back(header.first, header.second);
    readBody(request, recorded);
    // The log gets recorded.withoutContents(), while the observer gets the full record.
    m_log.add(recorded.withoutContents());
    {
        // The observer is copied under its lock and called outside it, so setRequestObserver can
        // run while an observer is busy.
        RequestObserver observer;
        {
            std::lock_guard<std::mutex> lock(m_observerMutex);
            observer = m_observer;
        }
        if (observer)
            observer(recorded);
    }

    // At most one fault is taken per request, looked up by its path.
    const std::optional<FakeFault> fault = m_faults.take(recorded.path());
    // A delay runs first. If the server stops during it, the connection is closed with no reply.
    if (fault && fault->delayMs > 0 && !holdFor(fault->delayMs)) {
        response.setKeepAlive(false);
        closeConnection(request);
        return;
    }
    // A drop closes the connection before the API runs, so the request changes no server state.
    if (fault && fault->action == FakeFault::Action::Drop) {
        response.setKeepAlive(false);
        closeConnection(request);
        return;
    }

    FakeReply reply;
    // A Reply fault replaces the API's answer and the API is not called. The other faults send the
    // API's answer in an altered way.
    if (fault && fault->action == FakeFault::Action::Reply) {
        reply.status = fault->status;
        reply.contentType = fault->contentType;
        reply.body = fault->body;
        reply.headers = fault->headers;
    } else {
        reply = m_api.handle(recorded);
    }
    // These four actions write the reply straight to the socket in sendHostile.
    if (fault && (fault->action == FakeFault::Action::Drip || fault->action == FakeFault::Action::Endless ||
                  fault->action == FakeFault::Action::GzipBomb || fault->action == FakeFault::Action::CloseDelimited)) {
        sendHostile(request, response, *fault, reply);
        return;
    }

    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    response.setContentType(reply.contentType);
    for (const auto& cookie : reply.cookies)
        response.addCookie(cookie);
    for (const auto& [name, value] : reply.headers)
        response.add(name, value);

    // WrongLength declares the real length plus lengthDelta, but at least 0. A 10-byte body with
    // delta -3 declares 7, and with +5 declares 15.
    const bool wrongLength = fault && fault->action == FakeFault::Action::WrongLength;
    const std::int64_t length = reply.bodyLength();
    if (fault && fault->action == FakeFault::Action::Chunked) {
        sendChunked(request, response, reply, fault->cutAfter);
        return;
    }
    response.setContentLength64(wrongLength ? std::max<std::int64_t>(0, length + fault->lengthDelta) : length);
    // For a wrong length, keep-alive is off and the connection is closed after the body, so no
    // later request on it reads leftover or missing bytes.
    if (wrongLength)
        response.setKeepAlive(false);
    std::ostream& out = response.send();
    if (reply.hasContent) {
        // Large bodies go straight to the socket in big pieces; the response stream would cut
        // them into 4 KiB writes.
        out.flush();
        // Without Poco's request type, the content goes through the response stream instead.
        auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
        try {
            reply.content.read(reply.contentOffset, reply.contentLength, [&](const char* data, std::size_t size) {
                if (impl) {
                    impl->socket().sendBytes(data, static_cast<int>(size));
                } else {
                    out.write(data, static_cast<std::streamsize>(size));
                }
                return true;
            });
        } catch (const Poco::Exception&) {
            // The client went away mid-body; nothing left to tell it.
            response.setKeepAlive(false);
            closeConnection(request);
            return;
        }
    } else {
        out.write(reply.body.data(), static_cast<std::streamsize>(reply.body.size()));
    }
    // closeQuietlyAfterReply closes every connection after its reply, despite keep-alive.
    if (wrongLength || m_options.closeQuietlyAfterReply) {
        out.flush();
        closeConnection(request);
    }
}

void FakeCloudServer::sendHostile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                  const FakeFault& fault, const FakeReply& reply)
{
    // Every action here ends by closing the connection, so keep-alive is off.
    response.setKeepAlive(false);
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl)
        return;
    Poco::Net::StreamSocket& socket = impl->socket();
    auto send = [&](const char* data, std::size_t size) {
        try {
            while (size > 0) {
                // Sends at most 1 MiB per call and loops until all is sent. A send of zero bytes
                // or one that throws ends it with false.
                const int sent = socket.sendBytes(data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
                if (sent <= 0)
                    return false;
                data += sent;
                size -= static_cast<std::size_t>(sent);
            }
            return true;
        } catch (const Poco::Exception&) {
            return false; // the client went away
        }
    };
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        return m_stopping;
    };
    // The body of the normal reply, as text.
    std::string body = reply.body;
    // Content replies are read into one string, so the whole body is in memory for these actions.
    if (reply.hasContent) {
        body.clear();
        reply.content.read(reply.contentOffset, reply.contentLength, [&](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        });
    }
    // Endless and GzipBomb use the fault's status, while Drip and CloseDelimited keep the reply's.
    // Only Endless takes the fault's content type.
    Poco::Net::HTTPResponse head(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(
        fault.action == FakeFault::Action::Endless || fault.action == FakeFault::Action::GzipBomb ? fault.status
                                                                                                : reply.status));
    head.setContentType(fault.action == FakeFault::Action::Endless ? fault.contentType : reply.contentType);
    head.setKeepAlive(false);
    for (const auto& [name, value] : reply.headers)
        head.add(name, value);
    for (const auto& cookie : reply.cookies)
        head.addCookie(cookie);
    // Only Drip sets Content-Length here; the other actions' bodies end at the close.
    if (fault.action == FakeFault::Action::Drip)
        head.setContentLength64(static_cast<std::int64_t>(body.size()));
    if (fault.action == FakeFault::Action::GzipBomb)
        head.set("Content-Encoding", "gzip");
    std::ostringstream headText;
    head.write(headText);

    switch (fault.action) {
    case FakeFault::Action::Drip: {
        std::string all = headText.str() + body;
        // An optional statusLine replaces the first line of the head, up to its CRLF.
        if (!fault.statusLine.empty())
            all.replace(0, all.find("\r\n"), fault.statusLine);
        // quickBytes, clamped to between 0 and the total, go out at once, then the rest in pieces
        // of pieceBytes with pauseMs between them. For 1000 bytes, quickBytes 100 and pieceBytes
        // 300, that is 100, then 300, 300, 300. Sending ends early if the client goes or the
        // server stops.
        std::size_t at = std::min(all.size(), static_cast<std::size_t>(std::max(0, fault.quickBytes)));
        if (at > 0 && !send(all.data(), at))
            break;
        for (; at < all.size(); at += static_cast<std::size_t>(fault.pieceBytes)) {
            const std::size_t n = std::min(all.size() - at, static_cast<std::size_t>(fault.pieceBytes));
            if (!send(all.data() + at, n) || !holdFor(fault.pauseMs))
                break;
        }
        break;
    }
    case FakeFault::Action::Endless: {
        const std::string start = headText.str() + fault.body;
        std::string block;
        // The repeat text is appended into a block of at least 64 KiB. An empty repeat sends only
        // the head and the fault's body.
        while (!fault.repeat.empty() && block.size() < 64 * 1024)
            block += fault.repeat;
        if (send(start.data(), start.size())) {
            // Blocks go out until the server stops or a send fails.
            while (!block.empty() && !stopping() && send(block.data(), block.size())) {
            }
        }
        break;
    }
    case FakeFault::Action::GzipBomb: {
        // The head goes first. The gzip data is built whole in memory and then sent in one go.
        const std::string start = headText.str();
        if (!send(start.data(), start.size()))
            break;
        std::ostringstream compressed;
        {
            Poco::DeflatingOutputStream gzip(compressed, Poco::DeflatingStreamBuf::STREAM_GZIP, 9);
            gzip << fault.body;
            std::string block;
            while (!fault.repeat.empty() && block.size() < 1024 * 1024)
                block += fault.repeat;
            std::int64_t written = static_cast<std::int64_t>(fault.body.size());
            // Blocks of at least 1 MiB are compressed until the body plus the blocks reach
            // inflatedBytes, so the data inflates to at least that size.
            while (!block.empty() && written < fault.inflatedBytes) {
                gzip.write(block.data(), static_cast<std::streamsize>(block.size()));
                written += static_cast<std::int64_t>(block.size());
            }
            // close writes the gzip trailer, so the data is complete before it is read from
            // compressed.
            gzip.close();
        }
        const std::string bytes = compressed.str();
        send(bytes.data(), bytes.size());
        break;
    }
    case FakeFault::Action::CloseDelimited: {
        // A cutAfter below 0 sends the whole body; otherwise at most that many bytes are sent,
        // such as 40 of a 100-byte body.
        const std::size_t n = fault.cutAfter >= 0 ? std::min(body.size(), static_cast<std::size_t>(fault.cutAfter))
                                                  : body.size();
        const std::string all = headText.str() + body.substr(0, n);
        send(all.data(), all.size());
        break;
    }
    default:
        break;
    }
    // The close marks the end of the body for CloseDelimited and ends the connection for every
    // action.
    closeConnection(request);
}

void FakeCloudServer::sendChunked(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                  const FakeReply& reply, long cutAfter)
{
    // A cutAfter of 0 or more cuts the body after that many bytes.
    const bool cut = cutAfter >= 0;
    response.setChunkedTransferEncoding(true);
    if (cut)
        response.setKeepAlive(false);
    std::ostream& out = response.send();
    // Without a cut, left starts at the int64 maximum, so everything is written.
    std::int64_t left = cut ? cutAfter : std::numeric_limits<std::int64_t>::max();
    auto write = [&](const char* data, std::size_t size) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
        out.write(data, static_cast<std::streamsize>(n));
        left -= static_cast<std::int64_t>(n);
        // Returning false stops the content read once the cut is reached. With cutAfter 5 and
        // 4-byte pieces, this writes 4, then 1, then stops.
        return left > 0;
    };
    try {
        if (reply.hasContent)
            reply.content.read(reply.contentOffset, reply.contentLength, write);
        else if (!reply.body.empty())
            write(reply.body.data(), reply.body.size());
        // flush sends the chunk data written so far. A client gone mid-body throws here, and that
        // is ignored.
        out.flush();
    } catch (const Poco::Exception&) {
        // The client went away mid-body; nothing left to tell it.
    }
    if (cut)
        closeConnection(request); // before the stream's closing chunk can go out
}
