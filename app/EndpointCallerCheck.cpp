/*
 * Decides whether a request to the local endpoint is served. refusal checks the Host, then the
 * Origin or Referer against the server's origin, then the owner of the connection, and returns the
 * first reason found. foreignOwner alone is used when a connection is accepted.
 */
#include "EndpointCallerCheck.h"

#include "LocalPeerOwner.h"

#include <Poco/String.h>
#include <Poco/URI.h>

#include <unistd.h>

namespace Ombrix::Sync {

// Without a lookup, the owner comes from LocalPeerOwner::find.
EndpointCallerCheck::EndpointCallerCheck(PeerOwnerLookup lookup, uid_t user)
    : lookup_(lookup ? std::move(lookup) : PeerOwnerLookup(&LocalPeerOwner::find)), user_(user)
{
}

std::string EndpointCallerCheck::originOf(const std::string& url)
{
    try {
        const Poco::URI uri(url);
        const std::string scheme = Poco::toLower(uri.getScheme());
        if ((scheme != "http" && scheme != "https") || uri.getHost().empty())
            return std::string();
        return scheme + "://" + Poco::toLower(uri.getHost()) + ":" + std::to_string(uri.getPort());
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

std::string EndpointCallerCheck::refusal(const Poco::Net::HTTPServerRequest& request, Poco::UInt16 port,
                                         const std::string& serverUrl) const
{
    const std::string portText = std::to_string(port);
    const std::string host = Poco::toLower(request.get("Host", ""));
    if (host != "127.0.0.1:" + portText && host != "localhost:" + portText)
        return "foreign Host \"" + request.get("Host", "") + "\"";

    const char* originHeader = request.has("Origin") ? "Origin" : (request.has("Referer") ? "Referer" : nullptr);
    if (originHeader) {
        const std::string origin = originOf(request.get(originHeader));
        const std::string allowed = originOf(serverUrl);
        // An unparsable header, or a server address that is not http or https, refuses the
        // request. originOf drops a Referer's path and query before the comparison.
        if (origin.empty() || allowed.empty() || origin != allowed)
            return std::string("foreign ") + originHeader + " \"" + request.get(originHeader) + "\"";
    } else {
        // A browser says when a web page made the request; a page that hides where it comes from
        // (no Origin, no Referer) cannot be told from a foreign one. "none": the user's own address.
        const std::string site = Poco::toLower(request.get("Sec-Fetch-Site", ""));
        if (!site.empty() && site != "none")
            return "a web page's request (Sec-Fetch-Site \"" + site + "\") without Origin or Referer";
    }

    return foreignOwner(request.clientAddress(), request.serverAddress());
}

std::string EndpointCallerCheck::foreignOwner(const Poco::Net::SocketAddress& client,
                                              const Poco::Net::SocketAddress& server) const
{
    const std::optional<uid_t> owner = lookup_(client, server);
    if (!owner)
        return "no owner found for the connection from " + client.toString();
    if (*owner != user_)
        return "connection from " + client.toString() + " of another user (" + std::to_string(*owner) + ")";
    return std::string();
}

} // namespace Ombrix::Sync
