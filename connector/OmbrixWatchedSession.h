#pragma once

#include "OmbrixCallGuard.h"
#include "OmbrixChunkedBody.h"
#include "OmbrixFixedBody.h"
#include "OmbrixHttpHead.h"
#include "OmbrixReadAheadSocket.h"
#include "OmbrixReplyBody.h"
#include "OmbrixRequestCheck.h"
#include "OmbrixSessionWatch.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <poll.h>

namespace Ombrix {

// A client session (plain or TLS) whose sockets are handed to a call guard as soon as they are
// connected, so that the guard's deadline and cancel flag reach every later step. A TLS session
// connects plain TCP first (or the proxy's tunnel) and shakes hands over it only once the guard
// watches it: inside the library's own connect the handshake would be beyond the guard's reach
// (a silent server there costs several time-outs). The proxy's CONNECT is watched as well.
// A session kept for a later call is handed that call's guard with watchWith.
// Every reply head it receives, by its own path or the library's sendRequest, is read by one
// parser (OmbrixHttpHead) and every body by the connector's own body streams, whatever the split
// of the bytes, over plain and TLS connections alike.
template <class Base>
class OmbrixWatchedSession : public Base, public OmbrixSessionWatch, private OmbrixReplyBody::Source {
public:
    static constexpr bool SECURE = std::is_same_v<Base, Poco::Net::HTTPSClientSession>;

    template <class... Args>
    OmbrixWatchedSession(OmbrixCallGuard& guard, Poco::Net::Context::Ptr context, Args&&... args)
        : Base(std::forward<Args>(args)...), m_guard(&guard), m_context(std::move(context))
    {
    }

    void watchWith(OmbrixCallGuard& guard) override
    {
        m_guard = &guard;
        m_kept = this->connected();
        const Poco::Timespan timeout(static_cast<Poco::Timespan::TimeDiff>(guard.timeout().count()) * 1000);
        this->setTimeout(timeout, timeout, timeout);
        if (m_kept) {
            guard.attach(this->socket());
            // The socket got the time-outs of an earlier call; this call may have others.
            if (timeout != m_socketTimeout) {
                this->socket().setReceiveTimeout(timeout);
                this->socket().setSendTimeout(timeout);
                m_socketTimeout = timeout;
            }
        }
    }

    bool overKeptConnection() const override { return m_kept; }
    void setPoolKey(std::string key) override { m_poolKey = std::move(key); }
    const std::string& poolKey() const override { return m_poolKey; }

    bool send(Poco::Net::HTTPRequest& request, const std::string* body) override
    {
        const bool proxied = !this->getProxyHost().empty() && !this->bypassProxy();
        if (proxied || !this->getKeepAlive() || request.getChunkedTransferEncoding() ||
            (body && !request.hasContentLength()))
            return false;
        startRequest(request);
        this->clearException();
        if (m_hostField.empty() && !this->getHost().empty())
            m_hostField = OmbrixHttpHead::hostField(this->getHost(), this->getPort());
        m_head.clear();
        OmbrixHttpHead::writeRequest(m_head, request, m_hostField);
        if (body) {
            // The library's request stream takes no more than the announced length.
            const auto announced = static_cast<std::uint64_t>(std::max<Poco::Int64>(0, request.getContentLength64()));
            m_head.append(*body, 0, static_cast<std::size_t>(std::min<std::uint64_t>(body->size(), announced)));
        }
        try {
            if (!this->connected())
                this->reconnect();
        } catch (const Poco::Exception&) {
            this->close();
            throw;
        }
        // A failed write raises at once. (The library would write the request again on a new
        // connection and still raise the first failure afterwards, so that a retry sent it a third
        // time; the caller's retry over a kept connection decides instead.)
        try {
            const char* at = m_head.data();
            std::size_t left = m_head.size();
            while (left > 0) {
                const int sent = this->socket().sendBytes(at, static_cast<int>(std::min<std::size_t>(left, 1 << 30)));
                if (sent <= 0)
                    throw Poco::Net::NetException("the connection took no more of the request");
                at += sent;
                left -= static_cast<std::size_t>(sent);
            }
        } catch (const Poco::Exception& exc) {
            this->setException(exc);
            this->close();
            throw;
        }
        return true;
    }

    std::istream& receive(Poco::Net::HTTPResponse& response) override
    {
        try {
            for (;;) {
                response.clear();
                readHead(response);
                const int status = response.getStatus();
                // Interim replies (100 Continue, 102 Processing, 103 Early Hints) come before the
                // answer; a switch to another protocol was never asked for.
                if (status == Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS)
                    throw Poco::Net::MessageException("The server switched protocols unasked");
                if (status >= 200)
                    break;
            }
            if (hasBody(response))
                OmbrixHttpHead::checkFraming(response);
        } catch (const Poco::Exception&) {
            this->close();
            if (this->networkException())
                this->networkException()->rethrow();
            throw;
        }
        m_mustReconnect = this->getKeepAlive() && !response.getKeepAlive();
        if (!hasBody(response))
            return fixedBody(0);
        if (response.getChunkedTransferEncoding()) {
            m_chunkedBody.start();
            m_body = &m_chunkedBody;
            m_chunkedStream.clear();
            return m_chunkedStream;
        }
        if (response.hasContentLength())
            return fixedBody(response.getContentLength64());
        // Without a length the body ends with the connection, which then serves nothing more.
        m_reply = std::make_unique<Poco::Net::HTTPInputStream>(*this);
        return *m_reply;
    }

