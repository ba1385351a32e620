#pragma once

#include "FSAppRunnerDesktop.h"

#include <memory>

namespace Ombrix::Sync {

// The desktop's view of whichever runner the application holds at the moment (it can be
// replaced, and it is gone before start-up and after exit).
class DesktopRunnerView {
public:
    // Null when there is no runner.
    DesktopRunner* of(FSAppRunner* runner);

private:
    FSAppRunner* seen_ = nullptr;
    std::unique_ptr<FSAppRunnerDesktop> view_;
};

} // namespace Ombrix::Sync
