#include "OmbrixHttpHead.h"

#include "OmbrixRequestCheck.h"

#include <Poco/Ascii.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Ombrix {

namespace {

// The end of the piece starting at `at`: through its LF, or PIECE bytes on; 0 when `end` comes first.
std::size_t pieceEnd(const char* data, std::size_t at, std::size_t end)
{
    const std::size_t limit = std::min(end, at + OmbrixHttpHead::PIECE);
    const void* lf = std::memchr(data + at, '\n', limit - at);
    if (lf)
        return static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
    return limit == at + OmbrixHttpHead::PIECE ? limit : 0;
}

constexpr int END = std::char_traits<char>::eof();

// The library's limits on a reply head (its own are private to it).
constexpr std::size_t MAX_VERSION = 8;
constexpr std::size_t MAX_STATUS = 3;
constexpr std::size_t MAX_REASON = 512;
constexpr std::size_t MAX_NAME = 256;
constexpr std::size_t MAX_VALUE = 8192;

bool isSpace(int ch) { return Poco::Ascii::isSpace(ch); }
const auto notSpace = [](int ch) { return !Poco::Ascii::isSpace(ch); };
const auto notLineEnd = [](int ch) { return ch != '\r' && ch != '\n'; };
const auto notColonOrLf = [](int ch) { return ch != ':' && ch != '\n'; };

// The bytes of a head, read one at a time as the library's parser reads its stream, or a run at
// a time where the parser would append each to a string; remembers how far the reading went.
class HeadReader {
public:
    HeadReader(const char* data, std::size_t end) : m_data(data), m_end(end) {}

    int get()
    {
        if (m_pos >= m_end) {
            m_hitEnd = true;
            return END;
        }
        return static_cast<unsigned char>(m_data[m_pos++]);
    }
    // Only right after get() returned a byte.
    void putBack() { --m_pos; }

    // The parser's loop "while (ch != eof && keep(ch) && text.length() < limit) { text += ch; ch =
    // get(); }", with `ch` the byte last read; returns the byte that ended it.
    template <class Keep>
    int run(int ch, std::string& text, std::size_t limit, Keep keep)
    {
        if (ch == END)
            return END;
        const std::size_t from = m_pos - 1;
        std::size_t at = from;
        while (at < m_end && keep(static_cast<unsigned char>(m_data[at])) && text.length() + (at - from) < limit)
            ++at;
        text.append(m_data + from, at - from);
        m_pos = at;
        return get();
    }

    // True once a read found no more bytes.
    bool hitEnd() const { return m_hitEnd; }

    // What the library's header stream would have handed out by now: every piece the parser
    // reached into.
    std::size_t taken() const
    {
        std::size_t at = 0;
        while (at < m_pos) {
            const std::size_t next = pieceEnd(m_data, at, m_end);
            if (next == 0)
                return m_end; // a piece the bytes cut: the head is not whole yet
            at = next;
        }
        return at;
    }

private:
    const char* m_data;
    std::size_t m_end;
    std::size_t m_pos = 0;
    bool m_hitEnd = false;
};

// Past the end of a value's line (CR LF, LF, or the end of the head); anything else there means
// the value was cut at the limit, which is refused with `refusal`. Returns the byte after.
int valueLineEnd(HeadReader& in, int ch, const char* refusal)
{
    if (ch == '\r')
        ch = in.get();
    if (ch == '\n')
        return in.get();
    if (ch != END)
        throw Poco::Net::MessageException(refusal);
    return ch;
}

// The fields up to the empty line, as the library's MessageHeader::read takes them; returns the
// byte it stopped at.
int readFields(HeadReader& in, Poco::Net::HTTPResponse& response)
{
    std::string name;
    std::string value;
    const int limit = response.getFieldLimit();
    int fields = 0;
    int ch = in.get();
    while (ch != END && ch != '\r' && ch != '\n') {
        if (limit > 0 && fields == limit)
            throw Poco::Net::MessageException("Too many header fields");
        name.clear();
        value.clear();
        ch = in.run(ch, name, MAX_NAME, notColonOrLf);
        if (ch == '\n') {
            // A line without a colon is passed over.
            ch = in.get();
            continue;
        }
        if (ch != ':')
            throw Poco::Net::MessageException("Field name too long/no colon found");
        ch = in.get();
        while (ch != END && isSpace(ch) && ch != '\r' && ch != '\n')
            ch = in.get();
        ch = in.run(ch, value, MAX_VALUE, notLineEnd);
        ch = valueLineEnd(in, ch, "Field value too long/no CRLF found");
        while (ch == ' ' || ch == '\t') {
            ch = in.run(ch, value, MAX_VALUE, notLineEnd);
            ch = valueLineEnd(in, ch, "Folded field value too long/no CRLF found");
        }
        Poco::trimRightInPlace(value);
        // Taken as sent: the library would decode encoded words ("=?charset?Q?...?="), which can
        // hide a line break or a NUL in a value that goes back to the server (a cookie, a
        // redirect's target).
        response.add(name, value);
        ++fields;
    }
    return ch;
}

} // namespace

void OmbrixHttpHead::writeRequest(std::string& out, const Poco::Net::HTTPRequest& request, const std::string& host)
{
    OmbrixRequestCheck::check(request, host);
    out += request.getMethod();
    out += ' ';
    out += request.getURI();
    out += ' ';
    out += request.getVersion();
    out += "\r\n";
    for (const auto& field : request) {
        out += field.first;
        out += ": ";
        out += field.second;
        out += "\r\n";
    }
    if (!host.empty() && !request.has(Poco::Net::HTTPRequest::HOST)) {
        out += Poco::Net::HTTPRequest::HOST;
        out += ": ";
        out += host;
        out += "\r\n";
    }
    out += "\r\n";
}

