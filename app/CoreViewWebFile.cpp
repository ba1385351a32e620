#include "CoreViewWebFile.h"

#include "EndpointCallerCheck.h"
#include "EndpointPath.h"
#include "EndpointReply.h"
#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "Util.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/URI.h>

namespace Ombrix::Sync {

std::string CoreViewWebFile::webViewAddress(const std::string& serverUrl, const std::string& serverPath)
{
    // Only a web address goes to the browser: whatever else the settings hold is never opened.
    if (EndpointCallerCheck::originOf(serverUrl).empty())
        throw Poco::InvalidArgumentException("the server address is no http or https address", serverUrl);
    std::string encoded;
    // "/" stays readable; everything that could end the fragment or change its meaning is encoded.
    Poco::URI::encode(serverPath, "?#[]@!$&'()*+,;=:%", encoded);
    return serverUrl + "#expl-tabl." + encoded;
}

void CoreViewWebFile::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    try {
        const std::string path = EndpointPath::readPath(request);
        if (EndpointPath::locate(*gAppRunner, path).inside) {
            std::string folder = path;
            // A path that does not exist throws here: a failure of the request.
            if (!Poco::File(path).isDirectory()) {
                std::string name;
                Ombrix::Util::splitFolder(path, name, folder);
            }
            const EndpointPath::Location where = EndpointPath::locate(*gAppRunner, folder);
            Ombrix::Util::launchDefaultBrowser(webViewAddress(gAppRunner->getServerURL(), where.serverPath));
        }
    } catch (...) {
        EndpointReply::guarded("handleRequest", [&] { EndpointReply::sendForbidden(response); });
        return;
    }
    EndpointReply::guarded("handleRequest", [&] {
        EndpointReply::sendXml(response, Ombrix::Util::HTTP::getXMLResult("viewwebfile", true, ""));
    });
}

} // namespace Ombrix::Sync
