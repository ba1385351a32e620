#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace Ombrix::Sync {

// "/", "/share" and every target no other handler of the local endpoint takes.
class Core404RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Ombrix::Sync
