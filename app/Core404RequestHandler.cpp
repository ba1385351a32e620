/*
 * Answers every request it gets with the not-found reply, written inside EndpointReply::guarded,
 * without reading the request.
 */
#include "Core404RequestHandler.h"

#include "EndpointReply.h"

namespace Ombrix::Sync {

void Core404RequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response)
{
    EndpointReply::guarded("handleRequest", [&] { EndpointReply::sendNotFound(response); });
}

} // namespace Ombrix::Sync
