#include "ShellWorkers.h"

namespace Ombrix::Sync {

ShellWorkers::~ShellWorkers()
{
    stopAll();
}

void ShellWorkers::stopAll()
{
    stop(quickEdit_);
    stop(endpoint_);
    stop(runner_);
}

void ShellWorkers::stop(std::unique_ptr<ShellService>& service)
{
    if (!service)
        return;
    service->shutdown();
    service.reset();
}

} // namespace Ombrix::Sync
