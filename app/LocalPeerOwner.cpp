/*
 * Finds the local user who owns a loopback TCP client by reading the kernel's socket tables as
 * text. find opens /proc/net/tcp and then /proc/net/tcp6, and findIn returns the uid of the first
 * line whose local endpoint is the client and whose remote endpoint is the server. parseEndpoint
 * and sameEndpoint cut IPv4-mapped addresses on both sides down to four bytes before they compare.
 */
#include "LocalPeerOwner.h"

#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Ombrix::Sync {

namespace {

// A table line longer than this is no line of the kernel's.
constexpr std::size_t kMaxLine = 4096;

// Takes one to eight hex digits of either case, four bits each: "9C40" gives 40000. More than
// eight digits would not fit in 32 bits.
bool hexValue(const std::string& text, std::uint32_t& value)
{
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return false;
    }
    return true;
}

// "0100007F:9C40" (or 32 hex digits for IPv6) as network-order address bytes and a port. The
// kernel prints each 32-bit word of the address in the machine's own byte order.
bool parseEndpoint(const std::string& text, std::vector<unsigned char>& bytes, std::uint16_t& port)
{
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string address = text.substr(0, colon);
    if (address.size() != 8 && address.size() != 32)
        return false;
    bytes.clear();
    // Each eight-digit word is parsed and its bytes are copied in memory order, which undoes the
    // kernel's native-order printing: on a little-endian machine "0100007F" becomes 7F 00 00 01,
    // that is 127.0.0.1.
    for (std::size_t at = 0; at < address.size(); at += 8) {
        std::uint32_t word = 0;
        if (!hexValue(address.substr(at, 8), word))
            return false;
        unsigned char raw[4];
        std::memcpy(raw, &word, sizeof raw);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    std::uint32_t portValue = 0;
    if (!hexValue(text.substr(colon + 1), portValue) || portValue > 0xFFFF)
        return false;
    port = static_cast<std::uint16_t>(portValue);
    if (bytes.size() == 16) {
        // An IPv4-mapped address is the IPv4 connection it stands for.
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(bytes.data(), mapped, sizeof mapped) == 0)
            bytes.erase(bytes.begin(), bytes.begin() + 12);
    }
    return true;
}

bool sameEndpoint(const std::vector<unsigned char>& bytes, std::uint16_t port, const Poco::Net::SocketAddress& address)
{
    if (port != address.port())
        return false;
    Poco::Net::IPAddress host = address.host();
    // A mapped Poco address still has 16 bytes, and its text ends in the dotted IPv4 form. That
    // form rebuilds the 4-byte address that a mapped table entry was cut to.
    if (host.family() == Poco::Net::IPAddress::IPv6 && host.isIPv4Mapped()) {
        const std::string text = host.toString();
        host = Poco::Net::IPAddress(text.substr(text.rfind(':') + 1));
    }
    return host.length() == bytes.size() && std::memcmp(host.addr(), bytes.data(), bytes.size()) == 0;
}

} // namespace

std::optional<uid_t> LocalPeerOwner::findIn(std::istream& table, const Poco::Net::SocketAddress& client,
                                            const Poco::Net::SocketAddress& server)
{
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        // Lines that are too long, have fewer than eight fields or have endpoints that do not
        // parse are skipped, not treated as failures.
        if (line.size() > kMaxLine)
            continue;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        std::vector<unsigned char> bytes;
        std::uint16_t port = 0;
        // The client's socket is the row seen from its side. The server's accepted socket has the
        // endpoints swapped, so it fails this test.
        if (!parseEndpoint(local, bytes, port) || !sameEndpoint(bytes, port, client))
            continue;
        if (!parseEndpoint(remote, bytes, port) || !sameEndpoint(bytes, port, server))
            continue;
        // Allowing at most ten digits keeps stoull from overflowing; a value beyond the range of
        // uid_t is passed over as well.
        if (uid.empty() || uid.find_first_not_of("0123456789") != std::string::npos || uid.size() > 10)
            continue;
        const unsigned long long value = std::stoull(uid);
        if (value > static_cast<unsigned long long>(static_cast<uid_t>(-1)))
            continue;
        return static_cast<uid_t>(value);
    }
    return std::nullopt;
}

std::optional<uid_t> LocalPeerOwner::find(const Poco::Net::SocketAddress& client,
                                          const Poco::Net::SocketAddress& server)
{
    // A table that cannot be opened is skipped; a connection listed in neither table gives
    // nothing.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        if (!table)
            continue;
        if (auto owner = findIn(table, client, server))
            return owner;
    }
    return std::nullopt;
}

} // namespace Ombrix::Sync
