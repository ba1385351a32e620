#pragma once

#include "ActiveThreadContext.h"

#include <Poco/ActiveMethod.h>
#include <Poco/ActiveResult.h>

namespace Ombrix::Sync {

// The owner of transfer jobs. Its job body simulImpl does one transfer and calls the owner's
// callbacks on the thread it runs on; a transfer pool runs it on the pool's own threads.
class SimulCallbackBase {
public:
    SimulCallbackBase() : lone(this, &SimulCallbackBase::simulImpl) {}
    virtual ~SimulCallbackBase() = default;
    SimulCallbackBase(const SimulCallbackBase&) = delete;
    SimulCallbackBase& operator=(const SimulCallbackBase&) = delete;

    // The job body: returns the context with `result` and `error` set.
    virtual ActiveThreadContext simulImpl(const ActiveThreadContext& job) = 0;
    // The same on the job itself, which a pool hands over whole: an owner whose jobs carry much
    // spares the copy by doing its work right there.
    virtual void simulRun(ActiveThreadContext& job) { job = simulImpl(job); }
    // Starts one job outside a pool, on POCO's shared threads, and returns its result at once.
    virtual Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) { return lone(job); }

private:
    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, SimulCallbackBase> lone;
};

} // namespace Ombrix::Sync
