#pragma once

#include <Poco/Net/HTTPServerResponse.h>

#include <functional>
#include <string>

namespace Ombrix::Sync {

// The replies of the local endpoint and the frame its handlers write them in.
class EndpointReply {
public:
    static const std::string kNotFoundBody;   // "404 Sorry, Page Not Found!"
    static const std::string kForbiddenBody;  // "404 Sorry, Forbidden"

    // Status, content type and the whole body at once.
    static void send(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                     const std::string& contentType, const std::string& body);
    static void sendXml(Poco::Net::HTTPServerResponse& response, const std::string& body);
    static void sendNotFound(Poco::Net::HTTPServerResponse& response);
    static void sendForbidden(Poco::Net::HTTPServerResponse& response);

    // Runs `write` (the writing of a reply); an exception is only logged on the root logger in
    // the common form, with `place` for one of no known kind.
    static void guarded(const std::string& place, const std::function<void()>& write);
};

} // namespace Ombrix::Sync
