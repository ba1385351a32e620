#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace Ombrix::Sync {

// "/getsharelink": a public link to a file inside the sync folder, put on the clipboard and
// returned to the caller.
class CoreGetShareLink : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Ombrix::Sync
