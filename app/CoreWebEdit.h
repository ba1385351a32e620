#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace Ombrix::Sync {

class FSWebServerWorker;

// "/webedit": the server's web page asks the client to open one of the account's files for
// editing. Logs in with a connector of its own, opens the file (launchQuickEdit) into the
// quick-edit folder and answers with the quick-edit page. The endpoint's caller checks (Host,
// Origin or Referer, local user) have run before it is made.
class CoreWebEdit : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // Supplies this handler for "/webedit" of the endpoint (any time, also while it runs).
    static bool install(FSWebServerWorker& endpoint);
};

} // namespace Ombrix::Sync
