#pragma once

#include <Poco/Net/HTTPSession.h>
#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <type_traits>
#include <utility>

namespace Ombrix {

// Receives fixed-length HTTP bodies in large pieces. The library's HTTP streams cut every body
// into 4 KiB socket reads; a large download takes the rest straight from the socket instead,
// once whatever the stream (and the session behind it) already holds has been passed on.
class OmbrixHttpBody {
public:
    // Each piece is one socket read and one file write: at 128 KiB (the size file copies use)
    // a write into the page cache costs a third of what a 256 KiB one does here.
    static constexpr std::size_t PIECE = 128 * 1024;
    // Takes each piece; false stops the transfer. It refers to the caller's callable (no copy, no
    // allocation), which must outlive the call it is passed to.
    class Sink {
    public:
        template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Sink>>>
        Sink(F&& take) // NOLINT(google-explicit-constructor): passed as a plain callable
            : m_take(const_cast<void*>(static_cast<const void*>(&take))),
              m_call([](void* object, const char* data, std::size_t size) {
                  return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(object))(data, size));
              })
        {
        }
        bool operator()(const char* data, std::size_t size) const { return m_call(m_take, data, size); }

    private:
        void* m_take;
        bool (*m_call)(void*, const char*, std::size_t);
    };

    // Hands the `length` bytes of the body behind `stream` (the reply of `session`) to `sink` and
    // returns how many arrived before the peer closed the connection or the sink refused. Raises
    // the library's exceptions (time-out, reset connection).
    static std::int64_t receive(std::istream& stream, Poco::Net::HTTPSession& session, std::int64_t length,
                                const Sink& sink);

    // Decodes a chunked body straight from `session` (what it holds past the reply head, then its
    // socket) into `sink`, counting the data bytes in `received`. True only when the closing
    // zero-length chunk arrived: the library's own decoder takes a connection closed mid-body for
    // the end of the body, which would pass a cut download off as a whole one. Raises the
    // library's exceptions (time-out, reset connection, a chunk header that does not parse).
    static bool receiveChunked(Poco::Net::HTTPSession& session, const Sink& sink, std::int64_t& received);
};

} // namespace Ombrix
