/*
 * Classifies address text for the login dialog using prefix checks and Poco's URI and IP parsing.
 * isUnencryptedRemote treats a URI that cannot be parsed as remote, while isWebPage treats it as
 * no page. sameServer defers to sameServerUrl.
 */
#include "ServerAddress.h"

#include "ServerUrl.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace {

const std::string kHttp = "http://";
const std::string kHttps = "https://";

// compare against a prefix longer than the text returns nonzero, so "http" alone has no accepted
// scheme.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

} // namespace

bool ServerAddress::hasAcceptedScheme(const std::string& url) { return startsWith(url, kHttp) || startsWith(url, kHttps); }

bool ServerAddress::isUnencryptedRemote(const std::string& url)
{
    if (!startsWith(url, kHttp))
        return false;
    try {
        return !isLocalMachine(Poco::URI(url).getHost());
    } catch (const Poco::Exception&) {
        return true; // an address we cannot read is no proof of a local one
    }
}

bool ServerAddress::isLocalMachine(const std::string& host)
{
    std::string name = Poco::toLower(host);
    // A trailing dot is dropped, so "LocalHost." matches "localhost".
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    // The size check requires at least one character before ".localhost"; e.g. "a.localhost" has
    // 11 characters and matches.
    if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
        return true;
    // A bracketed IPv6 host such as "[::1]" is unwrapped before parsing.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(name, address) && address.isLoopback();
}

bool ServerAddress::isWebPage(const std::string& url)
{
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    try {
        const Poco::URI uri(url);
        const std::string scheme = Poco::toLower(uri.getScheme());
        return (scheme == "http" || scheme == "https") && !uri.getHost().empty();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool ServerAddress::sameServer(const std::string& a, const std::string& b)
{
    return Ombrix::Sync::sameServerUrl(a, b);
}
