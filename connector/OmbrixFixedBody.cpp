/*
 * Reads a body of known length from a Source, counting the bytes it takes so that no read crosses
 * into the next reply. takeSome copies straight into the caller's buffer, while underflow refills
 * an internal buffer that keeps up to PUT_BACK earlier bytes for unget. Bytes already in the get
 * area always go out first. An early end of the connection yields 0 from takeSome but an exception
 * from underflow.
 */
#include "OmbrixFixedBody.h"

#include <Poco/Net/NetException.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Ombrix {

void OmbrixFixedBody::start(std::int64_t length)
{
    // A negative length counts as zero, so the body is empty.
    m_length = std::max<std::int64_t>(0, length);
    m_count = 0;
    setg(nullptr, nullptr, nullptr);
}

std::streamsize OmbrixFixedBody::takeSome(char* data, std::streamsize size)
{
    if (size <= 0)
        return 0;
    if (gptr() < egptr())
        return takeHeld(data, size);
    if (m_count >= m_length)
        return 0;
    const int got = m_source.readRaw(data, std::min<std::int64_t>(size, m_length - m_count));
    if (got <= 0)
        return 0;
    m_count += got;
    return got;
}

OmbrixFixedBody::int_type OmbrixFixedBody::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (m_count >= m_length)
        return traits_type::eof();
    if (m_buffer.empty())
        m_buffer.resize(BUFFER);
    // Keeps up to four already-read bytes just before the new data; for example, after a full
    // 4092-byte refill, the 4 bytes before gptr move to the front of the buffer.
    const std::size_t keep = gptr() ? std::min<std::size_t>(PUT_BACK, static_cast<std::size_t>(gptr() - eback())) : 0;
    if (keep > 0)
        std::memmove(m_buffer.data() + (PUT_BACK - keep), gptr() - keep, keep);
    const int got = m_source.readRaw(m_buffer.data() + PUT_BACK,
                                     std::min<std::int64_t>(static_cast<std::int64_t>(BUFFER - PUT_BACK), m_length - m_count));
    if (got <= 0)
        throw Poco::Net::MessageException("The connection ended " + std::to_string(m_length - m_count) +
                                          " bytes before the end of the reply");
    m_count += got;
    char* begin = m_buffer.data() + PUT_BACK;
    setg(begin - keep, begin, begin + got);
    return traits_type::to_int_type(*gptr());
}

} // namespace Ombrix
