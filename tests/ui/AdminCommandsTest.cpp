/*
 * Drives AdminCommands against the recording runner and windows of ShellFixture, first directly
 * and then through AlertTimer. Each order shuts the workers down, resets data and brings back the
 * login window. When notifications are on, it also posts one notice. A wipe also runs the remote
 * wipe and resets sync data rather than config data. The second test feeds queued alerts through
 * the timer to show that only Command alerts act, while Notice alerts and admin messages are shown
 * as text.
 */
#include "AlertItems.h"
#include "ShellFixture.h"

#include <AdminCommands.h>
#include <AlertTimer.h>

using namespace Ombrix::Sync;
using Calls = std::vector<std::string>;
using Item = Ombrix::System::NotificationQueue::Item;
using Kind = Ombrix::System::NotificationQueue::Kind;

namespace {

class AdminCommandsTest : public ShellFixture {
protected:
    // Built from the fixture's runner getter and windows, so every call it makes shows up in
    // runner.calls and windows.calls.
    AdminCommands commands{runnerGetter, windows};
};

} // namespace

TEST_F(AdminCommandsTest, BlockAndWipeTable)
{
    struct Case {
        const char* name;
        bool wipe;
        bool running;
        bool workerObject;
        bool notificationsOn;
        Calls runnerCalls;
        const char* notice;
    };
    const std::vector<Case> cases = {
        {"block while syncing", false, true, true, true, {"shutdown", "resetConfigData:done"},
         "Admin has blocked this client. Login disallowed"},
        {"block with a stopped worker object", false, false, true, true, {"shutdown", "resetConfigData:done"},
         "Admin has blocked this client. Login disallowed"},
        {"block, notices off", false, true, true, false, {"shutdown", "resetConfigData:done"}, nullptr},
        {"wipe while syncing", true, true, true, true, {"shutdown", "doRemoteWipe", "resetSyncData:done"},
         "Admin has blocked and issued remote wipe of this client. Login disallowed"},
        {"wipe, idle", true, false, false, true, {"shutdown", "doRemoteWipe", "resetSyncData:done"},
         "Admin has blocked and issued remote wipe of this client. Login disallowed"},
    };
    for (const auto& c : cases) {
        // The fixture is shared across cases, so the recorders and the notifier are cleared, and
        // the runner flags set, before each order.
        runner.calls.clear();
        windows.calls.clear();
        notifier->clear();
        runner.running = c.running;
        runner.workerObject = c.workerObject;
        runner.notificationsOn = c.notificationsOn;
        if (c.wipe)
            commands.blockAndWipe();
        else
            commands.blockLogin();
        EXPECT_EQ(runner.calls, c.runnerCalls) << c.name;
        EXPECT_FALSE(runner.running) << c.name << ": the workers stay stopped";
        EXPECT_EQ(windows.calls, (Calls{"showLogin", "updateLoginControls"})) << c.name;
        if (c.notice)
            EXPECT_EQ(noticeBodies(), (std::vector<std::string>{c.notice})) << c.name;
        else
            EXPECT_TRUE(notifier->notices().empty()) << c.name;
    }
}

// Through the timer: only the sync worker's command alerts block or wipe; a notice that reads
// "10001" is shown as text.
TEST_F(AdminCommandsTest, TimerObeysCommandsAndShowsNotices)
{
    // This timer only records whether it is armed; the loop below plays the toolkit by firing it
    // only while armed.
    class Timer : public OneShotTimer {
    public:
        void startOnce(int) override { armed = true; }
        void stop() override { armed = false; }
        bool armed = false;
    } timer;
    AlertTimer alertTimer(timer,
                          AlertTimer::Hooks{[this] { return windows.exiting(); }, [this] { windows.runTimer(); },
                                            [this](Item& item) { return runner.getNextAlertItem(item); }},
                          commands);
    runner.running = runner.workerObject = true;
    runner.alerts = {alertItem("10001", Kind::Notice), alertItem("Admin Message: hi", Kind::Command),
                     alertItem("10001", Kind::Command)};
    alertTimer.start();
    // Three alerts need 63 ticks: the timer polls once every 21 ticks and takes one alert per
    // poll.
    for (int i = 0; i < 63 && timer.armed; ++i) {
        timer.armed = false;
        alertTimer.onTick();
    }
    EXPECT_EQ(noticeBodies(), (std::vector<std::string>{
                                  "10001", "Admin Message: hi",
                                  "Admin has blocked and issued remote wipe of this client. Login disallowed"}));
    EXPECT_EQ(runner.calls, (Calls{"shutdown", "doRemoteWipe", "resetSyncData:done"}));
}
