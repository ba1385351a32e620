#pragma once

#include "OmbrixCallGuard.h"
#include "OmbrixHttpHead.h"
#include "OmbrixReadAheadSocket.h"
#include "OmbrixRequestCheck.h"
#include "OmbrixSessionWatch.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPChunkedStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPHeaderStream.h>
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

namespace Ombrix {

// A client session (plain or TLS) whose sockets are handed to a call guard as soon as they are
// connected, so that the guard's deadline and cancel flag reach every later step. A TLS session
// connects plain TCP first (or the proxy's tunnel) and shakes hands over it only once the guard
// watches it: inside the library's own connect the handshake would be beyond the guard's reach
// (a silent server there costs several time-outs). The proxy's CONNECT is watched as well.
// A session kept for a later call is handed that call's guard with watchWith.
template <class Base>
class OmbrixWatchedSession : public Base, public OmbrixSessionWatch {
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
        m_reply.reset();
        this->clearException();
        m_expectBody = request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD;
        // After a reply that closes the connection the next request needs a new one.
        if (this->connected() && m_mustReconnect)
            this->close();
        m_mustReconnect = false;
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

    // The library's own path (proxies, TLS, chunked bodies, a proxy's CONNECT) passes the same
    // check as the own head writer, before it connects or writes anything. The library adds a
    // "Host" and, through a proxy, a prefix to the target, both made of the server's address.
    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override
    {
        OmbrixRequestCheck::check(request, this->getHost());
        return Base::sendRequest(request);
    }

    std::istream& receive(Poco::Net::HTTPResponse& response) override
    {
        do {
            response.clear();
            if (!readHeadAhead(response)) {
                Poco::Net::HTTPHeaderInputStream head(*this);
                try {
                    response.read(head);
                } catch (const Poco::Exception&) {
                    this->close();
                    if (this->networkException())
                        this->networkException()->rethrow();
                    throw;
                }
            }
        } while (response.getStatus() == Poco::Net::HTTPResponse::HTTP_CONTINUE);
        m_mustReconnect = this->getKeepAlive() && !response.getKeepAlive();
        const int status = response.getStatus();
        if (!m_expectBody || status < 200 || status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
            status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
            return fixedBody(0);
        if (response.getChunkedTransferEncoding()) {
            m_reply = std::make_unique<Poco::Net::HTTPChunkedInputStream>(*this);
            return *m_reply;
        }
        if (response.hasContentLength())
            return fixedBody(response.getContentLength64());
        m_reply = std::make_unique<Poco::Net::HTTPInputStream>(*this);
        return *m_reply;
    }

    // A session whose socket goes on to another protocol (a proxy's tunnel) reads exactly what
    // it needs: nothing may be read ahead of the other protocol's first bytes.
    void readExactly() { m_readAhead = false; }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        m_kept = false;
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
    // A fixed-length reply body, read as the library's fixed-length stream reads it (the same
    // reads of the session, a buffer of the same size), but made once for the session rather
    // than once for every reply.
    class FixedBody : public std::streambuf {
    public:
        explicit FixedBody(OmbrixWatchedSession& session) : m_session(session) {}

        void start(std::int64_t length)
        {
            m_length = length;
            m_count = 0;
            setg(nullptr, nullptr, nullptr);
        }

    protected:
        int_type underflow() override
        {
            if (gptr() < egptr())
                return traits_type::to_int_type(*gptr());
            if (m_buffer.empty())
                m_buffer.resize(BUFFER);
            // The library keeps up to four bytes before the new ones for a put-back.
            const std::size_t keep = gptr() ? std::min<std::size_t>(PUT_BACK, static_cast<std::size_t>(gptr() - eback())) : 0;
            if (keep > 0)
                std::memmove(m_buffer.data() + (PUT_BACK - keep), gptr() - keep, keep);
            if (m_count >= m_length)
                return traits_type::eof();
            const auto want = static_cast<std::streamsize>(
                std::min<std::int64_t>(static_cast<std::int64_t>(BUFFER - PUT_BACK), m_length - m_count));
            const int got = m_session.read(m_buffer.data() + PUT_BACK, want);
            if (got <= 0)
                return traits_type::eof();
            m_count += got;
            char* begin = m_buffer.data() + PUT_BACK;
            setg(begin - keep, begin, begin + got);
            return traits_type::to_int_type(*gptr());
        }

    private:
        static constexpr std::size_t BUFFER = 4096;
        static constexpr std::size_t PUT_BACK = 4;
        OmbrixWatchedSession& m_session;
        std::vector<char> m_buffer;
        std::int64_t m_length = 0;
        std::int64_t m_count = 0;
    };

    std::istream& fixedBody(std::int64_t length)
    {
        m_fixedBody.start(length);
        m_fixedStream.clear();
        return m_fixedStream;
    }

    // A reply head that came whole with what the read-ahead socket holds is parsed there; false
    // (nothing taken) sends the library's header stream after it.
    bool readHeadAhead(Poco::Net::HTTPResponse& response)
    {
        if constexpr (SECURE) {
            return false;
        } else {
            auto* ahead = dynamic_cast<OmbrixReadAheadSocket*>(this->socket().impl());
            if (!ahead || this->buffered() > 0)
                return false;
            std::size_t held = 0;
            try {
                held = ahead->fill();
            } catch (const Poco::Exception& exc) {
                this->setException(exc);
                this->close();
                throw;
            }
            std::size_t used = 0;
            try {
                used = OmbrixHttpHead::readReply(ahead->unread(), held, response);
            } catch (const Poco::Exception&) {
                this->close();
                throw;
            }
            ahead->consume(used);
            return used > 0;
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
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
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
    bool m_mustReconnect = false;
    std::unique_ptr<std::istream> m_reply;
    FixedBody m_fixedBody{*this};
    std::istream m_fixedStream{&m_fixedBody};
    std::string m_poolKey;
};

} // namespace Ombrix
