#pragma once

#include <Poco/Net/SocketAddress.h>

#include <sys/types.h>

#include <istream>
#include <optional>

namespace Ombrix::Sync {

// Which local user owns the other end of a loopback TCP connection. The kernel lists every TCP
// socket with its owner in /proc/net/tcp (and /proc/net/tcp6, where an IPv4 connection of a
// dual-stack socket appears in its IPv4-mapped form); the client's socket is the one whose
// local address is the connection's client address and whose remote address is ours.
class LocalPeerOwner {
public:
    // The owner of the client's socket; nothing when no table lists it (or none can be read).
    static std::optional<uid_t> find(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server);
    // The same from the text of one such table.
    static std::optional<uid_t> findIn(std::istream& table, const Poco::Net::SocketAddress& client,
                                       const Poco::Net::SocketAddress& server);
};

} // namespace Ombrix::Sync
