/*
 * Answers whether the peer of a loopback IPv4 TCP socket has read everything written on it, by
 * comparing counters from both ends. Our end's TCP_INFO and send-queue ioctls give the bytes
 * written in all. A sock_diag netlink query for the peer's socket, found by the reversed address
 * pair, gives what it has received and what it still holds unread. Whenever a counter cannot be
 * had, the answer is empty, so "not yet" stays apart from "cannot tell".
 */
#include "TcpDelivery.h"

// Kernel headers only: the C library's netinet/tcp.h has an older, shorter tcp_info.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/tcp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The peer of `fd` as the kernel's socket diagnostics see it: bytes received in all and bytes
// received but not read yet.
struct PeerCounts {
    std::uint64_t received = 0;
    std::uint32_t unread = 0;
};

// Sends one non-dump SOCK_DIAG_BY_FAMILY request for exactly one four-tuple and reads only the
// first message of the reply. A failed call, a reply of another type or an INFO attribute that is
// too short leaves the result empty.
std::optional<PeerCounts> peerCounts(const sockaddr_in& peer, const sockaddr_in& own)
{
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Any TCP state matches, and the INET_DIAG_INFO bit asks the kernel to append that socket's
    // tcp_info as an attribute.
    message.request.idiag_states = ~0u;
    message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    // The peer's socket: its own address first.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = own.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = own.sin_addr.s_addr;
    // With no cookie known, the kernel finds the socket by addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<PeerCounts> counts;
    alignas(nlmsghdr) char reply[8192];
    if (::send(diag, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        const ssize_t got = ::recv(diag, reply, sizeof reply, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        if (got > 0 && NLMSG_OK(header, static_cast<unsigned>(got)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *found));
            for (const rtattr* attribute = reinterpret_cast<const rtattr*>(found + 1); RTA_OK(attribute, left);
                 attribute = RTA_NEXT(attribute, left)) {
                if (attribute->rta_type != INET_DIAG_INFO)
                    continue;
                tcp_info info{};
                std::memcpy(&info, RTA_DATA(attribute), std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof info));
                // A kernel with a shorter tcp_info sends a payload that ends before
                // tcpi_bytes_received. The memcpy above is capped to that payload, and such a
                // reply gives no counts rather than a false zero.
                if (RTA_PAYLOAD(attribute) >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
                    counts = PeerCounts{info.tcpi_bytes_received, found->idiag_rqueue};
            }
        }
    }
    ::close(diag);
    return counts;
}

} // namespace

std::optional<bool> TcpDelivery::allTaken(int fd)
{
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t size = sizeof own;
    // Only IPv4 is handled, since the diagnostics request fills just the first word of each
    // address.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0 || own.sin_family != AF_INET)
        return std::nullopt;
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return std::nullopt;
    // Our end first: what was written on it in all (acknowledged, and still in its queue), all of it
    // handed to the connection.
    tcp_info info{};
    socklen_t infoSize = sizeof info;
    int queued = 0;
    int unsent = 0;
    // The kernel shrinks infoSize to what it filled, so a tcp_info that stops before
    // tcpi_bytes_acked also gives no answer.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) != 0 ||
        infoSize < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked ||
        ::ioctl(fd, SIOCOUTQ, &queued) != 0 || ::ioctl(fd, SIOCOUTQNSD, &unsent) != 0)
        return std::nullopt;
    // Bytes not yet transmitted cannot be at the peer, whatever its counters say.
    if (unsent > 0)
        return false;
    // SIOCOUTQ counts sent-but-unacknowledged plus unsent bytes, and unsent is zero here. For
    // example, 1000 acknowledged and 200 in flight make 1200, so the peer must have received at
    // least 1200 and hold nothing unread.
    const std::uint64_t written = info.tcpi_bytes_acked + static_cast<std::uint64_t>(queued);
    const std::optional<PeerCounts> counts = peerCounts(peer, own);
    if (!counts)
        return std::nullopt;
    return counts->received >= written && counts->unread == 0;
}
