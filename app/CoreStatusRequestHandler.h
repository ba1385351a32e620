#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace Ombrix::Sync {

// "/status": where the sync folder is.
class CoreStatusRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Ombrix::Sync
