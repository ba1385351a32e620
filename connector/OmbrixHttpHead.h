#pragma once

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Types.h>

#include <cstddef>
#include <string>

namespace Ombrix {

// The heads of an HTTP/1.x exchange: a request head written byte for byte as the HTTP library's
// session writes it, formatted into one buffer; and every reply head the connector reads, however
// the connection splits it. Reply heads are parsed as the library's parser does (its limits, its
// refusals, its piece-wise line reading) with three differences: field values are taken as sent
// (no encoded-word decoding), a 0xFF byte is a byte like any other (the library's stream takes it
// for the end of the data) and the status is three digits or refused.
class OmbrixHttpHead {
public:
    // The library's header stream hands a reply head out a line at a time, in pieces of at most
    // this many bytes, and ends it after the first piece of two bytes (normally the CR LF line).
    static constexpr std::size_t PIECE = 4092;

    // Appends the request head as the library's session sends it: the request line, the fields in
    // their order, a "Host" field last when the request has none and `host` is not empty, and the
    // empty line.
    static void writeRequest(std::string& out, const Poco::Net::HTTPRequest& request, const std::string& host);

    // The library's "Host" value for a server.
    static std::string hostField(const std::string& host, Poco::UInt16 port);

    // Parses a reply head at the start of `data` into `response` (its limits on fields and their
    // sizes, its refusal of malformed lines, its exceptions and their texts, the fields in their
    // order) and returns how many bytes of `data` it took; 0 (the fields of `response` then
    // undefined) when the head does not end within `size` bytes and nothing in them is refused
    // whatever follows.
    static std::size_t readReply(const char* data, std::size_t size, Poco::Net::HTTPResponse& response);

    // Where a head starting at `data` ends: the end of its first two-byte piece, or 0 when `size`
    // bytes hold no such piece.
    static std::size_t headEnd(const char* data, std::size_t size);
    // For a head read a byte at a time: true when the byte just added to `head` may end it (it
    // ends a piece that is two bytes long or starts a line with CR or LF), so that readReply is
    // worth asking. `pieceStart` starts at 0 and is kept between calls.
    static bool mayEndHead(const std::string& head, std::size_t& pieceStart);

    // The framing of a reply's body (RFC 9112, 6): refuses, with a MessageException, a
    // Content-Length that is not one decimal number (negative, two that differ), a transfer
    // coding other than chunked, and a Content-Length together with a transfer coding. Several
    // equal lengths become one field.
    static void checkFraming(Poco::Net::HTTPResponse& response);
};

} // namespace Ombrix
