/*
 * Keeps the process-wide opener in a lazily made InstalledInstance, falling back to a static
 * XdgOpener whenever nothing, or null, is installed.
 */
#include "DesktopOpener.h"

#include "InstalledInstance.h"

namespace Ombrix {

namespace {
InstalledInstance<DesktopOpener>& installed()
{
    static InstalledInstance<DesktopOpener> instance;
    return instance;
}
} // namespace

DesktopOpener& DesktopOpener::current()
{
    static XdgOpener xdgOpener;
    return installed().current(xdgOpener);
}

void DesktopOpener::install(std::shared_ptr<DesktopOpener> opener)
{
    installed().install(std::move(opener));
}

} // namespace Ombrix
