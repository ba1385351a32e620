/*
 * Carries out the tray menu's items on the user interface thread against the runner and the window
 * set. The runner is fetched through a callback on each use and may be null, and then the
 * runner-bound items do nothing. Handlers that open a modal prompt take a weak pointer to life_
 * before it and test it, together with windows_.exiting(), after it. The query methods supply the
 * check mark, the icon and the status submenu's line.
 */
#include "TrayMenuActions.h"

#include "AppIcons.h"

#include "DesktopPrompts.h"
#include "DesktopRunner.h"
#include "DesktopWindows.h"
#include "StatusLineText.h"
#include "SyncFolderMove.h"

#include <Util.h>

#include <Poco/Logger.h>

namespace Ombrix::Sync {

using Icon = Ombrix::DesktopPrompts::Icon;

TrayMenuActions::TrayMenuActions(std::function<DesktopRunner*()> runner, DesktopWindows& windows,
                                 std::function<std::string()> syncFolderName)
    : runner_(std::move(runner)), windows_(windows), syncFolderName_(std::move(syncFolderName))
{
}

bool TrayMenuActions::goneOrExiting(const std::weak_ptr<int>& alive) const
{
    // alive expires once this object's life_ is destroyed; true means no member may be touched any
    // more.
    return alive.expired() || windows_.exiting();
}

void TrayMenuActions::run(TrayAction action)
{
    // Once the exit has begun, no item runs.
    if (windows_.exiting())
        return;
    switch (action) {
    case TrayAction::None:
    // StatusUpdate is the action of the "Status" parent entry; nothing runs for it, and its line
    // comes from statusLine.
    case TrayAction::StatusUpdate:
        break;
    case TrayAction::OpenSyncFolder:
        openSyncFolder();
        break;
    case TrayAction::OpenServer:
        openServer();
        break;
    case TrayAction::ForceSync:
        forceSync();
        break;
    case TrayAction::RunOfflineJobs:
        runOfflineJobs();
        break;
    case TrayAction::CloudBrowser:
        cloudBrowser();
        break;
    case TrayAction::Activity:
        activity();
        break;
    case TrayAction::Errors:
        errors();
        break;
    case TrayAction::ShowStatus:
        showStatus();
        break;
    case TrayAction::SyncEnable:
        syncEnable();
        break;
    case TrayAction::ChangeLocation:
        changeLocation();
        break;
    case TrayAction::ResetSync:
        resetSync();
        break;
    case TrayAction::Settings:
        settings();
        break;
    case TrayAction::AdvancedSettings:
        advancedSettings();
        break;
    case TrayAction::Troubleshooting:
        troubleshooting();
        break;
    case TrayAction::About:
        about();
        break;
    case TrayAction::Quit:
        quit();
        break;
    }
}

void TrayMenuActions::openSyncFolder()
{
    if (auto* runner = runner_())
        Ombrix::Util::launchDefaultBrowser(runner->getSyncFolder());
}

void TrayMenuActions::openServer()
{
    auto* runner = runner_();
    if (!runner)
        return;
    const std::string url = runner->getServerURL();
    // An empty address means the server is not configured, so the user is warned instead of a
    // browser being opened with nothing.
    if (url.empty()) {
        Ombrix::DesktopPrompts::current().message("Warning", "Server settings not setup. Please set it up first.",
                                                  Icon::Error);
        return;
    }
    Ombrix::Util::launchDefaultBrowser(url);
}

void TrayMenuActions::forceSync()
{
    if (auto* runner = runner_())
        runner->checkForFSChanges();
}

void TrayMenuActions::runOfflineJobs()
{
    if (auto* runner = runner_())
        runner->runManual();
}

void TrayMenuActions::cloudBrowser()
{
    // The file browser opens only while a runner exists.
    if (runner_())
        windows_.openCloudBrowser();
}

void TrayMenuActions::activity()
{
    // Activity and errors open the same window and differ only in the argument passed.
    windows_.showActivity(-1);
}

void TrayMenuActions::errors()
{
    windows_.showActivity(-2);
}

void TrayMenuActions::showStatus()
{
    windows_.showStatusWindow();
}

bool TrayMenuActions::syncEnable()
{
    auto* runner = runner_();
    if (!runner)
        return false;
    // The choice is made from the current state, and the state is read back afterwards, so the
    // mark follows what actually happened even when startup fails.
    if (runner->isRunning())
        runner->shutdown();
    else
        runner->startup();
    return runner->isRunning();
}

bool TrayMenuActions::syncEnabled() const
{
    auto* runner = runner_();
    return runner && runner->isRunning();
}

std::string TrayMenuActions::trayIcon() const
{
    auto* runner = runner_();
    const bool running = runner && runner->isRunning();
    // Busy is asked only when running, so getSyncStatus is never called on a null runner and a
    // stopped runner is passed false for busy.
    return AppIcons::trayIcon(running, running && StatusLineText::workerBusy(runner->getSyncStatus()));
}

std::string TrayMenuActions::statusLine() const
{
    auto* runner = runner_();
    const bool running = runner && runner->isRunning();
    // Totals are asked only while running; otherwise zeros are passed, which trayLine ignores in
    // favour of "Nothing to Report".
    return StatusLineText::trayLine(running, running ? runner->totalFiles() : 0, running ? runner->totalSize() : 0);
}

void TrayMenuActions::changeLocation()
{
    auto* runner = runner_();
    if (!runner)
        return;
    auto& prompts = Ombrix::DesktopPrompts::current();
    // Taken before the chooser so that survival can be tested once it returns.
    const std::weak_ptr<int> alive = life_;
    const std::string current = runner->getSyncFolder();
    const auto chosen = prompts.chooseFolder("Choose Sync Location", current);
    // A cancelled chooser gives no value and ends the handler, just as an expired object or a
    // begun exit does.
    if (goneOrExiting(alive) || !chosen)
        return;
    const std::string name = syncFolderName_();
    const std::string target = SyncFolderMove::target(*chosen, name);
    // Checked before asking, so a refused target never reaches the confirmation box.
    const auto refusal = SyncFolderMove::check(current, target, name);
    if (refusal != SyncFolderMove::Refusal::None) {
        prompts.message("Sync Location Not Changed", SyncFolderMove::message(refusal), Icon::Error);
        return;
    }
    const bool yes = prompts.askYesNo(
        "Change Sync Location?",
        "This will move the Sync folder and all the files inside from its current location into the folder " + target);
    if (goneOrExiting(alive) || !yes)
        return;
    // Fetched again after the confirmation box rather than reusing the pointer taken before it.
    runner = runner_();
    if (!runner)
        return;
    bool moved = false;
    // moved is captured by reference and set inside the busy step; the result is reported only if
    // this object survives it and the exit has not begun.
    windows_.whileBusy("Changing Sync Location, Please wait...", [&] { moved = runner->changeSyncFolder(target); });
    if (goneOrExiting(alive))
        return;
    if (moved)
        prompts.message("Sync Location changed", "Folder Location Changed Successfully!", Icon::Information);
    else
        prompts.message("Sync Location Not Changed", "Folder Location Change Failed!", Icon::Information);
}

void TrayMenuActions::resetSync()
{
    // Taken before the confirmation box, as in changeLocation.
    const std::weak_ptr<int> alive = life_;
    const bool yes = Ombrix::DesktopPrompts::current().askYesNo(
        "Confirm Clear Synchronization Data",
        "Do you want to clear all Synchronization Data? Warning: This might require a resync of the all contents in "
        "the sync folder once again");
    if (goneOrExiting(alive) || !yes)
        return;
    // Without a runner nothing is cleared, but the login window is still shown.
    if (auto* runner = runner_()) {
        // The reset refuses while a worker object exists, running or not.
        runner->shutdown();
        // A failed reset is only logged; the user is still sent to the login window.
        if (!runner->resetSyncData())
            Poco::Logger::get("Sync").error("Reset all Sync Data did not complete");
    }
    windows_.showLogin();
    windows_.updateLoginControls();
}

void TrayMenuActions::settings()
{
    windows_.showLogin();
}

void TrayMenuActions::advancedSettings()
{
    windows_.showAdvancedSettings();
}

void TrayMenuActions::troubleshooting()
{
    // The log folder is opened through launchDefaultBrowser, just as the sync folder is.
    if (auto* runner = runner_())
        Ombrix::Util::launchDefaultBrowser(runner->getSyncLogFolder());
}

void TrayMenuActions::about()
{
    windows_.showAbout();
}

void TrayMenuActions::quit()
{
    windows_.quit();
}

} // namespace Ombrix::Sync
