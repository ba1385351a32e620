#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A raw loopback proxy for CONNECT only: it answers each CONNECT with exactly the bytes it was
// given (so a test chooses every byte of the reply that opens the tunnel), then joins the client
// to the loopback port the CONNECT named and carries bytes both ways until either side ends.
class RawTunnelProxy {
public:
    explicit RawTunnelProxy(std::string established);
    ~RawTunnelProxy();
    RawTunnelProxy(const RawTunnelProxy&) = delete;
    RawTunnelProxy& operator=(const RawTunnelProxy&) = delete;

    Poco::UInt16 port() const { return m_port; }
    // The heads of the CONNECT requests received.
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void serve(Poco::Net::StreamSocket client);

    const std::string m_established;
    Poco::Net::ServerSocket m_listener;
    Poco::UInt16 m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<Poco::Net::StreamSocket> m_sockets;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
};
