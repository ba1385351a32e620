#pragma once

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Types.h>

#include <cstddef>
#include <string>

namespace Ombrix {

// The heads of an HTTP/1.x exchange: a request head written byte for byte as the HTTP library's
// session writes it, formatted into one buffer; and every reply head the connector reads, however
// the connection splits it. A reply head is read once, strictly (RFC 9112), into the fields every
// later check and reader uses: it ends at its first empty line and nowhere else; a line may end
// with CR LF or a lone LF; values are taken as sent (no encoded-word decoding, 0xFF a byte like
// any other) without the white space around them, a folded line joined to its field with one
// space. Refused: a bare CR or a NUL anywhere, a version other than "HTTP/1." and a digit, a
// status that is not three digits from 100 to 599, a field line without a colon or with white
// space before it, a name that is not a token, and the library's limits on sizes and fields.
class OmbrixHttpHead {
public:
    // Appends the request head as the library's session sends it: the request line, the fields in
    // their order, a "Host" field last when the request has none and `host` is not empty, and the
    // empty line.
    static void writeRequest(std::string& out, const Poco::Net::HTTPRequest& request, const std::string& host);

    // The library's "Host" value for a server.
    static std::string hostField(const std::string& host, Poco::UInt16 port);

    // Parses the reply head at the start of `data` into `response` and returns how many bytes of
    // `data` it took (through its empty line); 0, `response` then undefined, when `size` bytes
    // hold no empty line. Raises a MessageException for a head it refuses. A status the library
    // does not name is read as the x00 of its class (RFC 9110, 15), so that the library's status
    // getter only ever holds a value of its own; the version of any HTTP/1.x later than 1.1 reads
    // as "HTTP/1.1"; a "close" anywhere in "Connection" makes it "close" when the library would
    // read the list otherwise.
    static std::size_t readReply(const char* data, std::size_t size, Poco::Net::HTTPResponse& response);

    // Where a head starting at `data` ends: just past its first empty line, or 0 when `size`
    // bytes hold none.
    static std::size_t headEnd(const char* data, std::size_t size);
    // For a head read a byte at a time: true when the byte just added to `head` ends an empty
    // line, so that readReply is worth asking.
    static bool endsHead(const std::string& head);

    // One field line (without its line end) of a head or of a chunked body's trailer, split into
    // its name and its value without the white space around it; raises a MessageException for a
    // line that is no field: no colon, white space before it, a name that is not a token, a
    // NUL or CR, a name or value over the library's limits.
    static void splitField(const char* line, std::size_t size, std::string& name, std::string& value);

    // A character of a token (RFC 9110, 5.6.2): a field's name, a chunk extension's.
    static bool isTokenChar(char c);

    // The framing of a reply's body (RFC 9112, 6): refuses, with a MessageException, a
    // Content-Length that is not one decimal number (negative, two that differ), an empty
    // Transfer-Encoding, a transfer coding other than chunked, and a Content-Length together with a
    // transfer coding. Leaves the fields saying exactly the framing read: one length, or one
    // "Transfer-Encoding: chunked"; an HTTP/1.0 reply with a Transfer-Encoding is framed faultily
    // (RFC 9112, 6.1): its length fields go, its body runs to the connection's end, which it
    // closes ("Connection: close").
    static void checkFraming(Poco::Net::HTTPResponse& response);
};

} // namespace Ombrix
