#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace Ombrix::Sync {

// "/getoverlaystatus": the one-word sync state of a local path ("none", "ok", "modified",
// "conflict", "unknown"), from a cache shared by all requests in which an answer lives 10 s, or
// else from the runner's getOverlayForPath.
class CoreOverlayStatusRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // How long a cached answer lives (10000 ms unless changed); empties the cache. For tests.
    static void setCacheLifetime(long milliseconds);
};

} // namespace Ombrix::Sync
