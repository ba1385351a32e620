/*
 * Pumps a reply body into a sink in pieces. The connector's own body buffers are read through
 * takeSome, which skips the 4 KiB stream reads, and any other stream through ordinary reads.
 * complete then asks the same buffer whether the body reached the end its framing set.
 */
#include "OmbrixHttpBody.h"

#include "OmbrixReplyBody.h"

#include <algorithm>
#include <vector>

namespace Ombrix {

std::int64_t OmbrixHttpBody::receive(std::istream& stream, std::int64_t length, const Sink& sink)
{
    // The pointer is null when the stream's buffer is not one of the connector's bodies.
    auto* body = dynamic_cast<OmbrixReplyBody*>(stream.rdbuf());
    // No larger than the body: a small file does not pay for clearing a whole piece.
    const std::int64_t size = length > 0 ? std::min<std::int64_t>(length, static_cast<std::int64_t>(PIECE))
                                         : static_cast<std::int64_t>(PIECE);
    std::vector<char> buffer(static_cast<std::size_t>(size));
    std::int64_t done = 0;
    while (true) {
        std::streamsize got = 0;
        if (body) {
            got = body->takeSome(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        } else if (stream) {
            stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            got = stream.gcount();
        }
        if (got <= 0)
            break;
        done += got;
        // A piece the sink refuses still counts in the returned total.
        if (!sink(buffer.data(), static_cast<std::size_t>(got)))
            break;
    }
    return done;
}

bool OmbrixHttpBody::complete(std::istream& stream)
{
    if (const auto* body = dynamic_cast<const OmbrixReplyBody*>(stream.rdbuf()))
        return body->complete();
    return !stream.bad();
}

} // namespace Ombrix
