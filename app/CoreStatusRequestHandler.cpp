/*
 * Answers every request, whatever its query, with gAppRunner's sync folder path. The path is
 * XML-escaped and placed inside system, status and syncfolder elements.
 */
#include "CoreStatusRequestHandler.h"

#include "EndpointReply.h"
#include "FSAppRunner.h"
#include "FSWebServerWorker.h"
#include "Util.h"

namespace Ombrix::Sync {

void CoreStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response)
{
    EndpointReply::guarded("handleRequest", [&] {
        EndpointReply::sendXml(response, "<system><status><syncfolder>" +
                                             Ombrix::Util::xmlEscape(gAppRunner->getSyncFolder()) +
                                             "</syncfolder></status></system>");
    });
}

} // namespace Ombrix::Sync
