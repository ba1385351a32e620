#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A raw loopback HTTP server, plain or TLS, for tests of how the client reads replies: it answers
// each request with exactly the bytes the test's script gives, written in the pieces it names.
// Each piece goes out only once the client has taken every byte before it from its connection,
// so that the client's reads end where the pieces end (over TLS each piece is a record of its own).
class ScriptedReplyServer {
public:
    struct Request {
        int connection = 0; // counted from 1 in the order they were accepted
        std::string text; // head and body
        std::string path; // the request target up to its "?"
    };
    struct Reply {
        Reply(std::string bytes = std::string(), std::vector<std::size_t> cuts = {}, bool close = false,
              std::string late = std::string())
            : bytes(std::move(bytes)), cuts(std::move(cuts)), close(close), late(std::move(late))
        {
        }
        std::string bytes;
        std::vector<std::size_t> cuts; // ascending offsets into `bytes` where a piece ends
        bool close;                    // the connection ends after the reply
        // Sent once the client has taken every byte of the reply: bytes that arrive after the
        // reply was read, before (or while) the client makes its next request.
        std::string late;
    };
    using Script = std::function<Reply(const Request&)>;

    // Plain; with a certificate and its key, TLS.
    explicit ScriptedReplyServer(Script script, const std::string& certificateFile = std::string(),
                                 const std::string& privateKeyFile = std::string());
    ~ScriptedReplyServer();
    ScriptedReplyServer(const ScriptedReplyServer&) = delete;
    ScriptedReplyServer& operator=(const ScriptedReplyServer&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string url() const;
    Poco::UInt16 port() const { return m_port; }
    std::vector<Request> requests() const;
    int connections() const;
    void setScript(Script script);
    // Waits until the late bytes of `count` replies in all lie at the client (acknowledged by its
    // end of the connection), at most `limit`; false when they do not by then.
    bool lateDelivered(std::size_t count, std::chrono::milliseconds limit) const;

private:
    void acceptLoop();
    void serve(Poco::Net::StreamSocket socket, int connection);
    // Waits until the peer's kernel holds nothing unread of what was sent (bounded: a client that
    // stopped reading must not hang the test).
    static void waitUntilTaken(Poco::Net::StreamSocket& socket);
    // Waits until the peer's end has acknowledged every byte sent (bounded as above).
    static void waitUntilDelivered(Poco::Net::StreamSocket& socket);

    bool m_tls;
    std::unique_ptr<Poco::Net::ServerSocket> m_listener;
    Poco::UInt16 m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_delivered;
    std::size_t m_lateDelivered = 0;
    Script m_script;
    std::vector<Request> m_requests;
    std::vector<Poco::Net::StreamSocket> m_sockets;
    std::vector<std::thread> m_threads;
    int m_connections = 0;
    bool m_stop = false;
    std::thread m_acceptor;
};
