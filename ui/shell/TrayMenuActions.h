#pragma once

#include "TrayMenuModel.h"

#include <functional>
#include <memory>
#include <string>

namespace Ombrix::Sync {

class DesktopRunner;
class DesktopWindows;

// What the tray menu's items do. Everything runs on the user interface thread; a handler that
// opens a box or a chooser checks after it whether the exit began meanwhile and then stops.
class TrayMenuActions {
public:
    TrayMenuActions(std::function<DesktopRunner*()> runner, DesktopWindows& windows,
                    std::function<std::string()> syncFolderName);

    void run(TrayAction action);

    void openSyncFolder();
    void openServer();
    void forceSync();
    void runOfflineJobs();
    void cloudBrowser();
    void activity();
    void errors();
    void showStatus();
    // Stops the workers when the sync worker runs, else starts them. Returns whether it runs
    // afterwards: the check mark shows that, not a flipped guess.
    bool syncEnable();
    void changeLocation();
    void resetSync();
    void settings();
    void advancedSettings();
    void troubleshooting();
    void about();
    void quit();

    // The text of the "Status" submenu's line.
    std::string statusLine() const;
    // Whether the sync worker runs (the "Sync Enable" mark).
    bool syncEnabled() const;
    // The indicator's icon for the same state (AppIcons::trayIcon).
    std::string trayIcon() const;

private:
    std::function<DesktopRunner*()> runner_;
    DesktopWindows& windows_;
    std::function<std::string()> syncFolderName_;
    // Expires with this object (see UiEventHandlers): after a nested loop a handler goes on only
    // while it holds and the exit has not begun.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    bool goneOrExiting(const std::weak_ptr<int>& alive) const;
};

} // namespace Ombrix::Sync
