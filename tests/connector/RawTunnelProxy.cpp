#include "RawTunnelProxy.h"

#include <Poco/Net/SocketAddress.h>

#include <poll.h>

RawTunnelProxy::RawTunnelProxy(std::string established) : m_established(std::move(established))
{
    // Port 0 lets the system pick a free port, which is read back below so tests can reach the
    // proxy.
    m_listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
    m_listener.listen();
    m_port = m_listener.address().port();
    m_acceptor = std::thread([this] { acceptLoop(); });
}

RawTunnelProxy::~RawTunnelProxy()
{
    m_stop = true;
    try {
        // accept blocks with no timeout, so a throwaway connection lets the loop see m_stop;
        // acceptLoop returns without serving it.
        Poco::Net::StreamSocket wake(m_listener.address()); // wakes the accept
    } catch (...) {
    }
    m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stored copies share their socket with the ones the relays use, so shutting them down
        // here ends a relay's blocking poll or receive.
        for (Poco::Net::StreamSocket& socket : m_sockets) {
            try {
                socket.shutdown(); // wakes a relay's poll
            } catch (...) {
            }
        }
    }
    for (std::thread& thread : m_threads)
        thread.join();
}

std::vector<std::string> RawTunnelProxy::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RawTunnelProxy::acceptLoop()
{
    while (!m_stop) {
        Poco::Net::StreamSocket client;
        try {
            client = m_listener.acceptConnection();
        } catch (...) {
            continue;
        }
        if (m_stop)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.push_back(client);
        m_threads.emplace_back([this, client] { serve(client); });
    }
}

void RawTunnelProxy::serve(Poco::Net::StreamSocket client)
{
    try {
        std::string head;
        char buffer[16384];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = client.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(head);
        }
        // "CONNECT host:port HTTP/1.1": only loopback targets are reached.
        const std::size_t from = head.find(' ') + 1;
        // For "CONNECT localhost:8443 HTTP/1.1" the target is "localhost:8443" and the port is
        // "8443"; the host part is ignored.
        const std::string target = head.substr(from, head.find(' ', from) - from);
        const std::string port = target.substr(target.rfind(':') + 1);
        Poco::Net::StreamSocket upstream(Poco::Net::SocketAddress("127.0.0.1", port));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sockets.push_back(upstream);
        }
        client.sendBytes(m_established.data(), static_cast<int>(m_established.size()));
        pollfd ends[2] = {{client.impl()->sockfd(), POLLIN, 0}, {upstream.impl()->sockfd(), POLLIN, 0}};
        Poco::Net::StreamSocket* sockets[2] = {&client, &upstream};
        while (!m_stop) {
            if (::poll(ends, 2, -1) < 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (ends[i].revents == 0)
                    continue;
                const int n = sockets[i]->receiveBytes(buffer, sizeof buffer);
                if (n <= 0) {
                    // When one side ends, only the other side's sending is closed, which passes
                    // the end on, and the relay stops.
                    sockets[1 - i]->shutdownSend();
                    return;
                }
                sockets[1 - i]->sendBytes(buffer, n);
            }
        }
    } catch (...) {
    }
}
