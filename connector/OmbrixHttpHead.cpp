#include "OmbrixHttpHead.h"

#include "OmbrixRequestCheck.h"

#include <Poco/Ascii.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace Ombrix {

namespace {

// The library's limits on a reply head (its own are private to it).
constexpr std::size_t MAX_REASON = 512;
constexpr std::size_t MAX_NAME = 256;
constexpr std::size_t MAX_VALUE = 8192;

// The statuses the library's status type names: any other value read into it is undefined
// behaviour, so any other status is read as the x00 of its class.
constexpr int NAMED_STATUSES[] = {100, 101, 102, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301, 302,
                                  303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410,
                                  411, 412, 413, 414, 415, 416, 417, 418, 420, 421, 422, 423, 424, 426, 428, 429,
                                  431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

[[noreturn]] void refuse(const std::string& text) { throw Poco::Net::MessageException(text); }

// The lines of a head, each without its line end (CR LF or LF).
class Lines {
public:
    Lines(const char* data, std::size_t end) : m_data(data), m_end(end) {}

    // The next line; false past the last.
    bool next(const char*& line, std::size_t& size)
    {
        if (m_pos >= m_end)
            return false;
        const void* lf = std::memchr(m_data + m_pos, '\n', m_end - m_pos);
        const std::size_t stop = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - m_data) : m_end;
        line = m_data + m_pos;
        size = stop - m_pos;
        m_pos = stop + 1;
        if (size > 0 && line[size - 1] == '\r')
            --size;
        // A CR is part of a line end or nothing (RFC 9112, 2.2); a NUL is never part of a head.
        if (std::memchr(line, '\r', size))
            refuse("A bare CR in the reply head");
        if (std::memchr(line, '\0', size))
            refuse("A NUL byte in the reply head");
        return true;
    }

private:
    const char* m_data;
    std::size_t m_end;
    std::size_t m_pos = 0;
};

// [from, to) without the white space at either end.
void trimBlanks(const char*& from, const char*& to)
{
    while (from < to && isBlank(*from))
        ++from;
    while (to > from && isBlank(to[-1]))
        --to;
}

// The status line: "HTTP/1." digit, white space, three digits, and the reason after white space.
void readStatusLine(const char* line, std::size_t size, Poco::Net::HTTPResponse& response)
{
    if (size == 0)
        refuse("No HTTP response header");
    // HTTP-version is case-sensitive, one digit each side of the dot; only version 1 is HTTP/1.x.
    if (size < 8 || std::memcmp(line, "HTTP/1.", 7) != 0 || !Poco::Ascii::isDigit(line[7]) ||
        (size > 8 && !isBlank(line[8])))
        refuse("Invalid HTTP version string");
    const char* at = line + 8;
    const char* end = line + size;
    while (at < end && isBlank(*at))
        ++at;
    if (end - at < 3 || !std::all_of(at, at + 3, [](char c) { return Poco::Ascii::isDigit(c); }) ||
        (end - at > 3 && !isBlank(at[3])))
        refuse("Invalid HTTP status code");
    int status = (at[0] - '0') * 100 + (at[1] - '0') * 10 + (at[2] - '0');
    if (status < 100 || status >= 600)
        refuse("Invalid HTTP status code");
    if (!std::binary_search(std::begin(NAMED_STATUSES), std::end(NAMED_STATUSES), status))
        status -= status % 100;
    at += 3;
    const char* reasonEnd = end;
    trimBlanks(at, reasonEnd);
    if (static_cast<std::size_t>(reasonEnd - at) > MAX_REASON)
        refuse("HTTP reason string too long");
    // A later minor version is read as the highest this client knows (RFC 9110, 2.5).
    response.setVersion(line[7] == '0' ? Poco::Net::HTTPMessage::HTTP_1_0 : Poco::Net::HTTPMessage::HTTP_1_1);
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setReason(std::string(at, reasonEnd));
}

// Whether `list` (a comma-separated field value) holds `token`, in any case.
bool listHolds(const std::string& list, const std::string& token)
{
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (Poco::icompare(Poco::trim(list.substr(at, comma - at)), token) == 0)
            return true;
        at = comma + 1;
    }
    return false;
}

