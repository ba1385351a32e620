#include "OmbrixHttpBody.h"

#include <algorithm>
#include <vector>

namespace Ombrix {

std::int64_t OmbrixHttpBody::receive(std::istream& stream, Poco::Net::StreamSocket& socket, std::int64_t length,
                                     const Sink& sink)
{
    if (length <= 0)
        return 0;
    std::vector<char> buffer(PIECE);
    // The stream's first refill takes what the session read along with the reply head (or, when
    // that was nothing, one read from the socket); after passing that on, the rest of the body is
    // on the socket alone.
    std::int64_t done = 0;
    if (stream.peek() != std::char_traits<char>::eof()) {
        const std::streamsize held = stream.rdbuf()->in_avail();
        if (held > 0) {
            const auto take = static_cast<std::streamsize>(std::min<std::int64_t>(held, length));
            stream.read(buffer.data(), take);
            done = stream.gcount();
            if (done > 0 && !sink(buffer.data(), static_cast<std::size_t>(done)))
                return done;
        }
    } else {
        return 0;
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

} // namespace Ombrix
