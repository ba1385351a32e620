#include "ShellWorkers.h"

#include <Poco/Logger.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace Ombrix::Sync {

namespace {

// Lets go of a service that threads still use, without deleting it (the leak checker is told it
// is meant).
void abandon(std::unique_ptr<ShellService>& service)
{
    ShellService* kept = service.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);
#else
    (void)kept;
#endif
}

} // namespace

ShellWorkers::~ShellWorkers()
{
    stopAll();
}

void ShellWorkers::stopAll()
{
    const bool quickEditDone = stop(quickEdit_);
    const bool endpointDone = stop(endpoint_);
    if (quickEditDone && endpointDone) {
        stop(runner_);
        return;
    }
    if (runner_) {
        Poco::Logger::get("Sync").error("Work of the local services still runs at exit: the runner is stopped but "
                                        "kept until the process ends");
        runner_->shutdown();
        abandon(runner_);
    }
}

bool ShellWorkers::stop(std::unique_ptr<ShellService>& service)
{
    if (!service)
        return true;
    if (!service->shutdown()) {
        abandon(service);
        return false;
    }
    service.reset();
    return true;
}

} // namespace Ombrix::Sync
