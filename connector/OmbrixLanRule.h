#pragma once

#include <Poco/Net/IPAddress.h>
#include <Poco/URI.h>

#include <string>
#include <utility>
#include <vector>

namespace Ombrix {

// Whether the redirect of the server's root may become the base of every later request (the
// login with its password included). Only an address the user's own configuration vouches for:
// the configured host itself (on any port), or, with the configured scheme, a private address
// on a network this machine is on. https is never given up for http.
class OmbrixLanRule {
public:
    using Network = std::pair<Poco::Net::IPAddress, Poco::Net::IPAddress>; // address, subnet mask

    // `why` names the reason when the answer is no.
    static bool mayAdopt(const Poco::URI& configured, const Poco::URI& candidate,
                         const std::vector<Network>& localNetworks, std::string& why);
    // The networks of this machine's interfaces that are up.
    static std::vector<Network> localNetworks();
};

} // namespace Ombrix
