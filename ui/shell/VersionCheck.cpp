/*
 * Fetches a small version document over plain HTTP or HTTPS and compares its "version" value with
 * this program's version. The address is split: scheme and authority become the connector's URL
 * setting, while path and query become the request path. Login and standard headers are turned off
 * and the reply size is capped. Any exception or failed reply becomes an empty optional.
 */
#include "VersionCheck.h"

#include "FSAppSettings.h"
#include "OmbrixConstants.h"
#include "Util.h"
#include "ombrixcbfs_Network.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Ombrix::Sync {

namespace {
// A version document is a few hundred bytes.
constexpr std::int64_t kMaxDocumentBytes = 64 * 1024;
}

std::optional<std::string> VersionCheck::fetchPublishedVersion(const std::string& url,
                                                               std::chrono::milliseconds timeout,
                                                               const std::atomic<bool>* cancel)
{
    try {
        const Poco::URI uri(url);
        // The scheme is lowercased so an upper-case "HTTPS" is still accepted.
        const std::string scheme = Poco::toLower(uri.getScheme());
        if ((scheme != "http" && scheme != "https") || uri.getHost().empty())
            return std::nullopt;
        RecordList settings{makeRecordMap()};
        (*settings.front())[Ombrix::URL_KEY] = scheme + "://" + uri.getAuthority();
        Ombrix::OmbrixConnector connector(settings, false, "Ravev Avazavaro");
        connector.setTimeoutOverride(timeout);
        connector.setCancelFlag(cancel);

        Ombrix::OmbrixRequest request;
        request.method = Poco::Net::HTTPRequest::HTTP_GET;
        // An address with no path asks for the root, "/".
        request.path = uri.getPathEtc().empty() ? "/" : uri.getPathEtc();
        request.standardHeaders = false;
        request.needLogin = false;
        request.recordName = "info";
        // The declared reply length is limited to 64 KiB.
        request.maxDeclaredLength = kMaxDocumentBytes;
        const Ombrix::OmbrixReply reply = connector.sendRequest(request);
        if (!reply.ok() || reply.records.empty())
            return std::nullopt;
        return recordValue(reply.records.front(), "version");
    } catch (...) {
        return std::nullopt;
    }
}

bool VersionCheck::isNewer(const std::string& published)
{
    // The comparison is delegated to Util::compareVersions, with the program's own version as the
    // first argument.
    return Ombrix::Util::compareVersions(FSAppSettings::kProgramVersion, published, true);
}

bool VersionCheck::newerVersionAvailable(const std::string& url, std::chrono::milliseconds timeout,
                                         const std::atomic<bool>* cancel)
{
    const std::optional<std::string> published = fetchPublishedVersion(url, timeout, cancel);
    // The comparison runs only when a version was fetched; a failed fetch yields false.
    return published && isNewer(*published);
}

} // namespace Ombrix::Sync
