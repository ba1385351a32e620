#pragma once

#include <optional>

// What the kernel knows of a loopback TCP connection whose both ends live on this machine: whether
// the peer has read every byte written on our end. Told from both ends' counters (our bytes
// written, the peer's bytes received and still unread), so it needs no acknowledgement from the
// peer, which a delayed ACK would hold back by tens of milliseconds.
class TcpDelivery {
public:
    // For the connected socket `fd`: true when its peer has taken every byte written on it, false
    // when not yet; empty when the kernel does not tell (no socket diagnostics).
    static std::optional<bool> allTaken(int fd);
};
