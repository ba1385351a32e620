#pragma once

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Types.h>

#include <cstddef>
#include <string>

namespace Ombrix {

// The heads of an HTTP/1.x exchange, written and read byte for byte as the HTTP library's session
// does, without the streams it builds for every request: a request head is formatted into one
// buffer, and a reply head already read from the connection is parsed in place.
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

    // Parses a reply head at the start of `data` into `response` as the library's parser does
    // (its limits on fields and their sizes, its refusal of malformed lines, its exceptions and
    // their texts, the same fields in the same order) and returns how many bytes the library would
    // have taken from the connection for it; 0, and `response` untouched, when the head does not
    // end within `size` bytes.
    static std::size_t readReply(const char* data, std::size_t size, Poco::Net::HTTPResponse& response);

    // Where the library's header stream would end a head starting at `data`: the end of its first
    // two-byte piece, or 0 when `size` bytes hold no such piece.
    static std::size_t headEnd(const char* data, std::size_t size);
};

} // namespace Ombrix
