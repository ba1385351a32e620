/*
 * Checks that LocalPeerOwner finds the user id that owns the client end of a loopback TCP
 * connection. One test uses a real connection through find. The other feeds hand-built rows to
 * findIn. ownerIn gives those rows the kernel's column heading and wraps them in a stream, so each
 * case reads like the real socket table.
 */
#include "LocalPeerOwner.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

using Ombrix::Sync::LocalPeerOwner;
using Poco::Net::SocketAddress;

namespace {

// The header row of the table, placed before every set of rows so the parser meets the same first
// line as in the real listing.
const char* const kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::optional<uid_t> ownerIn(const std::string& lines, const SocketAddress& client, const SocketAddress& server)
{
    std::istringstream table(kHeading + lines);
    return LocalPeerOwner::findIn(table, client, server);
}

TEST(LocalPeerOwner, FindsTheOwnerOfTheClientsEndOfARealConnection)
{
    Poco::Net::ServerSocket listener(SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    // The accepted socket's peer is the client and its own address is the server, so the row
    // sought is the one whose local end is the client.
    const auto owner = LocalPeerOwner::find(accepted.peerAddress(), accepted.address());
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(::geteuid(), *owner);
    // The server's own end is no client: the other direction names no socket of a client.
    EXPECT_FALSE(LocalPeerOwner::find(SocketAddress("127.0.0.1", 1), accepted.address()).has_value());
}

TEST(LocalPeerOwner, ReadsTheKernelsTableForms)
{
    const SocketAddress client("127.0.0.1", 40000);   // 9C40
    const SocketAddress server("127.0.0.1", 34320);   // 8610
    // The kernel writes each 32-bit word of an address in the machine's own byte order.
    const std::string loopback = [] {
        const unsigned char bytes[4] = {127, 0, 0, 1};
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        char text[9];
        std::snprintf(text, sizeof text, "%08X", word);
        return std::string(text);
    }();
    const std::string rest = " 01 00000000:00000000 00:00000000 00000000  ";
    // Rows as the kernel lays them out, with the uid column after the retransmit count. The
    // server's row holds 1000 and the client's holds 1234.
    const std::string serverEnd = "   0: " + loopback + ":8610 " + loopback + ":9C40" + rest + "1000        0 1 1 0\n";
    const std::string clientEnd = "   1: " + loopback + ":9C40 " + loopback + ":8610" + rest + "1234        0 2 1 0\n";
    const std::string v4mapped = "0000000000000000FFFF0000" + loopback;
    const std::string mapped = "   2: " + v4mapped + ":9C40 " + v4mapped + ":8610" + rest + "4321        0 3 1 0\n";

    EXPECT_EQ(1234u, ownerIn(serverEnd + clientEnd, client, server).value_or(0));
    EXPECT_FALSE(ownerIn(serverEnd, client, server).has_value()) << "only the client's end counts";
    // A 128-bit address that ends in the loopback word must still match the IPv4 client.
    EXPECT_EQ(4321u, ownerIn(mapped, client, server).value_or(0)) << "an IPv4-mapped socket of the dual stack";
    EXPECT_FALSE(ownerIn(clientEnd, SocketAddress("127.0.0.1", 40001), server).has_value());
    EXPECT_FALSE(ownerIn(clientEnd, SocketAddress("127.0.0.2", 40000), server).has_value());
    // A line that cannot be parsed and a row with a non-hex address must both yield no owner
    // rather than an error.
    EXPECT_FALSE(ownerIn("garbage line\n   9: zz:9C40 " + loopback + ":8610 01 0:0 0:0 0 12 0\n", client, server));
    // A negative uid is not taken as an owner.
    EXPECT_FALSE(ownerIn("   1: " + loopback + ":9C40 " + loopback + ":8610 01 0:0 0:0 0 -5 0\n", client, server));
}

} // namespace
