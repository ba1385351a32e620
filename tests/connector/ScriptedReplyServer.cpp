/*
 * Serves scripted HTTP or HTTPS replies on a loopback port. An accept thread starts one thread per
 * connection, and each thread splits incoming bytes into requests by Content-Length, records them
 * and asks the current script for a reply. A reply may go out in pieces, each held back until the
 * client has read the one before. It may also carry a late part whose delivery is counted for
 * lateDelivered, and it may end the connection. Requests, the connection count, sockets, script
 * and late count share one mutex, and the destructor shuts every socket and joins every thread.
 */
#include "ScriptedReplyServer.h"

#include "TcpDelivery.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

Poco::Net::Context::Ptr serverContext(const std::string& certificateFile, const std::string& privateKeyFile)
{
    static std::once_flag sslLibrary;
    // The SSL library is set up once per process, however many servers are built.
    std::call_once(sslLibrary, [] { Poco::Net::initializeSSL(); });
    Poco::Net::Context::Params params;
    params.privateKeyFile = privateKeyFile;
    params.certificateFile = certificateFile;
    params.loadDefaultCAs = false;
    // For a server, VERIFY_NONE means no client certificate is asked for. The cipher list leaves
    // out suites without authentication or encryption.
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    params.cipherList = "ALL:!aNULL:!eNULL";
    return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
}

// The bytes the loopback connection from client port `clientPort` to server port `serverPort`
// holds unread on the client's side, from the kernel's table; -1 when it is not there.
long unreadAtClient(Poco::UInt16 clientPort, Poco::UInt16 serverPort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char local[16];
    char remote[16];
    // Ports are written as four upper-case hex digits, as the table has them; for example, port
    // 8080 becomes "1F90".
    std::snprintf(local, sizeof local, "0100007F:%04X", clientPort);
    std::snprintf(remote, sizeof remote, "0100007F:%04X", serverPort);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        if (from == local && to == remote) {
            const std::size_t colon = queues.find(':');
            // The fifth column is tx_queue:rx_queue in hex. The part after the colon is what the
            // client has received but not yet read.
            return colon == std::string::npos ? -1 : std::stol(queues.substr(colon + 1), nullptr, 16);
        }
    }
    return -1;
}

