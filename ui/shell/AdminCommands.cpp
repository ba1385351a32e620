/*
 * Carries out the sync worker's alerts on the desktop. Both block handlers first shut the runner
 * down, then clear data: the stored login for a block, or the synced folders and sync data for
 * block-and-wipe. A failed step is only logged and the handler goes on. Each handler ends with its
 * notice, the login dialog and refreshed login controls. The runner getter is called again for the
 * notice, so the notice uses whatever runner the application holds at that moment.
 */
#include "AdminCommands.h"

#include "DesktopNotices.h"
#include "DesktopRunner.h"
#include "DesktopWindows.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

const std::string AdminCommands::BLOCKED_NOTICE = "Admin has blocked this client. Login disallowed";
const std::string AdminCommands::WIPED_NOTICE =
    "Admin has blocked and issued remote wipe of this client. Login disallowed";

AdminCommands::AdminCommands(std::function<DesktopRunner*()> runner, DesktopWindows& windows)
    : runner_(std::move(runner)), windows_(windows)
{
}

// The title is ignored; only the message is shown.
void AdminCommands::showNotification(const std::string&, const std::string& message)
{
    DesktopNotices::show(runner_(), message);
}

void AdminCommands::processLoginBlocked()
{
    Poco::Logger::root().debug("++++++++++++ Process LOGIN BLOCK");
    if (auto* runner = runner_()) {
        // Always, not only while the worker's thread runs: the resets refuse to act while a
        // worker object exists, and a worker that stopped on its own is still one.
        runner->shutdown();
        if (!runner->resetConfigData())
            Poco::Logger::get("Sync").error("The administrator's block could not remove the stored login");
    }
    // The notice and the login dialog appear even when no runner exists.
    DesktopNotices::show(runner_(), BLOCKED_NOTICE);
    windows_.showLogin();
    windows_.updateLoginControls();
}

void AdminCommands::processLoginBlockedAndWipe()
{
    Poco::Logger::root().debug("++++++++++++ Process LOGIN BLOCK and WIPE");
    if (auto* runner = runner_()) {
        runner->shutdown();
        // The wipe and the reset each run whatever the other's result; a failure only adds a log
        // line.
        if (!runner->doRemoteWipe())
            Poco::Logger::get("Sync").error("The administrator's remote wipe could not delete every synced folder");
        if (!runner->resetSyncData())
            Poco::Logger::get("Sync").error("The administrator's remote wipe could not reset the sync data");
    }
    DesktopNotices::show(runner_(), WIPED_NOTICE);
    windows_.showLogin();
    windows_.updateLoginControls();
}

} // namespace Ombrix::Sync
