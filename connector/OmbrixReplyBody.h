#pragma once

#include <algorithm>
#include <ios>
#include <streambuf>

namespace Ombrix {

// A reply body read from its session as the reply's head frames it: what the session holds comes
// first, then its connection, and nothing past the body's end is ever taken, so whatever follows
// stays where the session's check for unread bytes sees it. A connection that ends inside the
// body, or a framing that does not parse, fails the stream's read (its bad bit) instead of
// passing for the body's end.
class OmbrixReplyBody : public std::streambuf {
public:
    // Where the bytes come from: the session, which serves what it already holds first.
    class Source {
    public:
        virtual ~Source() = default;
        // At most `size` bytes; 0 when the connection ended. Raises what the connection raises.
        virtual int readRaw(char* data, std::streamsize size) = 0;
        // One byte (0 to 255), or -1 when the connection ended; a small read fills the session's
        // buffer rather than asking the connection for each byte.
        virtual int readByte() = 0;
    };

    // Up to `size` bytes of the body into `data`, as many as one read brings (what the stream
    // holds, else one read of the session straight into `data`): a large download is not copied
    // through the stream's small buffer. 0 at the body's end, or when the connection ended
    // before it (complete() tells which). Raises what the connection raises and framing that
    // does not parse.
    virtual std::streamsize takeSome(char* data, std::streamsize size) = 0;

    // True once every byte of the body up to its framed end was handed out.
    virtual bool complete() const = 0;

protected:
    // What the stream's buffer holds, up to `size` bytes, into `data`.
    std::streamsize takeHeld(char* data, std::streamsize size)
    {
        const std::streamsize n = std::min<std::streamsize>(size, egptr() - gptr());
        if (n > 0) {
            std::copy(gptr(), gptr() + n, data);
            gbump(static_cast<int>(n));
        }
        return n;
    }
};

} // namespace Ombrix
