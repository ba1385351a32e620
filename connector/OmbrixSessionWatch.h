#pragma once

#include <istream>
#include <string>

namespace Poco::Net {
class HTTPRequest;
class HTTPResponse;
} // namespace Poco::Net

namespace Ombrix {

class OmbrixCallGuard;

// What the connector asks of its sessions across calls: a session kept between calls is watched
// by the guard of each call that uses it, and tells whether the call runs over a connection kept
// from an earlier one (whose server may have closed it meanwhile) or over one made for it.
class OmbrixSessionWatch {
public:
    virtual ~OmbrixSessionWatch() = default;
    // From now on `guard` watches this session: its socket at once, any later one when connected.
    virtual void watchWith(OmbrixCallGuard& guard) = 0;
    // True from watchWith until the session connects anew.
    virtual bool overKeptConnection() const = 0;
    // The pool key (server, proxy, TLS set-up) the session was made for.
    virtual void setPoolKey(std::string key) = 0;
    virtual const std::string& poolKey() const = 0;

    // The library's sendRequest and receiveResponse, with the same bytes on the wire, without
    // their per-request streams: the head (and `body`, for a request that announces its length)
    // goes out in one write. send() returns false, having done nothing, for a request only the
    // library's own path carries (through a proxy, a chunked body); it raises what the connection
    // raises, the request then not sent whole. receive() answers the request send() sent (the
    // session's receiveResponse reads the same way): interim replies are passed over, a reply
    // whose framing is refused raises and closes the connection, and its stream lives until the
    // next request or the session's end.
    virtual bool send(Poco::Net::HTTPRequest& request, const std::string* body) = 0;
    virtual std::istream& receive(Poco::Net::HTTPResponse& response) = 0;

    // True when the last reply's body was read to the end its head announced (a length or the last
    // chunk), the reply leaves the connection open, and nothing already read from it waits: only
    // then is the connection worth keeping for another request. Whether the server sent anything
    // since is looked at once, when the next request starts on it (by either path), and a
    // connection with anything on it then is closed and that request goes on a new one.
    virtual bool replyReadWhole() = 0;
};

} // namespace Ombrix
