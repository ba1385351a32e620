/*
 * Starts the two local services, each built from the application and quick-edit folders and a
 * pointer to the runner, and hands a started one to the caller wrapped in an OwnedService so it is
 * held as a ShellService. A service whose startup() returns false is logged and shut down, and its
 * function returns null.
 */
#include "LocalServices.h"

#include "CoreWebEdit.h"
#include "FSWebEditWorker.h"
#include "FSWebServerWorker.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

} // namespace

std::unique_ptr<ShellService> startLocalEndpoint(const std::string& appFolder, const std::string& quickEditFolder,
                                                 FSAppRunner& runner)
{
    auto endpoint = std::make_unique<FSWebServerWorker>(appFolder, quickEditFolder, &runner);
    // The server's web page reaches quick edit through the endpoint's "/webedit".
    CoreWebEdit::install(*endpoint);
    if (!endpoint->startup()) {
        log().error("The local endpoint could not start (its port may be taken by another program); the client "
                    "runs without it");
        // Shut down even after a failed start, so whatever the start left running is stopped
        // before the unique_ptr destroys the object on return.
        endpoint->shutdown();
        return nullptr;
    }
    return std::make_unique<OwnedService<FSWebServerWorker>>(std::move(endpoint));
}

std::unique_ptr<ShellService> startQuickEditWorker(const std::string& appFolder, const std::string& quickEditFolder,
                                                   FSAppRunner& runner)
{
    auto worker = std::make_unique<FSWebEditWorker>(appFolder, quickEditFolder, &runner);
    if (!worker->startup()) {
        log().error("The quick-edit worker could not start");
        worker->shutdown();
        return nullptr;
    }
    return std::make_unique<OwnedService<FSWebEditWorker>>(std::move(worker));
}

} // namespace Ombrix::Sync
