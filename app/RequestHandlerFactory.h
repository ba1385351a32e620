#pragma once

#include "EndpointCallerCheck.h"
#include "RequestGate.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Ombrix::Sync {

// Picks the handler of each request of the local endpoint by the start of its target, after the
// caller checks (EndpointCallerCheck). Every handler it gives out is counted in the gate until
// the server has deleted it; once the gate is closed only a refusal that touches nothing is given.
class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using HandlerMaker = std::function<std::unique_ptr<Poco::Net::HTTPRequestHandler>()>;

    // What the endpoint's worker and its factory share; outlives both while a handler is out.
    struct Shared {
        explicit Shared(EndpointCallerCheck check) : callerCheck(std::move(check)) {}
        EndpointCallerCheck callerCheck;
        RequestGate gate;
        // Handlers supplied from outside, by route.
        std::mutex handlersMutex;
        std::map<std::string, HandlerMaker> handlers;
    };

    RequestHandlerFactory(std::shared_ptr<Shared> shared, Poco::UInt16 port);

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

    // The route of a request target: the routing table's prefix that takes it ("/status",
    // "/webedit", ...; "/share" for the targets kept from every handler), "/" for "/" itself, or
    // empty when none does. Throws Poco::SyntaxException for a target that is no URI.
    static std::string routeOf(const std::string& target);
    // True for the routes whose handler may be supplied from outside (every one of the table
    // but "/" and "/share").
    static bool isHandledRoute(const std::string& route);

private:
    std::unique_ptr<Poco::Net::HTTPRequestHandler> handlerFor(const Poco::Net::HTTPServerRequest& request);

    std::shared_ptr<Shared> shared_;
    Poco::UInt16 port_;
};

} // namespace Ombrix::Sync
