#include "CoreViewWebFile.h"

#include "EndpointCallerCheck.h"
#include "EndpointPath.h"
#include "EndpointReply.h"
#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "Util.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace Ombrix::Sync {

std::string CoreViewWebFile::webViewAddress(const std::string& serverUrl, const std::string& serverPath)
{
    // Only a web address goes to the browser: whatever else the settings hold is never opened.
    if (EndpointCallerCheck::originOf(serverUrl).empty())
        throw Poco::InvalidArgumentException("the server address is no http or https address", serverUrl);
    // The web page reads the fragment as the server path, mostly without decoding it: only what a
    // fragment cannot hold is encoded ("R&D" stays "R&D"), and the address stays one word.
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(serverPath.size());
    for (const char c : serverPath) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '#' || c == '%' || c == '"' || c == '<' || c == '>' || c == '`') {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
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
