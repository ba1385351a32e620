#pragma once

#include <Poco/Net/StreamSocketImpl.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Ombrix {

// A plain TCP socket that reads ahead: a small read (the HTTP library reads a reply head 4 KiB at
// a time) takes whatever the connection holds, up to a few pages, and the next small reads are
// served from that. A small reply thus costs one system call instead of two or three. Large reads
// go straight to the connection once nothing read ahead is left.
class OmbrixReadAheadSocket : public Poco::Net::StreamSocketImpl {
public:
    static constexpr int AHEAD = 16 * 1024;

    OmbrixReadAheadSocket() = default;

    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int available() override;
    void close() override;

    // Bytes read from the connection that no one has taken yet.
    bool holdsUnread() const { return m_begin < m_end; }

    // Makes sure what the connection sent waits here to be looked at: when nothing does, one read
    // of the connection (raising what that read raises). Returns how many bytes wait; 0 when the
    // connection ended. They stay until taken by a read or by consume().
    std::size_t fill();
    const char* unread() const { return m_ahead.data() + m_begin; }
    void consume(std::size_t size) { m_begin += std::min(size, m_end - m_begin); }

protected:
    ~OmbrixReadAheadSocket() override = default;

private:
    std::vector<char> m_ahead;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

} // namespace Ombrix