// The library reads "Connection" as one word: "close" only when it is the whole of the first
// field. A connection persists unless any of them says "close", and an HTTP/1.0 one only with
// "keep-alive" (RFC 9112, 9.3); where the library would read otherwise, the fields say "close".
void settleConnection(Poco::Net::HTTPResponse& response)
{
    bool close = false;
    bool keepAlive = false;
    for (const auto& field : response) {
        if (Poco::icompare(field.first, Poco::Net::HTTPMessage::CONNECTION) == 0) {
            close = close || listHolds(field.second, Poco::Net::HTTPMessage::CONNECTION_CLOSE);
            keepAlive = keepAlive || listHolds(field.second, Poco::Net::HTTPMessage::CONNECTION_KEEP_ALIVE);
        }
    }
    const bool persists = !close && (response.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1 || keepAlive);
    if (response.getKeepAlive() != persists) {
        response.erase(Poco::Net::HTTPMessage::CONNECTION);
        response.setKeepAlive(persists);
    }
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
    std::size_t lineStart = 0;
    while (lineStart < size) {
        const void* lf = std::memchr(data + lineStart, '\n', size - lineStart);
        if (!lf)
            return 0;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        if (at == lineStart || (at == lineStart + 1 && data[lineStart] == '\r'))
            return at + 1;
        lineStart = at + 1;
    }
    return 0;
}

bool OmbrixHttpHead::endsHead(const std::string& head)
{
    const std::size_t n = head.size();
    if (n == 0 || head[n - 1] != '\n')
        return false;
    if (n == 1 || head[n - 2] == '\n')
        return true;
    return head[n - 2] == '\r' && (n == 2 || head[n - 3] == '\n');
}

