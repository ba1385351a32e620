#pragma once

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/SocketAddress.h>

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace Ombrix::Sync {

// Who may drive the local endpoint: the server's own web page through the user's browser, and
// local programs of the same user; nobody else.
// - The Host must name the endpoint itself ("127.0.0.1:<port>" or "localhost:<port>"), so that a
//   foreign site cannot reach it by rebinding its own name to the loopback address.
// - A request that carries an Origin, or else a Referer, must come from the configured server's
//   origin: another web page must not lock files, make share links or read the sync folder path.
//   A request that a browser marks as made by a web page (Sec-Fetch-Site other than "none") must
//   carry one of them.
// - The connection must belong to a process of the user the client runs as.
class EndpointCallerCheck {
public:
    // The owner of the client's end of a connection; nothing when it cannot be found.
    using PeerOwnerLookup = std::function<std::optional<uid_t>(const Poco::Net::SocketAddress& client,
                                                               const Poco::Net::SocketAddress& server)>;

    // Null lookup: the kernel's TCP socket tables (LocalPeerOwner).
    explicit EndpointCallerCheck(PeerOwnerLookup lookup = PeerOwnerLookup(), uid_t user = ::geteuid());

    // Empty when the request may be served, otherwise why it is refused (for the log).
    std::string refusal(const Poco::Net::HTTPServerRequest& request, Poco::UInt16 port,
                        const std::string& serverUrl) const;

    // Empty when the client's end of a connection belongs to the user the client runs as,
    // otherwise why it does not (for the log). Needs nothing of the request: it is asked as soon
    // as a connection is accepted, before anything is read.
    std::string foreignOwner(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server) const;

    // "scheme://host:port" of an address in lower case and with its port always written; empty
    // when the text is no absolute http or https address.
    static std::string originOf(const std::string& url);

private:
    PeerOwnerLookup lookup_;
    uid_t user_;
};

} // namespace Ombrix::Sync
