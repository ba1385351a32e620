/*
 * Tracks the endpoint's open connections so they can be cut off from outside their worker threads.
 * add keeps a duplicate of each socket's descriptor with a deadline for its request header. A
 * watcher thread shuts down any socket whose deadline passes, and headerComplete clears the
 * deadline of the calling thread's connection. closeWaiting or closeAll shut sockets at shutdown
 * and refuse new ones.
 */
#include "EndpointConnections.h"

#include <Poco/Logger.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {

// The connection the current worker thread serves, set by Scope so that headerComplete needs no
// argument; id 0 means none.
struct Current {
    EndpointConnections* connections = nullptr;
    std::uint64_t id = 0;
};
thread_local Current tCurrent;

} // namespace

EndpointConnections::EndpointConnections(std::chrono::milliseconds headerDeadline)
    : headerDeadline_(headerDeadline), watcher_([this] { watch(); })
{
}

EndpointConnections::~EndpointConnections()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Stops the watcher before the descriptors it uses are closed.
    watcher_.join();
    for (auto& [id, entry] : entries_)
        ::close(entry.fd);
}

EndpointConnections::Scope::Scope(EndpointConnections& connections, const Poco::Net::StreamSocket& socket)
    : connections_(connections), id_(connections.add(socket))
{
    // Id 0 means add refused the socket, so the thread gets no current connection.
    if (id_ != 0)
        tCurrent = Current{&connections_, id_};
}

EndpointConnections::Scope::~Scope()
{
    if (id_ == 0)
        return;
    tCurrent = Current{};
    connections_.remove(id_);
}

void EndpointConnections::headerComplete()
{
    if (tCurrent.connections)
        tCurrent.connections->clearDeadline(tCurrent.id);
}

std::uint64_t EndpointConnections::add(const Poco::Net::StreamSocket& socket)
{
    std::string peer;
    try {
        peer = socket.peerAddress().toString();
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
        return 0;
    // A duplicate the registry owns: shutting it down ends the worker's reads, and closing it
    // leaves the worker's own descriptor alone.
    const int fd = ::fcntl(socket.impl()->sockfd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const std::uint64_t id = nextId_++;
    // Example: with a 5000 ms deadline, a socket added at time t is cut off at t + 5 s unless
    // headerComplete runs first.
    entries_[id] = Entry{fd, peer, std::chrono::steady_clock::now() + headerDeadline_};
    // Wakes the watcher, which may be waiting for a later deadline or for none.
    changed_.notify_all();
    return id;
}

void EndpointConnections::remove(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    ::close(it->second.fd);
    entries_.erase(it);
}

void EndpointConnections::clearDeadline(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end())
        it->second.deadline.reset();
}

void EndpointConnections::closeWaiting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (auto& [id, entry] : entries_) {
        if (entry.deadline) {
            // Shut, not closed: the worker's own descriptor stays valid until it lets go.
            ::shutdown(entry.fd, SHUT_RDWR);
            // Cleared so that the watcher does not shut or report this connection again.
            entry.deadline.reset();
        }
    }
}

void EndpointConnections::closeAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (auto& [id, entry] : entries_) {
        ::shutdown(entry.fd, SHUT_RDWR);
        entry.deadline.reset();
    }
}

std::size_t EndpointConnections::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void EndpointConnections::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> next;
        for (auto& [id, entry] : entries_) {
            if (!entry.deadline)
                continue;
            if (*entry.deadline <= now) {
                ::shutdown(entry.fd, SHUT_RDWR);
                // Cleared so that each connection is cut off and logged only once.
                entry.deadline.reset();
                Poco::Logger::get("Sync").warning("Local endpoint: cut off " + entry.peer +
                                                  ", which sent no complete request within " +
                                                  std::to_string(headerDeadline_.count()) + " ms");
            } else if (!next || *entry.deadline < *next) {
                next = entry.deadline;
            }
        }
        // Sleeps until the earliest remaining deadline; with none left, it sleeps until add or the
        // destructor notifies.
        if (next)
            changed_.wait_until(lock, *next);
        else
            changed_.wait(lock);
    }
}

} // namespace Ombrix::Sync
