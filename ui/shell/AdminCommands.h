#pragma once

#include "AlertConsumer.h"

#include <functional>

namespace Ombrix::Sync {

class DesktopRunner;
class DesktopWindows;

// What the desktop does with the sync worker's alerts: a notice, or the administrator's block
// and block-and-wipe of this client. After a block the workers stay stopped and the login
// dialog is on screen; the user's next login starts them again.
class AdminCommands : public AlertConsumer {
public:
    static const std::string BLOCKED_NOTICE;
    static const std::string WIPED_NOTICE;

    AdminCommands(std::function<DesktopRunner*()> runner, DesktopWindows& windows);

    void showNotification(const std::string& title, const std::string& message) override;
    void blockLogin() override { processLoginBlocked(); }
    void blockAndWipe() override { processLoginBlockedAndWipe(); }

    // The stored login is removed; the synchronised data stays.
    void processLoginBlocked();
    // The synchronised folders, the sync state, the job records and the download cache are
    // removed; the stored login stays.
    void processLoginBlockedAndWipe();

private:
    std::function<DesktopRunner*()> runner_;
    DesktopWindows& windows_;
};

} // namespace Ombrix::Sync
