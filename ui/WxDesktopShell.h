#pragma once

#include "AdminCommands.h"
#include "AlertTimer.h"
#include "TrayMenuActions.h"
#include "UiEventDispatcher.h"
#include "UiEventHandlers.h"

#include <functional>
#include <memory>
#include <string>

class wxDialog;
class WxAppIndicatorTray;
class WxOneShotTimer;
class WxThreadEventBridge;

namespace Ombrix::Sync {
class DesktopRunner;
class DesktopWindows;
} // namespace Ombrix::Sync

// What the settings dialog carries for the whole shell: the 500 ms timer with the alert poll,
// the tray indicator, and the arrival of the workers' events. The dialog makes it in its
// constructor and calls detach() before it is destroyed at exit.
class WxDesktopShell {
public:
    struct Setup {
        std::function<Ombrix::Sync::DesktopRunner*()> runner;
        Ombrix::Sync::DesktopWindows* windows = nullptr;
        // Null: the desktop's process-wide dispatcher.
        std::shared_ptr<Ombrix::Sync::UiEventDispatcher> dispatcher;
        // The branded name of the sync folder (a move puts the folder under it).
        std::function<std::string()> syncFolderName;
        // Where the indicator's icon lives; empty builds the menu without an indicator.
        std::string iconFolder;
    };

    WxDesktopShell(wxDialog& settingsDialog, Setup setup);
    ~WxDesktopShell();
    WxDesktopShell(const WxDesktopShell&) = delete;
    WxDesktopShell& operator=(const WxDesktopShell&) = delete;

    // Stops the timer and takes the dialog away from the workers' events; once it returned no
    // event reaches the dialog, which may then be destroyed.
    void detach();

    // Refreshes the status window and the tray's status line and mark (what every tick does).
    void RunTimer();
    void showNotification(const std::string& message, const std::string& title);
    void processLoginBlocked() { admin_.processLoginBlocked(); }
    void processLoginBlockedAndWipe() { admin_.processLoginBlockedAndWipe(); }

    Ombrix::Sync::UiEventHandlers& handlers() { return handlers_; }
    Ombrix::Sync::AlertTimer& alertTimer() { return *alertTimer_; }
    WxOneShotTimer& timer() { return *timer_; }
    WxAppIndicatorTray& tray() { return *tray_; }
    Ombrix::Sync::TrayMenuActions& trayActions() { return trayActions_; }
    Ombrix::Sync::UiEventDispatcher& dispatcher() { return *dispatcher_; }

private:
    std::function<Ombrix::Sync::DesktopRunner*()> runner_;
    Ombrix::Sync::DesktopWindows& windows_;
    std::shared_ptr<Ombrix::Sync::UiEventDispatcher> dispatcher_;
    Ombrix::Sync::UiEventHandlers handlers_;
    Ombrix::Sync::AdminCommands admin_;
    Ombrix::Sync::TrayMenuActions trayActions_;
    std::unique_ptr<WxOneShotTimer> timer_;
    std::unique_ptr<Ombrix::Sync::AlertTimer> alertTimer_;
    std::unique_ptr<WxAppIndicatorTray> tray_;
    std::unique_ptr<WxThreadEventBridge> bridge_;
    bool attached_ = false;
};
