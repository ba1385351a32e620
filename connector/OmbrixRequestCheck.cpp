/*
 * Refuses a request head or a server's cookies holding a CR, LF or NUL: check() walks the request
 * line, every field and the Host value and raises on the first hit; dropUnsafeCookies() removes
 * such cookies and logs only how many.
 */
#include "OmbrixRequestCheck.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>

#include <algorithm>
#include <typeinfo>

namespace Ombrix {

POCO_IMPLEMENT_EXCEPTION(OmbrixUnsafeRequest, Poco::InvalidArgumentException,
                         "Request not sent: a CR, LF or NUL would break its head")

bool OmbrixRequestCheck::fitsHead(std::string_view text)
{
    // The explicit length of 3 matters: built from the bare literal, the view would stop at its
    // NUL and NUL bytes would never be searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void OmbrixRequestCheck::check(const Poco::Net::HTTPRequest& request, const std::string& host)
{
    if (!fitsHead(request.getMethod()))
        throw OmbrixUnsafeRequest("its method holds one");
    if (!fitsHead(request.getURI()))
        throw OmbrixUnsafeRequest("its target holds one");
    if (!fitsHead(request.getVersion()))
        throw OmbrixUnsafeRequest("its version holds one");
    for (const auto& field : request) {
        // The name alone is safe to show: a value may be a secret (a cookie, a password's hash).
        if (!fitsHead(field.first))
            throw OmbrixUnsafeRequest("a field name holds one");
        if (!fitsHead(field.second))
            throw OmbrixUnsafeRequest("the value of its field \"" + field.first + "\" holds one");
    }
    if (!fitsHead(host))
        throw OmbrixUnsafeRequest("its server address holds one");
}

void OmbrixRequestCheck::dropUnsafeCookies(std::vector<Poco::Net::HTTPCookie>& cookies, const std::string& origin,
                                           Poco::Logger& log)
{
    const auto unsafe = [](const Poco::Net::HTTPCookie& cookie) {
        return !fitsHead(cookie.getName()) || !fitsHead(cookie.getValue());
    };
    // Counting first means nothing is erased or logged when every cookie fits; the log line
    // carries only the count and origin, never a name or value.
    const auto refused = std::count_if(cookies.begin(), cookies.end(), unsafe);
    if (refused == 0)
        return;
    // Erase-remove keeps the remaining cookies in their order.
    cookies.erase(std::remove_if(cookies.begin(), cookies.end(), unsafe), cookies.end());
    log.error("Refused " + std::to_string(refused) + " cookie(s) from " + origin +
              ": a CR, LF or NUL in a cookie would break the heads of later requests; not stored");
}

} // namespace Ombrix
