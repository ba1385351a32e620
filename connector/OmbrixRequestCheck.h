#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/HTTPCookie.h>

#include <string>
#include <string_view>
#include <vector>

namespace Poco {
class Logger;
namespace Net {
class HTTPRequest;
}
} // namespace Poco

namespace Ombrix {

// A request head that would carry a CR, LF or NUL: it is never sent.
POCO_DECLARE_EXCEPTION(, OmbrixUnsafeRequest, Poco::InvalidArgumentException)

// The one test every request head passes before its first byte is written, whichever path writes
// it (the sessions' own head writer, the HTTP library's, a proxy's CONNECT). A CR or LF inside a
// target or field would end it early and let the rest be read as fields or requests of its own,
// to this server or to the one a redirect names; a NUL is cut or taken differently by each
// reader on the way. Values that came from a server (a cookie, a redirect's Location) are
// refused where they arrive, so the check here is the last line, not the only one.
class OmbrixRequestCheck {
public:
    // True when `text` may stand in a request head as it is.
    static bool fitsHead(std::string_view text);

    // Raises OmbrixUnsafeRequest, naming the part, when the request line, a field's name or value,
    // or `host` (the "Host" value the writer adds when the request has none) could not stand in a
    // head.
    static void check(const Poco::Net::HTTPRequest& request, const std::string& host);

    // Drops, with an error line on `log`, every cookie whose name or value could not go back to
    // the server in a request head; `origin` names the server that sent them.
    static void dropUnsafeCookies(std::vector<Poco::Net::HTTPCookie>& cookies, const std::string& origin,
                                  Poco::Logger& log);
};

} // namespace Ombrix
