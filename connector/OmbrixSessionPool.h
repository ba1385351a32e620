#pragma once

#include <Poco/Net/HTTPClientSession.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ombrix {

// The idle keep-alive connections of one connector, so that a run of small requests does not pay
// a TCP (and TLS) set-up each. A session comes back only after a reply read to its end; it is
// handed out again only to a request for the same key (server origin, proxy and TLS set-up) and
// only while it has been idle less than its limit. Whether the server sent anything on it
// meanwhile (a closed or closing connection reads as ready) the connector's sessions tell
// themselves as their next request starts, and take a new connection then; any other session is
// looked at here. The pool holds a few at most; the oldest goes when it is full.
class OmbrixSessionPool {
public:
    using Session = std::unique_ptr<Poco::Net::HTTPClientSession>;
    using Clock = std::chrono::steady_clock;

    explicit OmbrixSessionPool(std::size_t capacity = 2,
                               std::chrono::milliseconds idleLimit = std::chrono::milliseconds(4000));
    ~OmbrixSessionPool();
    OmbrixSessionPool(const OmbrixSessionPool&) = delete;
    OmbrixSessionPool& operator=(const OmbrixSessionPool&) = delete;

    // An idle session for `key`, or null. Sessions found stale on the way are closed.
    Session take(const std::string& key);
    // Keeps `session` for `key` for at most `idleLimit` (and never longer than the pool's own
    // limit); a limit of zero closes it at once.
    void keep(const std::string& key, Session session, std::chrono::milliseconds idleLimit);
    // Closes every idle session (a logout, another account or server, the connector's end).
    void clear();
    std::size_t idleCount() const;
    std::chrono::milliseconds idleLimit() const { return m_idleLimit; }

    // The limit a reply's "Keep-Alive: timeout=N" leaves, a second under the server's own so that
    // its close never crosses our next request (zero: do not keep it); the pool's limit when it
    // names none.
    std::chrono::milliseconds limitFor(const std::string& keepAliveHeader) const;

private:
    struct Idle {
        std::string key;
        Session session;
        Clock::time_point until;
    };
    static bool stillQuiet(Poco::Net::HTTPClientSession& session);

    std::size_t m_capacity;
    std::chrono::milliseconds m_idleLimit;
    mutable std::mutex m_mutex;
    std::vector<Idle> m_idle;
};

} // namespace Ombrix
