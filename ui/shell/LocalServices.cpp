#include "LocalServices.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

// The endpoint and the quick-edit worker join the build in their own steps; until then the
// application runs without them.
std::unique_ptr<ShellService> startLocalEndpoint(const std::string&, const std::string&, FSAppRunner&)
{
    Poco::Logger::get("Sync").information("This build has no local endpoint");
    return nullptr;
}

std::unique_ptr<ShellService> startQuickEditWorker(const std::string&, const std::string&, FSAppRunner&)
{
    Poco::Logger::get("Sync").information("This build has no quick-edit worker");
    return nullptr;
}

} // namespace Ombrix::Sync
