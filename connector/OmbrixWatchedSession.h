#pragma once

#include "OmbrixCallGuard.h"
#include "OmbrixReadAheadSocket.h"
#include "OmbrixSessionWatch.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <string>
#include <type_traits>
#include <utility>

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
};

} // namespace Ombrix
