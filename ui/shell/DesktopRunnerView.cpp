/*
 * Caches one FSAppRunnerDesktop per runner pointer, rebuilding it when the runner changes and
 * dropping it on null.
 */
#include "DesktopRunnerView.h"

namespace Ombrix::Sync {

DesktopRunner* DesktopRunnerView::of(FSAppRunner* runner)
{
    if (!runner) {
        seen_ = nullptr;
        view_.reset();
        return nullptr;
    }
    if (runner != seen_ || !view_) {
        view_ = std::make_unique<FSAppRunnerDesktop>(*runner);
        seen_ = runner;
    }
    return view_.get();
}

} // namespace Ombrix::Sync
