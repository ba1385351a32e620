/*
 * Decides whether a redirect target may replace the configured server, testing from cheapest to
 * costliest: a scheme and host at all, no step down from https, the same host, then a private
 * address inside one of the networks that localNetworks() gathers from this machine's interfaces.
 */
#include "OmbrixLanRule.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/String.h>

namespace Ombrix {

bool OmbrixLanRule::mayAdopt(const Poco::URI& configured, const Poco::URI& candidate,
                             const std::vector<Network>& localNetworks, std::string& why)
{
    // Both schemes are lowercased, so "HTTPS" and "https" compare equal in every test below.
    const std::string scheme = Poco::toLower(candidate.getScheme());
    const std::string configuredScheme = Poco::toLower(configured.getScheme());
    if ((scheme != "http" && scheme != "https") || candidate.getHost().empty()) {
        why = "it names no server address";
        return false;
    }
    if (configuredScheme == "https" && scheme != "https") {
        why = "it would give up TLS";
        return false;
    }
    // The same host, ignoring case and port, is adopted here; the https check above has already
    // run, so an http configuration may still move up to https on its own host.
    if (Poco::icompare(candidate.getHost(), configured.getHost()) == 0)
        return true;
    if (scheme != configuredScheme) {
        why = "it names another host with another scheme";
        return false;
    }
    Poco::Net::IPAddress address;
    // Only an address literal can pass: a host name is never resolved here, so any name other than
    // the configured one is refused.
    if (!Poco::Net::IPAddress::tryParse(candidate.getHost(), address) || !address.isSiteLocal()) {
        why = "it names another host that is not a private address";
        return false;
    }
    for (const auto& [local, mask] : localNetworks) {
        if (local.family() != address.family() || mask.family() != address.family())
            continue;
        Poco::Net::IPAddress a = address;
        Poco::Net::IPAddress b = local;
        a.mask(mask);
        b.mask(mask);
        if (a == b)
            return true;
    }
    why = "it names a private address on none of this machine's networks";
    return false;
}

std::vector<OmbrixLanRule::Network> OmbrixLanRule::localNetworks()
{
    std::vector<Network> networks;
    try {
        for (const auto& nic : Poco::Net::NetworkInterface::list(true, true)) {
            for (const auto& entry : nic.addressList()) {
                const Poco::Net::IPAddress& address = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
                const Poco::Net::IPAddress& mask = entry.get<Poco::Net::NetworkInterface::SUBNET_MASK>();
                // Only pairs whose mask has the address's family are kept, since mayAdopt masks
                // one with the other.
                if (address.family() == mask.family())
                    networks.emplace_back(address, mask);
            }
        }
    } catch (const Poco::Exception&) {
        // No interface list: only the configured host itself is trusted.
    }
    return networks;
}

} // namespace Ombrix
