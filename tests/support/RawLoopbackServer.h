#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

// A loopback HTTP server that writes exactly the bytes it is given, in the pieces it is given,
// and records every byte its clients sent. Each request read (its head, then the body its
// Content-Length announces or its chunks) takes the next queued reply, whichever connection it
// came on; a request with no reply queued, or a reply marked so, ends its connection.
class RawLoopbackServer {
public:
    struct Reply {
        std::vector<std::string> pieces;
        bool close = false;
    };

    RawLoopbackServer()
    {
        m_listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
        m_listener.listen();
        m_acceptor = std::thread([this] { accept(); });
    }

    ~RawLoopbackServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            for (auto& worker : m_workers)
                finish(*worker->socket); // wakes its read
        }
        try {
            Poco::Net::StreamSocket wake(m_listener.address()); // wakes the accept
        } catch (...) {
        }
        m_acceptor.join();
        for (auto& worker : m_workers)
            worker->thread.join();
    }

    RawLoopbackServer(const RawLoopbackServer&) = delete;
    RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

    Poco::UInt16 port() const { return m_listener.address().port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

    void push(Reply reply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.push_back(std::move(reply));
    }
    void push(std::string whole, bool close = false) { push(Reply{{std::move(whole)}, close}); }

    // Everything every client sent, in the order it arrived (per connection in order).
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }
    int requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Waits, at most `bound`, until every connection has ended and its worker has let go of what
    // it held (a fuzz target's leak check counts what is allocated and freed while an input runs);
    // false when one is still open.
    bool waitUntilIdle(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_idle.wait_for(lock, bound, [this] { return m_active == 0; });
    }

    // Forgets what was received and the replies not yet taken.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
        m_replies.clear();
        m_connections = 0;
        m_requests = 0;
    }

private:
    void accept()
    {
        for (;;) {
            Poco::Net::StreamSocket socket;
            try {
                socket = m_listener.acceptConnection();
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            ++m_connections;
            // Connections that ended are let go here, so a long run holds only the open ones.
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                if ((*it)->done) {
                    (*it)->thread.join();
                    it = m_workers.erase(it);
                } else {
                    ++it;
                }
            }
            auto worker = std::make_unique<Worker>();
            worker->socket = std::make_unique<Poco::Net::StreamSocket>(socket);
            Worker* w = worker.get();
            ++m_active;
            w->thread = std::thread([this, w] {
                serve(*w->socket);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    --m_active;
                }
                m_idle.notify_all();
                // Last: a worker that is done is joined under the lock it no longer takes.
                w->done = true;
            });
            m_workers.push_back(std::move(worker));
        }
    }

    // The length of the request at the start of `data`, or 0 while it is not whole.
    static std::size_t requestEnd(const std::string& data)
    {
        const std::size_t head = data.find("\r\n\r\n");
        if (head == std::string::npos)
            return 0;
        const std::size_t bodyStart = head + 4;
        const std::string lower = Poco::toLower(data.substr(0, bodyStart));
        if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            const std::size_t end = data.find("\r\n0\r\n\r\n", bodyStart - 2);
            return end == std::string::npos ? 0 : end + 7;
        }
        std::size_t length = 0;
        const std::size_t field = lower.find("\r\ncontent-length:");
        if (field != std::string::npos)
            length = std::strtoull(lower.c_str() + field + 17, nullptr, 10);
        return data.size() >= bodyStart + length ? bodyStart + length : 0;
    }

    void serve(Poco::Net::StreamSocket& socket)
    {
        std::string pending;
        char buffer[16384];
        try {
            socket.setNoDelay(true);
            for (;;) {
                std::size_t end = requestEnd(pending);
                while (end == 0) {
                    const int got = socket.receiveBytes(buffer, sizeof buffer);
                    if (got <= 0)
                        return finish(socket);
                    pending.append(buffer, static_cast<std::size_t>(got));
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_received.append(buffer, static_cast<std::size_t>(got));
                    }
                    end = requestEnd(pending);
                }
                pending.erase(0, end);
                Reply reply;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_requests;
                    if (m_stop || m_replies.empty())
                        return finish(socket);
                    reply = std::move(m_replies.front());
                    m_replies.pop_front();
                }
                for (const std::string& piece : reply.pieces) {
                    socket.sendBytes(piece.data(), static_cast<int>(piece.size()));
                    // Each piece its own segment, and a moment for the client to read it: its
                    // reads then see the cuts nearly always (nothing relies on it).
                    if (reply.pieces.size() > 1)
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                if (reply.close)
                    return finish(socket);
            }
        } catch (...) {
            finish(socket);
        }
    }

    void finish(Poco::Net::StreamSocket& socket)
    {
        try {
            socket.shutdown();
        } catch (...) {
        }
    }

    Poco::Net::ServerSocket m_listener;
    mutable std::mutex m_mutex;
    std::deque<Reply> m_replies;
    std::string m_received;
    int m_connections = 0;
    int m_requests = 0;
    int m_active = 0; // connections whose worker has not ended
    std::condition_variable m_idle;
    bool m_stop = false;
    struct Worker {
        std::unique_ptr<Poco::Net::StreamSocket> socket;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::thread m_acceptor;
};

} // namespace TestSupport
