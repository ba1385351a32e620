#pragma once

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Ombrix::Sync {

// The connections of the local endpoint that a worker thread holds. A caller must send its whole
// request header within a deadline counted from the moment a worker takes the connection up;
// one that has not by then is cut off, whatever pace it keeps, so slow callers hold no worker for
// long. The endpoint's shutdown cuts off every connection still waiting for its header at once,
// and what is left after its wait for the requests being handled.
//
// A thread of its own watches the deadlines; it stops and is joined when the object goes.
class EndpointConnections {
public:
    explicit EndpointConnections(std::chrono::milliseconds headerDeadline);
    ~EndpointConnections();
    EndpointConnections(const EndpointConnections&) = delete;
    EndpointConnections& operator=(const EndpointConnections&) = delete;

    // Holds one connection in the registry while the worker thread that made it serves it.
    class Scope {
    public:
        Scope(EndpointConnections& connections, const Poco::Net::StreamSocket& socket);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // False when the registry is closing: the connection is to be dropped unread.
        bool admitted() const { return id_ != 0; }

    private:
        EndpointConnections& connections_;
        std::uint64_t id_ = 0;
    };

    // The connection of the calling worker thread has its whole request header: its deadline
    // no longer applies. Nothing without such a connection.
    static void headerComplete();

    // Cuts off the connections still waiting for their header and admits no new one.
    void closeWaiting();
    // Cuts off every connection still held.
    void closeAll();
    std::size_t size() const;

private:
    struct Entry {
        int fd = -1;   // a duplicate of the connection's descriptor, to shut it from outside
        std::string peer;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };

    std::uint64_t add(const Poco::Net::StreamSocket& socket);
    void remove(std::uint64_t id);
    void clearDeadline(std::uint64_t id);
    void watch();

    const std::chrono::milliseconds headerDeadline_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t nextId_ = 1;
    bool closing_ = false;
    bool stop_ = false;
    std::thread watcher_;
};

} // namespace Ombrix::Sync
