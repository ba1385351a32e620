/*
 * Opens a file from the server's web page for quick editing and answers with the quick-edit page.
 * install registers a factory that makes a new handler for each /webedit request.
 */
#include "CoreWebEdit.h"

#include "EndpointLogin.h"
#include "EndpointPath.h"
#include "EndpointReply.h"
#include "FSWebServerWorker.h"
#include "QuickEditLaunch.h"
#include "QuickEditPage.h"

#include "ombrixcbfs_Network.h"

#include <memory>

namespace Ombrix::Sync {

void CoreWebEdit::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    bool result = false;
    try {
        const std::string path = EndpointPath::readPath(request);
        // An empty path skips the login and answers the page with a failed result.
        if (!path.empty()) {
            std::unique_ptr<Ombrix::OmbrixConnector> connector;
            // A refused login answers with the page (the user is sent to log in), not with 403.
            if (EndpointLogin::login(connector, "Quick Edit", "Authentication Failed or bad 2FA code or Bad Dev Auth Code",
                                     "") == EndpointLogin::Result::Ok)
                result = launchQuickEdit(*connector, gWebEditPath, path);
        }
    } catch (...) {
        // Only exceptions answer 403; a failed login or launch still answers with the page.
        EndpointReply::guarded("handleRequest", [&] { EndpointReply::sendForbidden(response); });
        return;
    }
    sendEditHTMLResponse(result, response);
}

bool CoreWebEdit::install(FSWebServerWorker& endpoint)
{
    return endpoint.setHandler("/webedit", [] { return std::make_unique<CoreWebEdit>(); });
}

} // namespace Ombrix::Sync
