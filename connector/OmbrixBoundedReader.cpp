/*
 * A stream buffer that pulls a reply body from another stream in 16 KiB pieces and reports end of
 * file once the byte limit is passed, the call guard trips or the stop callback returns true.
 * underflow refills the get area from the source, counts every byte it takes and, once it has
 * ended, keeps returning end of file. readText drains such a reader into a string and passes on
 * whether the cap was exceeded.
 */
#include "OmbrixBoundedReader.h"

#include "OmbrixCallGuard.h"

#include <algorithm>

namespace Ombrix {

namespace {
// Size of each read from the source, and of the buffer readText copies through.
constexpr std::size_t PIECE = 16 * 1024;
}

OmbrixBoundedReader::OmbrixBoundedReader(std::istream& source, std::int64_t limit, OmbrixCallGuard* guard,
                                         std::function<bool()> stop)
    : m_source(source), m_limit(limit), m_guard(guard), m_stop(std::move(stop)), m_buffer(PIECE)
{
    // The get area starts empty, so the first read calls underflow.
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
}

OmbrixBoundedReader::int_type OmbrixBoundedReader::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // The guard and the stop callback are checked only between pieces, so a piece already buffered
    // is still handed out after either fires.
    if (m_ended || (m_guard && m_guard->tripped()) || (m_stop && m_stop())) {
        m_ended = true;
        return traits_type::eof();
    }
    // One byte more than allowed tells a body of exactly the limit from a longer one.
    const std::int64_t room = m_limit - m_total + 1;
    // For example, with a limit of 20,000 bytes and 16,384 already read, room is 3,617, so at most
    // 3,617 bytes are asked for.
    const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(room, static_cast<std::int64_t>(PIECE)));
    if (want <= 0 || !m_source) {
        m_ended = true;
        return traits_type::eof();
    }
    m_source.read(m_buffer.data(), want);
    const std::streamsize got = m_source.gcount();
    if (got <= 0) {
        m_ended = true;
        return traits_type::eof();
    }
    m_total += got;
    std::streamsize usable = got;
    // Going on with that example: if all 3,617 arrive, the total is 20,001, one byte is dropped,
    // the total is pinned at 20,000 and the cap is flagged.
    if (m_total > m_limit) {
        m_capExceeded = true;
        m_ended = true;
        usable -= static_cast<std::streamsize>(m_total - m_limit);
        m_total = m_limit;
        // A body that already ended exactly on the limit reads just the extra byte here, so
        // nothing is usable and end of file comes at once.
        if (usable <= 0)
            return traits_type::eof();
    }
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + usable);
    return traits_type::to_int_type(*gptr());
}

std::string OmbrixBoundedReader::readText(std::istream& source, std::int64_t limit, OmbrixCallGuard* guard,
                                          bool& capExceeded)
{
    OmbrixBoundedReader reader(source, limit, guard);
    std::istream in(&reader);
    std::string text;
    std::vector<char> buffer(PIECE);
    // The loop stops once the stream fails, which happens on the first short read at end of file,
    // so at most one more read follows the data.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    capExceeded = reader.capExceeded();
    return text;
}

} // namespace Ombrix
