/*
 * Answers overlay status requests from a process-wide cache keyed by the exact path text; on a
 * miss it asks gAppRunner and stores the answer. setCacheLifetime swaps in a new, empty cache.
 * current hands each request its own shared pointer, so a request started before a swap finishes
 * on the old cache.
 */
#include "CoreOverlayStatusRequestHandler.h"

#include "EndpointPath.h"
#include "EndpointReply.h"
#include "FSAppRunner.h"
#include "FSWebServerWorker.h"

#include <Poco/ExpireCache.h>

#include <memory>
#include <mutex>

namespace Ombrix::Sync {

namespace {

using StatusCache = Poco::ExpireCache<std::string, std::string>;

// The process's one cache of answers; the cache itself is thread-safe, the mutex only guards
// the exchange of the whole cache for one of another lifetime.
struct StatusCacheHolder {
    std::mutex mutex;
    // The ExpireCache argument is the lifetime of an entry in milliseconds: 10000 ms.
    std::shared_ptr<StatusCache> cache = std::make_shared<StatusCache>(10000);

    std::shared_ptr<StatusCache> current()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cache;
    }
};

StatusCacheHolder gStatusCache;

} // namespace

void CoreOverlayStatusRequestHandler::setCacheLifetime(long milliseconds)
{
    std::lock_guard<std::mutex> lock(gStatusCache.mutex);
    gStatusCache.cache = std::make_shared<StatusCache>(milliseconds);
}

void CoreOverlayStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                    Poco::Net::HTTPServerResponse& response)
{
    std::string status;
    try {
        const std::string path = EndpointPath::readPath(request);
        const std::shared_ptr<StatusCache> cache = gStatusCache.current();
        if (Poco::SharedPtr<std::string> cached = cache->get(path)) {
            status = *cached;
        } else {
            status = gAppRunner->getOverlayForPath(path);
            // Every answer is cached whatever its value, so the runner is asked again for this
            // path only after the entry expires.
            cache->add(path, status);
        }
    } catch (...) {
        // Any exception, whether from reading the path or from the runner, answers 403.
        EndpointReply::guarded("handleRequest", [&] { EndpointReply::sendForbidden(response); });
        return;
    }
    EndpointReply::guarded("handleRequest", [&] {
        EndpointReply::sendXml(response, "<overlays><overlay><status>" + status + "</status></overlay></overlays>");
    });
}

} // namespace Ombrix::Sync