std::string OmbrixHttpHead::hostField(const std::string& host, Poco::UInt16 port)
{
    Poco::Net::HTTPRequest request;
    request.setHost(host, port);
    return request.getHost();
}

std::size_t OmbrixHttpHead::headEnd(const char* data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const std::size_t end = pieceEnd(data, at, size);
        if (end == 0)
            return 0;
        if (end - at == 2)
            return end;
        at = end;
    }
    return 0;
}

bool OmbrixHttpHead::mayEndHead(const std::string& head, std::size_t& pieceStart)
{
    const std::size_t size = head.size();
    if (size == 0 || (head.back() != '\n' && size - pieceStart < PIECE))
        return false;
    const bool may = size - pieceStart == 2 || head[pieceStart] == '\r' || head[pieceStart] == '\n';
    pieceStart = size;
    return may;
}

void OmbrixHttpHead::checkFraming(Poco::Net::HTTPResponse& response)
{
    std::int64_t length = -1;
    bool oneLength = true; // one field, one number: left as it is
    std::string codings;
    for (const auto& field : response) {
        if (Poco::icompare(field.first, Poco::Net::HTTPMessage::CONTENT_LENGTH) == 0) {
            oneLength = length < 0 && field.second.find(',') == std::string::npos;
            // A list of equal lengths ("5, 5", or the field twice) is one length; anything else
            // leaves the body's end unknown.
            std::size_t at = 0;
            do {
                const std::size_t comma = std::min(field.second.find(',', at), field.second.size());
                const std::string item = Poco::trim(field.second.substr(at, comma - at));
                if (item.empty() || item.size() > 18 || !std::all_of(item.begin(), item.end(), Poco::Ascii::isDigit))
                    throw Poco::Net::MessageException("Invalid Content-Length in the reply: " + field.second.substr(0, 64));
                const std::int64_t value = std::stoll(item);
                if (length >= 0 && value != length)
                    throw Poco::Net::MessageException("The reply announces two different lengths");
                length = value;
                at = comma + 1;
            } while (at <= field.second.size());
        } else if (Poco::icompare(field.first, Poco::Net::HTTPMessage::TRANSFER_ENCODING) == 0) {
            if (!codings.empty())
                codings += ", ";
            codings += Poco::trim(field.second);
        }
    }
    if (!codings.empty()) {
        if (length >= 0)
            throw Poco::Net::MessageException("The reply announces both a length and a transfer coding");
        // The connector asks for no transfer coding; chunks are the one every server may send.
        if (Poco::icompare(codings, Poco::Net::HTTPMessage::CHUNKED_TRANSFER_ENCODING) != 0)
            throw Poco::Net::MessageException("Unsupported transfer coding in the reply: " + codings.substr(0, 64));
    } else if (length >= 0 && !oneLength) {
        response.erase(Poco::Net::HTTPMessage::CONTENT_LENGTH);
        response.setContentLength64(length);
    }
}

namespace {

std::size_t parse(HeadReader& in, Poco::Net::HTTPResponse& response)
{
    // The status line and the fields as the library's HTTPResponse::read takes them, in the same
    // order of checks, with the same exceptions.
    std::string version;
    std::string status;
    std::string reason;
    int ch = in.get();
    if (ch == END)
        throw Poco::Net::NoMessageException();
    while (isSpace(ch))
        ch = in.get();
    if (ch == END)
        throw Poco::Net::MessageException("No HTTP response header");
    ch = in.run(ch, version, MAX_VERSION, notSpace);
    if (!isSpace(ch))
        throw Poco::Net::MessageException("Invalid HTTP version string");
    while (isSpace(ch))
        ch = in.get();
    ch = in.run(ch, status, MAX_STATUS, notSpace);
    // Three digits and nothing else: the library's getter would turn "-5" or "2x0" into a status
    // of no meaning (or worse).
    if (!isSpace(ch) || status.size() != 3 || !std::all_of(status.begin(), status.end(), Poco::Ascii::isDigit))
        throw Poco::Net::MessageException("Invalid HTTP status code");
    while (isSpace(ch) && ch != '\r' && ch != '\n')
        ch = in.get();
    ch = in.run(ch, reason, MAX_REASON, notLineEnd);
    if (!isSpace(ch))
        throw Poco::Net::MessageException("HTTP reason string too long");
    if (ch == '\r')
        ch = in.get();
    if (ch != '\n')
        throw Poco::Net::MessageException("Unterminated HTTP response line");
    ch = readFields(in, response);
    // The rest of the empty line. (At the end of the head the library's put-back fails and its
    // stream reads nothing more.)
    if (ch != END) {
        in.putBack();
        ch = in.get();
        while (ch != '\n' && ch != END)
            ch = in.get();
    }
    response.setVersion(version);
    response.setStatus(status);
    response.setReason(reason);
    return in.taken();
}

} // namespace

std::size_t OmbrixHttpHead::readReply(const char* data, std::size_t size, Poco::Net::HTTPResponse& response)
{
    // The library's header stream ends a head at its first two-byte piece; short of one, the head
    // is whole only where the parser stops by itself before the bytes run out (a lone LF line).
    // Until then neither the reply nor a refusal that more bytes could change is known.
    const std::size_t end = headEnd(data, size);
    HeadReader in(data, end > 0 ? end : size);
    response.clear();
    try {
        const std::size_t taken = parse(in, response);
        return end == 0 && in.hitEnd() ? 0 : taken;
    } catch (const Poco::Exception&) {
        if (end == 0 && in.hitEnd())
            return 0;
        throw;
    }
}

} // namespace Ombrix
