/*
 * Runs the subclass's act and then answers the command result of its type, with success and an
 * empty message; both steps happen inside one guarded block.
 */
#include "CoreSimpleCommand.h"

#include "EndpointReply.h"
#include "Util.h"

namespace Ombrix::Sync {

void CoreSimpleCommand::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response)
{
    EndpointReply::guarded("handleRequest", [&] {
        act();
        EndpointReply::sendXml(response, Ombrix::Util::HTTP::getXMLResult(type_, true, ""));
    });
}

} // namespace Ombrix::Sync
