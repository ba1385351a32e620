#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <string>

namespace Ombrix::Sync {

// "/viewwebfile": the server's web view of the folder of a file inside the sync folder (or of
// the folder itself), opened in the default browser.
class CoreViewWebFile : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // The web view's address: the server address, "#expl-tabl." and the percent-encoded server
    // path. Throws Poco::InvalidArgumentException for a server address that is not http or https.
    static std::string webViewAddress(const std::string& serverUrl, const std::string& serverPath);
};

} // namespace Ombrix::Sync
