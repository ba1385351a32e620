/*
 * Parses an address with Poco::URI into a canonical comparison text; sameServerUrl accepts
 * identical texts at once and otherwise requires equal, non-empty keys, so unparsable text matches
 * only itself.
 */
#include "ServerUrl.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Ombrix::Sync {

std::string serverUrlKey(const std::string& url)
{
    try {
        Poco::URI uri(url);
        std::string path = uri.getPath();
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        std::string text = Poco::toLower(uri.getScheme()) + "://" + Poco::toLower(uri.getHost()) + ":" +
                           std::to_string(uri.getPort()) + path;
        if (!uri.getRawQuery().empty())
            text += "?" + uri.getRawQuery();
        if (!uri.getFragment().empty())
            text += "#" + uri.getFragment();
        return text;
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

bool sameServerUrl(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    const std::string left = serverUrlKey(a);
    return !left.empty() && left == serverUrlKey(b);
}

} // namespace Ombrix::Sync