bool OmbrixHttpHead::isTokenChar(char c)
{
    return Poco::Ascii::isAlphaNumeric(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
}

void OmbrixHttpHead::splitField(const char* line, std::size_t size, std::string& name, std::string& value)
{
    const void* colonAt = std::memchr(line, ':', size);
    const std::size_t colon = colonAt ? static_cast<std::size_t>(static_cast<const char*>(colonAt) - line) : size;
    if (colon == size || colon > MAX_NAME)
        refuse("Field name too long/no colon found");
    // RFC 9112, 5.1: no white space between a field's name and its colon, ever.
    if (colon > 0 && isBlank(line[colon - 1]))
        refuse("White space before a field's colon");
    if (colon == 0 || !std::all_of(line, line + colon, OmbrixHttpHead::isTokenChar))
        refuse("Invalid character in a field name");
    if (std::memchr(line, '\0', size) || std::memchr(line, '\r', size) || std::memchr(line, '\n', size))
        refuse("A NUL, CR or LF in a field");
    const char* from = line + colon + 1;
    const char* to = line + size;
    trimBlanks(from, to);
    if (static_cast<std::size_t>(to - from) > MAX_VALUE)
        refuse("Field value too long/no CRLF found");
    name.assign(line, colon);
    value.assign(from, to);
}

void OmbrixHttpHead::checkFraming(Poco::Net::HTTPResponse& response)
{
    using Poco::Net::HTTPMessage;
    int codingFields = 0;
    for (const auto& field : response)
        codingFields += Poco::icompare(field.first, HTTPMessage::TRANSFER_ENCODING) == 0 ? 1 : 0;
    if (codingFields > 0 && response.getVersion() == HTTPMessage::HTTP_1_0) {
        // An HTTP/1.0 server cannot have meant chunks (RFC 9112, 6.1): neither they nor a length
        // are believed; the body runs to the close, and the connection serves nothing after it.
        response.erase(HTTPMessage::TRANSFER_ENCODING);
        response.erase(HTTPMessage::CONTENT_LENGTH);
        response.erase(HTTPMessage::CONNECTION);
        response.setKeepAlive(false);
        return;
    }
    std::int64_t length = -1;
    bool oneLength = true; // one field, one number: left as it is
    std::string codings;
    for (const auto& field : response) {
        if (Poco::icompare(field.first, HTTPMessage::CONTENT_LENGTH) == 0) {
            oneLength = length < 0 && field.second.find(',') == std::string::npos;
            // A list of equal lengths ("5, 5", or the field twice) is one length; anything else
            // leaves the body's end unknown.
            std::size_t at = 0;
            do {
                const std::size_t comma = std::min(field.second.find(',', at), field.second.size());
                const std::string item = Poco::trim(field.second.substr(at, comma - at));
                if (item.empty() || item.size() > 18 || !std::all_of(item.begin(), item.end(), Poco::Ascii::isDigit))
                    refuse("Invalid Content-Length in the reply: " + field.second.substr(0, 64));
                const std::int64_t value = std::stoll(item);
                if (length >= 0 && value != length)
                    refuse("The reply announces two different lengths");
                length = value;
                at = comma + 1;
            } while (at <= field.second.size());
        } else if (Poco::icompare(field.first, HTTPMessage::TRANSFER_ENCODING) == 0) {
            if (field.second.empty())
                refuse("The reply's Transfer-Encoding is empty");
            if (!codings.empty())
                codings += ", ";
            codings += field.second;
        }
    }
    if (codingFields > 0) {
        if (length >= 0)
            refuse("The reply announces both a length and a transfer coding");
        // The connector asks for no transfer coding; chunks are the one every server may send.
        if (Poco::icompare(codings, HTTPMessage::CHUNKED_TRANSFER_ENCODING) != 0)
            refuse("Unsupported transfer coding in the reply: " + codings.substr(0, 64));
        if (codings != HTTPMessage::CHUNKED_TRANSFER_ENCODING) {
            response.erase(HTTPMessage::TRANSFER_ENCODING);
            response.setChunkedTransferEncoding(true);
        }
    } else if (length >= 0 && !oneLength) {
        response.erase(HTTPMessage::CONTENT_LENGTH);
        response.setContentLength64(length);
    }
}

std::size_t OmbrixHttpHead::readReply(const char* data, std::size_t size, Poco::Net::HTTPResponse& response)
{
    const std::size_t end = headEnd(data, size);
    if (end == 0)
        return 0;
    response.clear();
    Lines lines(data, end);
    const char* line = nullptr;
    std::size_t length = 0;
    lines.next(line, length);
    readStatusLine(line, length, response);
    const int limit = response.getFieldLimit();
    int fields = 0;
    std::string name;
    std::string value;
    bool held = false; // a field read, not yet added: a folded line may continue it
    while (lines.next(line, length) && length > 0) {
        if (isBlank(line[0])) {
            // Obsolete line folding: a user agent replaces it with a space (RFC 9112, 5.2).
            if (!held)
                refuse("A folded line with no field before it");
            const char* from = line;
            const char* to = line + length;
            trimBlanks(from, to);
            // The space joins two parts; at either end of the value it would be white space
            // around it, which no value keeps.
            if (from < to) {
                if (!value.empty())
                    value += ' ';
                value.append(from, to);
            }
            if (value.size() > MAX_VALUE)
                refuse("Folded field value too long/no CRLF found");
            continue;
        }
        if (held)
            response.add(name, value);
        if (limit > 0 && fields == limit)
            refuse("Too many header fields");
        splitField(line, length, name, value);
        held = true;
        ++fields;
    }
    if (held)
        response.add(name, value);
    settleConnection(response);
    return end;
}

} // namespace Ombrix