void sendAll(Poco::Net::StreamSocket& socket, const char* data, std::size_t size)
{
    // sendBytes may take fewer bytes than offered, so it is called until all are out. A result of
    // zero or less throws, which ends serve.
    while (size > 0) {
        const int sent = socket.sendBytes(data, static_cast<int>(size));
        if (sent <= 0)
            throw Poco::IOException("the client took no more");
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

} // namespace

ScriptedReplyServer::ScriptedReplyServer(Script script, const std::string& certificateFile,
                                         const std::string& privateKeyFile)
    : m_tls(!certificateFile.empty()), m_script(std::move(script))
{
    if (m_tls)
        m_listener = std::make_unique<Poco::Net::SecureServerSocket>(serverContext(certificateFile, privateKeyFile));
    else
        m_listener = std::make_unique<Poco::Net::ServerSocket>();
    m_listener->bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
    m_listener->listen(16);
    m_port = m_listener->address().port();
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ScriptedReplyServer::~ScriptedReplyServer()
{
    {
        // m_stop is set and the sockets are shut under the same lock acceptLoop holds while adding
        // one, so no connection slips in after the shutdown.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        for (Poco::Net::StreamSocket& socket : m_sockets) {
            try {
                socket.shutdown();
            } catch (const Poco::Exception&) {
            }
        }
    }
    try {
        // Wakes the accept (a plain connection; a TLS listener accepts it all the same).
        Poco::Net::StreamSocket wake(Poco::Net::SocketAddress("127.0.0.1", m_port));
    } catch (const Poco::Exception&) {
    }
    m_acceptor.join();
    for (std::thread& thread : m_threads)
        thread.join();
}

std::string ScriptedReplyServer::url() const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

std::vector<ScriptedReplyServer::Request> ScriptedReplyServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int ScriptedReplyServer::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

void ScriptedReplyServer::setScript(Script script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script = std::move(script);
}

bool ScriptedReplyServer::lateDelivered(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_delivered.wait_for(lock, limit, [&] { return m_lateDelivered >= count; });
}

void ScriptedReplyServer::acceptLoop()
{
    for (;;) {
        Poco::Net::StreamSocket socket;
        try {
            socket = m_listener->acceptConnection();
        } catch (const Poco::Exception&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        // Connections are numbered from 1 in accept order, and each request records its number, so
        // tests can see which connection carried it.
        const int connection = ++m_connections;
        m_sockets.push_back(socket);
        m_threads.emplace_back([this, socket, connection] { serve(socket, connection); });
    }
}

void ScriptedReplyServer::serve(Poco::Net::StreamSocket socket, int connection)
{
    std::string data;
    char buffer[4096];
    try {
        // A piece goes out at once, not held until the client acknowledges the one before.
        socket.setNoDelay(true);
        for (;;) {
            // One request: its head and the body its Content-Length announces.
            std::size_t headEnd = std::string::npos;
            std::size_t want = std::string::npos;
            while (want == std::string::npos || data.size() < want) {
                // Once the blank line is found, the request length is fixed. A head ending at
                // index 40 with "Content-Length: 5" gives want = 40 + 4 + 5 = 49. The header is
                // matched exactly, including case and one space, and only inside the head.
                if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    std::size_t length = 0;
                    const std::size_t field = data.find("Content-Length: ");
                    if (field != std::string::npos && field < headEnd)
                        length = std::stoul(data.substr(field + 16));
                    want = headEnd + 4 + length;
                    continue;
                }
                const int n = socket.receiveBytes(buffer, sizeof buffer);
                if (n <= 0)
                    return;
                data.append(buffer, static_cast<std::size_t>(n));
            }
            Request request;
            request.connection = connection;
            request.text = data.substr(0, want);
            const std::size_t space = request.text.find(' ');
            const std::size_t end = request.text.find_first_of(" ?", space + 1);
            // For "GET /a/b?x=1 HTTP/1.1" the path is "/a/b", without the query.
            request.path = request.text.substr(space + 1, end - space - 1);
            // Bytes past this request stay in data and start the next one.
            data.erase(0, want);
            Script script;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
                // The script is copied under the lock and called outside it, so a setScript during
                // a reply takes effect from the next request.
                script = m_script;
            }
            const Reply reply = script(request);
            std::size_t from = 0;
            // A cut that is not past the previous one or not inside the reply is skipped. With 10
            // bytes and cuts 4, 4 and 12, the client gets 4 bytes, then after a wait the other 6.
            for (std::size_t cut : reply.cuts) {
                if (cut <= from || cut >= reply.bytes.size())
                    continue;
                sendAll(socket, reply.bytes.data() + from, cut - from);
                waitUntilTaken(socket);
                from = cut;
            }
            sendAll(socket, reply.bytes.data() + from, reply.bytes.size() - from);
            if (!reply.late.empty()) {
                // The late part goes out only after the main reply has been read, and it is
                // counted only once the client has acknowledged it.
                waitUntilTaken(socket);
                sendAll(socket, reply.late.data(), reply.late.size());
                waitUntilDelivered(socket);
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_lateDelivered;
                m_delivered.notify_all();
            }
            if (reply.close) {
                // TLS knows no half close (the library's shutdownSend does nothing there): its
                // close_notify ends the connection both ways.
                if (m_tls)
                    socket.shutdown();
                else
                    socket.shutdownSend();
                return;
            }
        }
    } catch (const Poco::Exception&) {
        // The client went away.
    }
}

void ScriptedReplyServer::waitUntilTaken(Poco::Net::StreamSocket& socket)
{
    const Poco::UInt16 serverPort = socket.address().port();
    const Poco::UInt16 clientPort = socket.peerAddress().port();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        // Both ends' counters where the kernel tells them; else every byte acknowledged (which the
        // client's delayed acknowledgement may hold back a while) and none unread in its table.
        const std::optional<bool> taken = TcpDelivery::allTaken(socket.impl()->sockfd());
        // A known answer from TcpDelivery decides. Only when it has none do the empty send queue
        // and the client's row in the kernel table decide. After five seconds the wait gives up
        // without an error.
        if (taken.value_or(false))
            return;
        int unsent = 0;
        if (!taken && ::ioctl(socket.impl()->sockfd(), SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
            unreadAtClient(clientPort, serverPort) <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void ScriptedReplyServer::waitUntilDelivered(Poco::Net::StreamSocket& socket)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        int unacknowledged = 0;
        // SIOCOUTQ counts the bytes the client has not yet acknowledged, so zero means everything
        // sent has arrived. Like waitUntilTaken, this returns quietly after five seconds.
        if (::ioctl(socket.impl()->sockfd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
