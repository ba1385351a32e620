/*
 * Writes the endpoint's fixed replies. Every helper funnels into send, which sets status and
 * content type and sends the body in one buffer. guarded wraps such a write so that no exception
 * leaves a request handler.
 */
#include "EndpointReply.h"

#include "Exception.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Ombrix::Sync {

const std::string EndpointReply::kNotFoundBody = "404 Sorry, Page Not Found!";
const std::string EndpointReply::kForbiddenBody = "404 Sorry, Forbidden";

void EndpointReply::send(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                         const std::string& contentType, const std::string& body)
{
    response.setStatusAndReason(status);
    response.setContentType(contentType);
    // sendBuffer sets the content length from the body's size and sends header and body together;
    // the response cannot be written a second time after this.
    response.sendBuffer(body.data(), body.size());
}

void EndpointReply::sendXml(Poco::Net::HTTPServerResponse& response, const std::string& body)
{
    send(response, Poco::Net::HTTPResponse::HTTP_OK, "text/xml", body);
}

void EndpointReply::sendNotFound(Poco::Net::HTTPServerResponse& response)
{
    send(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "text/html", kNotFoundBody);
}

void EndpointReply::sendForbidden(Poco::Net::HTTPServerResponse& response)
{
    send(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "text/html", kForbiddenBody);
}

void EndpointReply::guarded(const std::string& place, const std::function<void()>& write)
{
    Poco::Logger& root = Poco::Logger::root();
    try {
        write();
    } catch (const Poco::Exception& e) {
        // Poco exceptions come first, since they carry display text, name and message.
        root.error("Caught Poco::Exception : " + e.displayText() + " " + e.name() + " " + e.message());
    } catch (const Ombrix::Exception& e) {
        root.error("Caught Ombrix::Exception : " + e.message());
    } catch (...) {
        // Only an exception of no known kind names the place. A std::exception that is neither of
        // the two types above also lands here, without its what() text.
        root.error(place + "Unknown Exception caught : ");
    }
}

} // namespace Ombrix::Sync
