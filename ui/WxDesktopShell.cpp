/*
 * Wires the settings dialog to the shell's parts. The constructor builds the one-shot timer whose
 * ticks go to the alert timer, the tray with its menu, and the bridge that hands the workers'
 * events to the handlers. The alert timer calls RunTimer through its hook, which refreshes the
 * status window and the tray. detach() undoes the wiring once, and the destructor calls it as
 * well.
 */
#include "WxDesktopShell.h"

#include "DesktopNotices.h"
#include "DesktopRunner.h"
#include "DesktopWindows.h"
#include "StatusView.h"
#include "WxAppIndicatorTray.h"
#include "WxOneShotTimer.h"
#include "WxThreadEventBridge.h"

#include <wx/dialog.h>

using namespace Ombrix::Sync;

WxDesktopShell::WxDesktopShell(wxDialog& settingsDialog, Setup setup)
    : runner_(std::move(setup.runner)),
      windows_(*setup.windows),
      dispatcher_(setup.dispatcher ? std::move(setup.dispatcher) : UiEventDispatcher::desktop()),
      handlers_(runner_, windows_),
      admin_(runner_, windows_),
      trayActions_(runner_, windows_, std::move(setup.syncFolderName))
{
    // The lambda reads alertTimer_ only when the timer fires, and alertTimer_ is set on the next
    // statement.
    timer_ = std::make_unique<WxOneShotTimer>(settingsDialog, [this] { alertTimer_->onTick(); });
    alertTimer_ = std::make_unique<AlertTimer>(
        *timer_,
        AlertTimer::Hooks{[this] { return windows_.exiting(); }, [this] { RunTimer(); },
                          [this](Ombrix::System::NotificationQueue::Item& item) {
                              // The runner getter may give null; then there is no alert item to
                              // take.
                              auto* runner = runner_();
                              return runner && runner->getNextAlertItem(item);
                          }},
        admin_);
    alertTimer_->start();

    // The tray is built after the alert timer has started, so the first refresh may only run once
    // the event loop delivers a tick.
    tray_ = std::make_unique<WxAppIndicatorTray>(trayActions_);
    tray_->createMenu(setup.iconFolder);
    tray_->updateMenu();

    bridge_ = std::make_unique<WxThreadEventBridge>(settingsDialog, handlers_);
    dispatcher_->setTarget(bridge_.get());
    attached_ = true;
}

WxDesktopShell::~WxDesktopShell()
{
    detach();
}

void WxDesktopShell::detach()
{
    // A second call, or the destructor after an explicit detach(), does nothing.
    if (!attached_)
        return;
    attached_ = false;
    // Takes the bridge off the dispatcher, so worker events sent from now on no longer reach the
    // dialog.
    dispatcher_->clearTarget();
    timer_->stop();
}

void WxDesktopShell::RunTimer()
{
    if (auto* view = windows_.statusView())
        view->runTimer();
    tray_->refresh();
}

void WxDesktopShell::showNotification(const std::string& message, const std::string&)
{
    DesktopNotices::show(runner_(), message);
}
