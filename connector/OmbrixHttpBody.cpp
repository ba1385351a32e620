#include "OmbrixHttpBody.h"

#include "OmbrixReadAheadSocket.h"

#include <Poco/Buffer.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberParser.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Ombrix {

namespace {

// What a session holds past a reply head; the library keeps the count to its own streams.
class SessionBuffer : public Poco::Net::HTTPSession {
public:
    static int heldBy(const Poco::Net::HTTPSession& session) { return (session.*&SessionBuffer::buffered)(); }
};

} // namespace

std::int64_t OmbrixHttpBody::receive(std::istream& stream, Poco::Net::HTTPSession& session, std::int64_t length,
                                     const Sink& sink)
{
    if (length <= 0)
        return 0;
    Poco::Net::StreamSocket& socket = session.socket();
    auto* ahead = dynamic_cast<OmbrixReadAheadSocket*>(socket.impl());
    std::int64_t done = 0;
    // A body read along with its head, when neither the stream nor the session took any of it,
    // still waits in the read-ahead socket: it goes on from there, a small body in one piece.
    if (ahead && ahead->holdsUnread() && stream.rdbuf()->in_avail() <= 0 && SessionBuffer::heldBy(session) == 0) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(
            {static_cast<std::int64_t>(ahead->fill()), length, static_cast<std::int64_t>(PIECE)}));
        done = static_cast<std::int64_t>(take);
        const bool more = sink(ahead->unread(), take);
        ahead->consume(take);
        if (!more || done == length)
            return done;
    }
    // No larger than the body: a small file does not pay for clearing a whole piece.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(PIECE))));
    // The stream's first refill takes what the session read along with the reply head (or, when
    // that was nothing, one read from the socket); after passing that on, the rest of the body is
    // on the socket alone.
    if (done == 0) {
        if (stream.peek() == std::char_traits<char>::eof())
            return 0;
        const std::streamsize held = stream.rdbuf()->in_avail();
        if (held > 0) {
            const auto take = static_cast<std::streamsize>(
                std::min<std::int64_t>({held, length, static_cast<std::int64_t>(buffer.size())}));
            stream.read(buffer.data(), take);
            done = stream.gcount();
            // What the connection read ahead along with the head joins it: a small body is then
            // one write to the file, without waiting for anything more from the connection.
            if (done > 0 && ahead && ahead->holdsUnread() && done < length &&
                done < static_cast<std::int64_t>(buffer.size())) {
                const auto want = static_cast<int>(
                    std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())) - done);
                const int got = socket.receiveBytes(buffer.data() + done, want);
                if (got > 0)
                    done += got;
            }
            if (done > 0 && !sink(buffer.data(), static_cast<std::size_t>(done)))
                return done;
        }
    }
    while (done < length) {
        const auto want = static_cast<int>(std::min<std::int64_t>(length - done, PIECE));
        const int got = socket.receiveBytes(buffer.data(), want);
        if (got <= 0)
            break;
        done += got;
        if (!sink(buffer.data(), static_cast<std::size_t>(got)))
            break;
    }
    return done;
}

namespace {

// The raw bytes of a reply body: first those the session read along with the head, then the socket.
class RawBody {
public:
    explicit RawBody(Poco::Net::HTTPSession& session) : m_held(0), m_socket(session.socket())
    {
        session.drainBuffer(m_held);
    }

    // At most `size` bytes into `data`; 0 at the end of the connection.
    std::size_t read(char* data, std::size_t size)
    {
        if (m_pos < m_held.size()) {
            const std::size_t n = std::min(size, m_held.size() - m_pos);
            std::copy(m_held.begin() + m_pos, m_held.begin() + m_pos + n, data);
            m_pos += n;
            return n;
        }
        const int got = m_socket.receiveBytes(data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    // One line without its CR LF; false when the connection ends first.
    bool line(std::string& text)
    {
        text.clear();
        char c = 0;
        while (read(&c, 1) == 1) {
            if (c == '\n') {
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                return true;
            }
            if (text.size() >= 4096)
                throw Poco::Net::MessageException("chunk header line too long");
            text += c;
        }
        return false;
    }

private:
    Poco::Buffer<char> m_held;
    std::size_t m_pos = 0;
    Poco::Net::StreamSocket& m_socket;
};

} // namespace

bool OmbrixHttpBody::receiveChunked(Poco::Net::HTTPSession& session, const Sink& sink, std::int64_t& received)
{
    received = 0;
    RawBody raw(session);
    std::vector<char> buffer(PIECE);
    std::string header;
    while (true) {
        if (!raw.line(header))
            return false;
        const std::string size = header.substr(0, header.find_first_of("; \t"));
        Poco::UInt64 left = 0;
        if (size.empty() || size.size() > 16 || !Poco::NumberParser::tryParseHex64(size, left))
            throw Poco::Net::MessageException("invalid chunk header: " + header.substr(0, 64));
        if (left == 0) {
            // The body is whole; the trailer section, when the peer sends one, is of no interest.
            return true;
        }
        while (left > 0) {
            const std::size_t got = raw.read(buffer.data(), static_cast<std::size_t>(std::min<Poco::UInt64>(left, PIECE)));
            if (got == 0)
                return false;
            received += static_cast<std::int64_t>(got);
            left -= got;
            if (!sink(buffer.data(), got))
                return false;
        }
        if (!raw.line(header))
            return false;
        if (!header.empty())
            throw Poco::Net::MessageException("chunk data longer than its header says");
    }
}

} // namespace Ombrix
