#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <type_traits>
#include <utility>

namespace Ombrix {

// Receives HTTP bodies in large pieces. The library's HTTP streams cut every body into 4 KiB
// reads; a large download is read straight into its piece instead, in the order the connection
// sent it: what the stream holds, then what the session holds, then the socket.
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

    // Hands the body behind `stream` (a reply stream of the connector's sessions, or any other
    // stream) to `sink`, in pieces of up to PIECE bytes as they arrive, and returns how many bytes
    // it passed on before the body ended, the connection ended or the sink refused. `length`,
    // when known, only sizes the buffer. Raises what the connection raises and a body framing
    // that does not parse.
    static std::int64_t receive(std::istream& stream, std::int64_t length, const Sink& sink);

    // True when the body behind `stream` arrived to the end its reply's head frames (a stream
    // the sessions did not make: when it did not fail).
    static bool complete(std::istream& stream);
};

} // namespace Ombrix
