#pragma once

#include "ActiveThreadContext.h"

#include <Poco/ActiveResult.h>

namespace Ombrix::Sync {

// The owner of transfer jobs: starts one job's body on a pool thread and hands back its result.
class SimulCallbackBase {
public:
    virtual ~SimulCallbackBase() = default;
    virtual Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) = 0;
};

} // namespace Ombrix::Sync