    // The library's path (proxies, TLS, chunked bodies, a proxy's CONNECT): its request, and the
    // reply read as by receive(). The request passes the same check as the own head writer, before
    // it connects or writes anything; the library adds a "Host" and, through a proxy, a prefix to
    // the target, both made of the server's address.
    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override
    {
        OmbrixRequestCheck::check(request, this->getHost());
        startRequest(request);
        return Base::sendRequest(request);
    }
    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override
    {
        // The request stream ends first (a chunked request's last chunk goes out there).
        this->flushRequest();
        return receive(response);
    }

    bool replyReadWhole() override { return replyEndedOpen() && holdsNothingTaken(); }

    // A session whose socket goes on to another protocol (a proxy's tunnel) reads exactly what
    // it needs: nothing may be read ahead of the other protocol's first bytes.
    void readExactly() { m_readAhead = false; }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        m_kept = false;
        // Bytes the session's buffer still holds came on the connection before (the library's
        // own connect empties it; the way through a proxy's tunnel does not).
        char old[512];
        while (this->buffered() > 0)
            this->read(old, std::min<std::streamsize>(sizeof old, this->buffered()));
        OmbrixCallGuard& guard = *m_guard;
        guard.check();
        if constexpr (SECURE) {
            Poco::Net::StreamSocket tcp;
            if (this->getProxyHost().empty() || this->bypassProxy()) {
                this->attachSocket(Poco::Net::StreamSocket());
                this->Poco::Net::HTTPSession::connect(address); // also sets the time-outs, clears the buffer
                tcp = this->socket();
            } else {
                tcp = tunnelThroughProxy();
            }
            guard.attach(tcp);
            guard.check();
            // The handshake with the full verification of the library's own connect.
            this->attachSocket(Poco::Net::SecureStreamSocket::attach(tcp, this->getHost(), m_context));
            guard.check();
            setSocketTimeout();
            return;
        } else {
            if (m_readAhead)
                this->attachSocket(Poco::Net::StreamSocket(new OmbrixReadAheadSocket));
            Base::connect(address);
        }
        guard.attach(this->socket());
        setSocketTimeout();
    }

private:
    std::istream& fixedBody(std::int64_t length)
    {
        m_fixedBody.start(length);
        m_body = &m_fixedBody;
        m_fixedStream.clear();
        return m_fixedStream;
    }

    bool hasBody(const Poco::Net::HTTPResponse& response) const
    {
        const int status = response.getStatus();
        // A 2xx to CONNECT starts the tunnel: whatever length fields it has, no body follows
        // (RFC 9110, 9.3.6).
        if (m_connect && status / 100 == 2)
            return false;
        return m_expectBody && status != Poco::Net::HTTPResponse::HTTP_NO_CONTENT &&
               status != Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED;
    }

    // What every request starts with, by either path: nothing of the last reply is read any more,
    // and a connection that served a request serves this one only when its last reply ended
    // exactly where its head framed it, left the connection open, and nothing at all came after
    // it. Anything after it would be read as this request's reply, and a connection the server
    // ended takes no request. This is the one look at the connection between two requests, taken
    // as late as it can be: bytes a server sends after its reply, even long after, are seen, on
    // a kept connection taken from the pool as on one an upload sends its next chunk over.
    void startRequest(const Poco::Net::HTTPRequest& request)
    {
        if (this->connected() && !(replyEndedOpen() && holdsNothingUnread()))
            this->close();
        m_reply.reset();
        m_body = nullptr;
        m_expectBody = request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD;
        m_connect = request.getMethod() == Poco::Net::HTTPRequest::HTTP_CONNECT;
        m_mustReconnect = false;
    }

    // The last reply's body was read to the end its head framed (a length or the last chunk), and
    // the reply did not say it closes. A body read to the connection's end has no such end.
    bool replyEndedOpen() const { return m_body && m_body->complete() && !m_mustReconnect; }

    // Nothing already taken from the connection waits unread: not in the session's buffer, not
    // read ahead, not decrypted by the TLS library. Told without a system call.
    bool holdsNothingTaken()
    {
        if (this->buffered() > 0)
            return false;
        Poco::Net::SocketImpl* impl = this->socket().impl();
        if (!impl || impl->sockfd() == POCO_INVALID_SOCKET)
            return false;
        if constexpr (SECURE) {
            try {
                return impl->available() == 0;
            } catch (const Poco::Exception&) {
                return false;
            }
        } else {
            const auto* ahead = dynamic_cast<const OmbrixReadAheadSocket*>(impl);
            return !ahead || !ahead->holdsUnread();
        }
    }

