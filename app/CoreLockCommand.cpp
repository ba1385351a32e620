/*
 * Runs the lock and unlock commands. The path is located, a connector logs in, and the subclass's
 * apply acts on the server path. The outcome goes to the user as a notice and to the caller as an
 * XML command result.
 */
#include "CoreLockCommand.h"

#include "EndpointLogin.h"
#include "EndpointPath.h"
#include "EndpointReply.h"
#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "UiEventSink.h"
#include "Util.h"

#include "ombrixcbfs_Network.h"

namespace Ombrix::Sync {

CoreLockCommand::CoreLockCommand(std::string type, const std::string& name)
    : type_(std::move(type)), successText_(name + " Successful"), failedText_(name + " Failed")
{
}

void CoreLockCommand::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // A path outside the sync folder keeps done true: the caller gets success with an empty
    // message, and no notice is shown.
    bool done = true;
    std::string message;
    try {
        const EndpointPath::Location where = EndpointPath::locate(*gAppRunner, EndpointPath::readPath(request));
        if (where.inside) {
            done = false;
            message = failedText_;
            if (!where.serverPath.empty()) {
                std::unique_ptr<Ombrix::OmbrixConnector> connector;
                if (!EndpointLogin::loginOrRefuse(
                        connector, "Authentication Failed or bad 2FA code or bad Device Auth Code", response))
                    return;
                done = apply(*connector, where.serverPath);
                const std::string serverMessage = connector->getLastError();
                // On failure the server's last error is sent; when that is empty, the generic
                // failure text is sent instead.
                message = done ? std::string() : (serverMessage.empty() ? failedText_ : serverMessage);
            }
            uiPostEvent(SHOW_NOTIFICATION, done ? successText_ : failedText_, 0);
        }
    } catch (...) {
        // Any exception shows the failure notice and answers 403.
        uiPostEvent(SHOW_NOTIFICATION, failedText_, 0);
        EndpointReply::guarded("handleRequest", [&] { EndpointReply::sendForbidden(response); });
        return;
    }
    EndpointReply::guarded("handleRequest", [&] {
        EndpointReply::sendXml(response, Ombrix::Util::HTTP::getXMLResult(type_, done, message));
    });
}

} // namespace Ombrix::Sync
