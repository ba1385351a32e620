#pragma once

#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>

namespace Ombrix {

// Receives fixed-length HTTP bodies in large pieces. The library's HTTP streams cut every body
// into 4 KiB socket reads; a large download takes the rest straight from the socket instead,
// once whatever the stream (and the session behind it) already holds has been passed on.
class OmbrixHttpBody {
public:
    static constexpr std::size_t PIECE = 256 * 1024;
    // Takes each piece; false stops the transfer.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // Hands the `length` bytes of the body behind `stream` to `sink` and returns how many arrived
    // before the peer closed the connection or the sink refused. Raises the library's exceptions
    // (time-out, reset connection).
    static std::int64_t receive(std::istream& stream, Poco::Net::StreamSocket& socket, std::int64_t length,
                                const Sink& sink);
};

} // namespace Ombrix
