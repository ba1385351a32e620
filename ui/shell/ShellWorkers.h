#pragma once

#include "ShellService.h"

#include <memory>

namespace Ombrix::Sync {

// The three services of the running application and the order in which they stop: first the
// quick-edit worker (it uploads through the runner), then the local endpoint, which returns only
// when the requests in flight are answered (its handlers call the runner), and only then the
// runner with its sync worker, scheduler and databases. So no handler can ever reach a runner
// that is gone. Each is shut down and then deleted before the next one is touched.
//
// When the quick-edit worker or the endpoint reports work still running after its shutdown (a
// request past the endpoint's time limit), that service and the runner are stopped but never
// deleted: the process is ending, and what still runs keeps valid objects until it does.
class ShellWorkers {
public:
    ShellWorkers() = default;
    ~ShellWorkers();
    ShellWorkers(const ShellWorkers&) = delete;
    ShellWorkers& operator=(const ShellWorkers&) = delete;

    void setQuickEdit(std::unique_ptr<ShellService> service) { quickEdit_ = std::move(service); }
    void setEndpoint(std::unique_ptr<ShellService> service) { endpoint_ = std::move(service); }
    void setRunner(std::unique_ptr<ShellService> service) { runner_ = std::move(service); }

    bool hasQuickEdit() const { return quickEdit_ != nullptr; }
    bool hasEndpoint() const { return endpoint_ != nullptr; }
    bool hasRunner() const { return runner_ != nullptr; }

    // Stops and deletes what exists, in the order above. Harmless when called again.
    void stopAll();

private:
    // Shuts the service down and deletes it; when work of it still runs, keeps it (false).
    static bool stop(std::unique_ptr<ShellService>& service);

    std::unique_ptr<ShellService> quickEdit_;
    std::unique_ptr<ShellService> endpoint_;
    std::unique_ptr<ShellService> runner_;
};

} // namespace Ombrix::Sync
