/*
 * Serves small reads from a 16 KiB buffer filled by one read of the connection; m_begin and m_end
 * bound the bytes not yet taken, which receiveBytes, fill(), unread() and consume() share and
 * close() drops.
 */
#include "OmbrixReadAheadSocket.h"

#include <algorithm>
#include <cstring>

#include <sys/socket.h>

namespace Ombrix {

int OmbrixReadAheadSocket::receiveBytes(void* buffer, int length, int flags)
{
    // A zero or negative length goes to the base untouched.
    if (length <= 0)
        return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
    if (m_begin < m_end) {
        const std::size_t n = std::min(static_cast<std::size_t>(length), m_end - m_begin);
        std::memcpy(buffer, m_ahead.data() + m_begin, n);
        // A MSG_PEEK leaves the copied bytes in place for the next read.
        if ((flags & MSG_PEEK) == 0)
            m_begin += n;
        return static_cast<int>(n);
    }
    // With nothing held, a read with flags or of AHEAD bytes or more goes straight into the
    // caller's buffer, with no copy.
    if (flags != 0 || length >= AHEAD)
        return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
    if (m_ahead.empty())
        m_ahead.resize(AHEAD);
    // For example, a 4096-byte read that gets 10000 bytes hands back 4096 and keeps bytes 4096 to
    // 10000 for the next reads.
    const int got = Poco::Net::StreamSocketImpl::receiveBytes(m_ahead.data(), AHEAD, 0);
    if (got <= 0)
        return got;
    const std::size_t n = std::min(static_cast<std::size_t>(length), static_cast<std::size_t>(got));
    std::memcpy(buffer, m_ahead.data(), n);
    m_begin = n;
    m_end = static_cast<std::size_t>(got);
    return static_cast<int>(n);
}

std::size_t OmbrixReadAheadSocket::fill()
{
    if (m_begin < m_end)
        return m_end - m_begin;
    if (m_ahead.empty())
        m_ahead.resize(AHEAD);
    m_begin = m_end = 0;
    const int got = Poco::Net::StreamSocketImpl::receiveBytes(m_ahead.data(), AHEAD, 0);
    if (got <= 0)
        return 0;
    m_end = static_cast<std::size_t>(got);
    return m_end;
}

int OmbrixReadAheadSocket::available()
{
    // Held bytes count as available beside what the socket itself reports.
    return static_cast<int>(m_end - m_begin) + Poco::Net::StreamSocketImpl::available();
}

void OmbrixReadAheadSocket::close()
{
    // What was read ahead belongs to the connection that ends here.
    m_begin = m_end = 0;
    Poco::Net::StreamSocketImpl::close();
}

} // namespace Ombrix
