/*
 * Decodes a chunked reply body as a stream buffer over a Source. nextData walks the framing as a
 * small state machine: size lines, the line end after each chunk's data, and the trailer. takeSome
 * and underflow then read at most m_left data bytes from the source: takeSome straight into the
 * caller's buffer for large pieces, underflow into the internal buffer for ordinary stream reads.
 * Both hand out bytes already in the get area first, so no byte is skipped or read twice. A
 * framing error raises MessageException, and an early end of the connection sets Cut.
 */
#include "OmbrixChunkedBody.h"

#include "OmbrixHttpHead.h"

#include <Poco/Net/NetException.h>

#include <algorithm>
#include <cstring>

namespace Ombrix {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// For the log: the line as far as it is printable.
std::string shown(const std::string& line)
{
    // The log text is at most 64 bytes, with control and non-ASCII bytes shown as '?'.
    std::string text = line.substr(0, 64);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    }
    return text;
}

} // namespace

void OmbrixChunkedBody::start()
{
    m_state = State::Size;
    m_left = 0;
    // Drops any get area left from the previous reply, so its bytes are not served as this one's.
    setg(nullptr, nullptr, nullptr);
}

std::uint64_t OmbrixChunkedBody::chunkSize(const std::string& line)
{
    const auto refuse = [&line] { throw Poco::Net::MessageException("invalid chunk header: " + shown(line)); };
    const std::size_t n = line.size();
    std::size_t at = 0;
    std::uint64_t size = 0;
    // (c | 0x20) lowercases a hex letter, so 'A' and 'a' both give 10; for example, "1a" gives
    // 0x1a, which is 26.
    while (at < n && isHex(line[at])) {
        const char c = line[at];
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        size = (size << 4) | digit;
        ++at;
    }
    // A line with no leading hex digit ("+5", ";x", or an empty line) or with more than 16 digits
    // is refused; at most 16 digits fit in 64 bits.
    if (at == 0 || at > 16)
        refuse();
    // Extensions, of no interest but read by their grammar (RFC 9112, 7.1.1): white space only
    // before a ";" or around a "=", a name that is a token, a value that is a token or a quoted
    // string; nothing after the last.
    const auto skipBlanks = [&] {
        while (at < n && (line[at] == ' ' || line[at] == '\t'))
            ++at;
    };
    const auto token = [&] {
        const std::size_t from = at;
        while (at < n && OmbrixHttpHead::isTokenChar(line[at]))
            ++at;
        if (at == from)
            refuse();
    };
    // Each pass reads one extension: ";", a token name, and optionally "=" with a token or a
    // quoted value. "0x10" fails here because 'x' is not ";", and "5 " fails because nothing
    // follows the blanks; "5;a=1" returns 5.
    while (at < n) {
        skipBlanks();
        if (at == n || line[at] != ';')
            refuse();
        ++at;
        skipBlanks();
        token();
        const std::size_t afterName = at;
        skipBlanks();
        // With no "=", the position goes back to just after the name, so the next pass needs a ";"
        // or the end; trailing blanks are refused that way.
        if (at == n || line[at] != '=') {
            at = afterName;
            continue;
        }
        ++at;
        skipBlanks();
        if (at < n && line[at] == '"') {
            for (++at;; ++at) {
                if (at == n)
                    refuse();
                unsigned char c = static_cast<unsigned char>(line[at]);
                if (c == '"')
                    break;
                // A backslash escapes the next byte; a backslash as the last byte leaves at == n,
                // which is refused below.
                if (c == '\\' && ++at < n)
                    c = static_cast<unsigned char>(line[at]);
                if (at == n || (c < 0x20 && c != '\t') || c == 0x7F)
                    refuse();
            }
            ++at;
        } else {
            token();
        }
    }
    return size;
}

