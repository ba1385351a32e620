#pragma once

#include <Poco/Net/HTTPSession.h>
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
    // Each piece is one socket read and one file write: at 128 KiB (the size file copies use)
    // a write into the page cache costs a third of what a 256 KiB one does here.
    static constexpr std::size_t PIECE = 128 * 1024;
    // Takes each piece; false stops the transfer.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // Hands the `length` bytes of the body behind `stream` to `sink` and returns how many arrived
    // before the peer closed the connection or the sink refused. Raises the library's exceptions
    // (time-out, reset connection).
    static std::int64_t receive(std::istream& stream, Poco::Net::StreamSocket& socket, std::int64_t length,
                                const Sink& sink);

    // Decodes a chunked body straight from `session` (what it holds past the reply head, then its
    // socket) into `sink`, counting the data bytes in `received`. True only when the closing
    // zero-length chunk arrived: the library's own decoder takes a connection closed mid-body for
    // the end of the body, which would pass a cut download off as a whole one. Raises the
    // library's exceptions (time-out, reset connection, a chunk header that does not parse).
    static bool receiveChunked(Poco::Net::HTTPSession& session, const Sink& sink, std::int64_t& received);
};

} // namespace Ombrix
