/*
 * Picks a handler for each request of the local endpoint. The caller is checked first, then the
 * target is matched against a fixed list of route prefixes, and a handler supplied at run time for
 * a route is preferred over the built-in one. Once the gate is entered, the chosen handler is
 * wrapped so the request stays counted until the server deletes it. Unknown, malformed or
 * unavailable routes get the 404 handler, and refused callers get 403.
 */
#include "RequestHandlerFactory.h"

#include "Core404RequestHandler.h"
#include "CoreFileBrowser.h"
#include "CoreFileChanged.h"
#include "CoreGetShareLink.h"
#include "CoreLock.h"
#include "CoreOverlayStatusRequestHandler.h"
#include "CoreStatusRequestHandler.h"
#include "CoreSyncNow.h"
#include "CoreUnlock.h"
#include "CoreViewWebFile.h"
#include "EndpointConnections.h"
#include "EndpointReply.h"
#include "FSAppRunner.h"
#include "FSWebServerWorker.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

template <class Handler>
std::unique_ptr<Poco::Net::HTTPRequestHandler> make()
{
    return std::make_unique<Handler>();
}

// builtIn may be null. Such a route is known to the factory but has a handler only when one is
// supplied in the shared handlers map.
struct Route {
    const char* prefix;
    RequestHandlerFactory::HandlerMaker builtIn;   // null: none of its own
};

// In the order the prefixes are tried: the first whose text the target begins with takes it.
const Route kRoutes[] = {
    {"/status", make<CoreStatusRequestHandler>},
    {"/share", nullptr},
    {"/getoverlaystatus", make<CoreOverlayStatusRequestHandler>},
    {"/getsharelink", make<CoreGetShareLink>},
    {"/viewwebfile", make<CoreViewWebFile>},
    {"/webedit", nullptr},   // supplied by the quick-edit code
    {"/syncnow", make<CoreSyncNow>},
    {"/lock", make<CoreLock>},
    {"/unlock", make<CoreUnlock>},
    {"/filebrowser", make<CoreFileBrowser>},
    {"/filechanged", make<CoreFileChanged>},
};

// Finds a route by exact match on its prefix, once routeOf has reduced a target to one.
const Route* routeEntry(const std::string& route)
{
    for (const Route& r : kRoutes)
        if (route == r.prefix)
            return &r;
    return nullptr;
}

// A fixed answer that reads nothing and touches nothing.
class FixedReply : public Poco::Net::HTTPRequestHandler {
public:
    FixedReply(Poco::Net::HTTPResponse::HTTPStatus status, std::string body)
        : status_(status), body_(std::move(body))
    {
    }
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        EndpointReply::guarded("handleRequest",
                               [&] { EndpointReply::send(response, status_, "text/html", body_); });
    }

private:
    Poco::Net::HTTPResponse::HTTPStatus status_;
    std::string body_;
};

// Holds its request in the gate until the server deletes the handler.
class GatedHandler : public Poco::Net::HTTPRequestHandler {
public:
    GatedHandler(std::shared_ptr<RequestHandlerFactory::Shared> shared,
                 std::unique_ptr<Poco::Net::HTTPRequestHandler> inner)
        : shared_(std::move(shared)), inner_(std::move(inner))
    {
    }
    // The inner handler is destroyed before leave, so its destructor still runs while shutdown is
    // counting the request.
    ~GatedHandler() override
    {
        inner_.reset();
        shared_->gate.leave();
    }
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        inner_->handleRequest(request, response);
    }

private:
    std::shared_ptr<RequestHandlerFactory::Shared> shared_;
    std::unique_ptr<Poco::Net::HTTPRequestHandler> inner_;
};

} // namespace

RequestHandlerFactory::RequestHandlerFactory(std::shared_ptr<Shared> shared, Poco::UInt16 port)
    : shared_(std::move(shared)), port_(port)
{
}

std::string RequestHandlerFactory::routeOf(const std::string& target)
{
    // The parse only rejects targets that Poco::URI cannot read; the match below works on the raw
    // target text.
    const Poco::URI parsed(target);   // throws for a target that is no URI
    (void)parsed;
    if (target == "/")
        return "/";
    // Matching is by prefix, so "/statusx" and "/status?x=1" both go to "/status". A prefix that
    // begins another prefix must therefore come after it in kRoutes.
    for (const Route& r : kRoutes)
        if (target.compare(0, std::char_traits<char>::length(r.prefix), r.prefix) == 0)
            return r.prefix;
    return std::string();
}

bool RequestHandlerFactory::isHandledRoute(const std::string& route)
{
    // "/share" is listed only so that its targets get a route; handlerFor answers it as not found.
    return route != "/share" && routeEntry(route) != nullptr;
}

std::unique_ptr<Poco::Net::HTTPRequestHandler>
RequestHandlerFactory::handlerFor(const Poco::Net::HTTPServerRequest& request)
{
    const std::string& target = request.getURI();
    std::string refusal;
    try {
        // A check that throws counts as a refusal carrying the exception text, so no request gets
        // past an unchecked caller.
        refusal = shared_->callerCheck.refusal(request, port_, gAppRunner->getServerURL());
    } catch (const std::exception& e) {
        refusal = std::string("the caller could not be checked: ") + e.what();
    }
    if (!refusal.empty()) {
        log().warning("Refused request for " + target + ": " + refusal);
        return std::make_unique<FixedReply>(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, EndpointReply::kForbiddenBody);
    }

    std::string route;
    try {
        route = routeOf(target);
    } catch (const Poco::Exception&) {
        return make<Core404RequestHandler>();
    }
    if (route.empty()) {
        log().error("URL Handler not found for " + target);
        return make<Core404RequestHandler>();
    }
    if (route == "/" || route == "/share")
        return make<Core404RequestHandler>();

    HandlerMaker maker;
    {
        // The supplied maker is copied out under the lock and called after the lock is released,
        // so building a handler never holds handlersMutex.
        std::lock_guard<std::mutex> lock(shared_->handlersMutex);
        auto supplied = shared_->handlers.find(route);
        if (supplied != shared_->handlers.end())
            maker = supplied->second;
    }
    if (!maker)
        maker = routeEntry(route)->builtIn;
    std::unique_ptr<Poco::Net::HTTPRequestHandler> handler = maker ? maker() : nullptr;
    if (!handler) {
        log().error("No handler available for " + target);
        return make<Core404RequestHandler>();
    }
    return handler;
}

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest& request)
{
    // The header is in: from here on the connection is a request being handled.
    EndpointConnections::headerComplete();
    // A closed gate answers 503 without running handlerFor, so nothing reaches the runner during
    // shutdown.
    if (!shared_->gate.enter())
        return new FixedReply(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "503 Sorry, Shutting Down");
    try {
        return new GatedHandler(shared_, handlerFor(request));
    } catch (...) {
        shared_->gate.leave();
        return new FixedReply(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, EndpointReply::kForbiddenBody);
    }
}

} // namespace Ombrix::Sync