void OmbrixChunkedBody::checkTrailer(const std::string& line, bool first)
{
    // The line is never empty here, because nextData stops at the empty line before calling this.
    if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the field before it, as in the head.
        if (first || line.find_first_of(std::string("\0\r", 2)) != std::string::npos)
            throw Poco::Net::MessageException("invalid chunked body trailer: " + shown(line));
        return;
    }
    std::string name;
    std::string value;
    // splitField raises on a missing colon, a bad name, or a NUL, CR or LF; the name and value it
    // returns are not used.
    OmbrixHttpHead::splitField(line.data(), line.size(), name, value);
}

bool OmbrixChunkedBody::readLine(std::string& line, std::size_t limit)
{
    line.clear();
    for (;;) {
        const int c = m_source.readByte();
        // A negative value means the connection ended; the partial line is dropped and the caller
        // marks the body Cut.
        if (c < 0)
            return false;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        if (line.size() >= limit)
            throw Poco::Net::MessageException("chunk header line too long");
        line += static_cast<char>(c);
    }
}

bool OmbrixChunkedBody::nextData()
{
    // Loops until a chunk has data pending; DataEnd first consumes the empty line that must follow
    // a chunk's data, and then a size line is read.
    while (m_left == 0) {
        switch (m_state) {
        case State::Done:
            return true;
        case State::Cut:
            return false;
        case State::DataEnd:
            if (!readLine(m_line, MAX_LINE)) {
                m_state = State::Cut;
                return false;
            }
            // Anything but a bare line end after the data means the size line undercounted the
            // chunk.
            if (!m_line.empty())
                throw Poco::Net::MessageException("chunk data longer than its header says");
            m_state = State::Size;
            break;
        case State::Size:
        case State::Data:
            if (!readLine(m_line, MAX_LINE)) {
                m_state = State::Cut;
                return false;
            }
            m_left = chunkSize(m_line);
            if (m_left > 0) {
                m_state = State::Data;
                break;
            }
            // The trailer fields, of no interest, up to the empty line that ends the body; each
            // line is read as a field line of the head is.
            for (std::size_t trailer = 0;; trailer += m_line.size()) {
                if (trailer > MAX_TRAILER)
                    throw Poco::Net::MessageException("chunked body trailer too long");
                if (!readLine(m_line, MAX_LINE)) {
                    m_state = State::Cut;
                    return false;
                }
                if (m_line.empty())
                    break;
                checkTrailer(m_line, trailer == 0);
            }
            m_state = State::Done;
            return true;
        }
    }
    return true;
}

std::streamsize OmbrixChunkedBody::takeSome(char* data, std::streamsize size)
{
    if (size <= 0)
        return 0;
    if (gptr() < egptr())
        return takeHeld(data, size);
    // Returns 0 both at the body's end and on a cut connection; complete() tells the two apart.
    if (!nextData() || m_state == State::Done)
        return 0;
    // The read never goes past the current chunk's data, so the next call goes through nextData
    // for the line end and the next size line.
    const int got = m_source.readRaw(data, static_cast<std::streamsize>(std::min<std::uint64_t>(m_left, static_cast<std::uint64_t>(size))));
    if (got <= 0) {
        m_state = State::Cut;
        return 0;
    }
    m_left -= static_cast<std::uint64_t>(got);
    if (m_left == 0)
        m_state = State::DataEnd;
    return got;
}

OmbrixChunkedBody::int_type OmbrixChunkedBody::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Unlike in takeSome, a cut connection raises an exception here, so a stream reader sees an
    // error rather than an ordinary end.
    if (!nextData())
        throw Poco::Net::MessageException("The connection ended inside a chunked reply body");
    if (m_state == State::Done)
        return traits_type::eof();
    if (m_buffer.empty())
        m_buffer.resize(BUFFER);
    const int got = m_source.readRaw(m_buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(m_left, BUFFER)));
    if (got <= 0) {
        m_state = State::Cut;
        throw Poco::Net::MessageException("The connection ended inside a chunked reply body");
    }
    m_left -= static_cast<std::uint64_t>(got);
    if (m_left == 0)
        m_state = State::DataEnd;
    // No put-back bytes are kept; each refill replaces the get area with the new bytes.
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

} // namespace Ombrix