    // Nothing waits unread, taken or still on the connection, where a closed connection also
    // reads as something and an error is a dead one.
    bool holdsNothingUnread()
    {
        if (!this->connected() || !holdsNothingTaken())
            return false;
        pollfd entry{this->socket().impl()->sockfd(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }

    int readRaw(char* data, std::streamsize size) override { return this->read(data, size); }

    int readByte() override
    {
        if (this->buffered() == 0)
            this->refill();
        if (this->buffered() == 0)
            return -1;
        // get() hands a byte out as a char, which a 0xFF byte would make its end-of-data value.
        return static_cast<unsigned char>(this->get());
    }

    // One reply head, however the connection splits it. A head that came whole with what the
    // read-ahead socket holds is parsed there; any other is read a byte at a time through the
    // session's buffer up to its end, leaving what follows where the body's reading takes it
    // first. The same bytes go to the same parser either way.
    void readHead(Poco::Net::HTTPResponse& response)
    {
        if constexpr (!SECURE) {
            auto* ahead = dynamic_cast<OmbrixReadAheadSocket*>(this->socket().impl());
            if (ahead && this->buffered() == 0) {
                std::size_t held = 0;
                try {
                    held = ahead->fill();
                } catch (const Poco::Exception& exc) {
                    this->setException(exc);
                    throw;
                }
                const std::size_t used = OmbrixHttpHead::readReply(ahead->unread(), held, response);
                if (used > 0) {
                    ahead->consume(used);
                    return;
                }
            }
        }
        m_headBytes.clear();
        for (;;) {
            const int c = readByte();
            if (c < 0) {
                if (m_headBytes.empty())
                    throw Poco::Net::NoMessageException();
                throw Poco::Net::MessageException("The connection ended inside the reply head");
            }
            if (m_headBytes.size() >= MAX_HEAD)
                throw Poco::Net::MessageException("The reply head is longer than " + std::to_string(MAX_HEAD) + " bytes");
            m_headBytes += static_cast<char>(c);
            if (OmbrixHttpHead::endsHead(m_headBytes)) {
                OmbrixHttpHead::readReply(m_headBytes.data(), m_headBytes.size(), response);
                return;
            }
        }
    }

    // The proxy's CONNECT, as the library makes it, but over a watched session of its own: a
    // proxy that stalls must not outlive the deadline either.
    Poco::Net::StreamSocket tunnelThroughProxy()
    {
        OmbrixWatchedSession<Poco::Net::HTTPClientSession> proxy(*m_guard, Poco::Net::Context::Ptr(),
                                                                 this->getProxyHost(), this->getProxyPort());
        proxy.readExactly();
        const Poco::Timespan timeout(static_cast<Poco::Timespan::TimeDiff>(m_guard->timeout().count()) * 1000);
        proxy.setTimeout(timeout, timeout, timeout);
        const std::string target = this->getHost() + ":" + std::to_string(this->getPort());
        Poco::Net::HTTPRequest connect(Poco::Net::HTTPRequest::HTTP_CONNECT, target, Poco::Net::HTTPMessage::HTTP_1_1);
        connect.set("Proxy-Connection", "keep-alive");
        connect.set("Host", this->getHost());
        this->proxyAuthenticateImpl(connect, this->getProxyConfig());
        proxy.setKeepAlive(true);
        proxy.sendRequest(connect);
        Poco::Net::HTTPResponse response;
        proxy.receiveResponse(response);
        if (response.getStatus() / 100 != 2)
            throw Poco::Net::HTTPException("Cannot establish proxy connection", response.getReason());
        return proxy.detachSocket();
    }

    // The time-outs of a fresh socket are the session's, both ways.
    void setSocketTimeout()
    {
        m_socketTimeout = this->getTimeout();
        this->socket().setReceiveTimeout(m_socketTimeout);
        this->socket().setSendTimeout(m_socketTimeout);
    }

    OmbrixCallGuard* m_guard;
    Poco::Net::Context::Ptr m_context;
    bool m_kept = false;
    bool m_readAhead = true;
    Poco::Timespan m_socketTimeout;
    // What send() and receive() keep between a request and its reply.
    std::string m_head;
    std::string m_hostField;
    bool m_expectBody = true;
    bool m_connect = false;
    bool m_mustReconnect = false;
    // Far above any head the parser's own limits let through.
    static constexpr std::size_t MAX_HEAD = 1024 * 1024;
    std::string m_headBytes;
    std::unique_ptr<std::istream> m_reply;
    OmbrixFixedBody m_fixedBody{*this};
    std::istream m_fixedStream{&m_fixedBody};
    OmbrixChunkedBody m_chunkedBody{*this};
    std::istream m_chunkedStream{&m_chunkedBody};
    // The body of the current reply, when one of the two above.
    OmbrixReplyBody* m_body = nullptr;
    std::string m_poolKey;
};

} // namespace Ombrix
