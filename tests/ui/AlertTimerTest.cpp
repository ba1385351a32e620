/*
 * Tests AlertTimer, which on each tick of a one-shot 500 ms timer refreshes the status, polls for
 * an alert every 21st tick and re-arms itself until the exit begins. The fixture stands in for the
 * toolkit: ManualTimer records arming, and the hooks count refreshes and polls and pop alerts from
 * a deque. The recording consumer collects notices, blocks and wipes. Ticks go through fire() so
 * that a tick happens only when the timer was armed, as with a real one-shot timer.
 */
#include "AlertItems.h"

#include <AlertTimer.h>
#include <RecordingAlertConsumer.h>

#include <gtest/gtest.h>

#include <deque>

using namespace Ombrix::Sync;
using Item = Ombrix::System::NotificationQueue::Item;
using Kind = Ombrix::System::NotificationQueue::Kind;

namespace {

// Counts starts and keeps the last interval, so tests can see the timer re-armed at 500 ms.
class ManualTimer : public OneShotTimer {
public:
    void startOnce(int milliseconds) override
    {
        armed = true;
        lastInterval = milliseconds;
        ++starts;
    }
    void stop() override { armed = false; }
    bool armed = false;
    int lastInterval = 0;
    int starts = 0;
};

struct TimerFixture : ::testing::Test {
    ManualTimer timer;
    RecordingAlertConsumer consumer;
    std::deque<Item> alerts;
    bool exiting = false;
    int refreshes = 0;
    int polls = 0;
    // The alert hook counts every poll, including one that finds the deque empty and returns
    // false.
    AlertTimer alertTimer{timer,
                          AlertTimer::Hooks{[this] { return exiting; }, [this] { ++refreshes; },
                                            [this](Item& item) {
                                                ++polls;
                                                if (alerts.empty())
                                                    return false;
                                                item = alerts.front();
                                                alerts.pop_front();
                                                return true;
                                            }},
                          consumer};

    // Fires the armed timer the way the toolkit would: only when it was started.
    bool fire()
    {
        if (!timer.armed)
            return false;
        timer.armed = false;
        alertTimer.onTick();
        return true;
    }
};

} // namespace

TEST_F(TimerFixture, PollsOnTheTwentyFirstTickAndOneItemPerPoll)
{
    alerts = {alertItem("first"), alertItem("second"), alertItem("third")};
    alertTimer.start();
    EXPECT_EQ(timer.lastInterval, 500);

    std::vector<int> pollTicks;
    // Over 63 ticks the polls fall at ticks 21, 42 and 63, so the three queued alerts come out one
    // per poll, in order.
    for (int tick = 1; tick <= 63; ++tick) {
        const int before = polls;
        ASSERT_TRUE(fire()) << "the timer stopped at tick " << tick;
        if (polls != before)
            pollTicks.push_back(tick);
    }
    EXPECT_EQ(pollTicks, (std::vector<int>{21, 42, 63}));
    ASSERT_EQ(consumer.notices().size(), 3u);
    EXPECT_EQ(consumer.notices()[0].message, "first");
    EXPECT_EQ(consumer.notices()[2].message, "third");
    EXPECT_EQ(refreshes, 63) << "every tick refreshes the status, the polling one too";
    EXPECT_EQ(timer.lastInterval, 500);
}

TEST_F(TimerFixture, ExitStopsTheTimerForGood)
{
    alertTimer.start();
    for (int i = 0; i < 5; ++i)
        fire();
    // The tick that sees the exit still fires, but it neither refreshes nor re-arms, so refreshes
    // stay at the five earlier ticks.
    exiting = true;
    EXPECT_TRUE(fire());
    EXPECT_FALSE(timer.armed) << "a tick after the exit began must not re-arm the timer";
    EXPECT_FALSE(fire());
    EXPECT_EQ(refreshes, 5);
}

// A block command can run a nested loop in which the exit begins; the timer then stays off.
TEST_F(TimerFixture, ExitBegunDuringThePollingTickDoesNotReArm)
{
    class ExitingConsumer : public RecordingAlertConsumer {
    public:
        explicit ExitingConsumer(bool& flag) : flag_(flag) {}
        void blockLogin() override
        {
            RecordingAlertConsumer::blockLogin();
            flag_ = true;
        }
        bool& flag_;
    } exitingConsumer(exiting);
    // Every poll returns a block command, and the consumer sets the exit flag inside blockLogin.
    // The 21st tick must therefore check for the exit after the command and not re-arm.
    AlertTimer other(timer, AlertTimer::Hooks{[this] { return exiting; }, [this] { ++refreshes; },
                                              [](Item& item) {
                                                  item = alertItem("10002", Kind::Command);
                                                  return true;
                                              }},
                     exitingConsumer);
    other.start();
    for (int i = 0; i < 21 && timer.armed; ++i) {
        timer.armed = false;
        other.onTick();
    }
    EXPECT_EQ(exitingConsumer.loginBlocks(), 1);
    EXPECT_FALSE(timer.armed);
}

TEST_F(TimerFixture, OnlyCommandAlertsBlockOrWipe)
{
    struct Case {
        Item item;
        int blocks;
        int wipes;
    };
    const std::vector<Case> cases = {
        {alertItem("10002", Kind::Command), 1, 0},
        {alertItem("10001", Kind::Command), 0, 1},
        {alertItem("10002"), 0, 0},
        {alertItem("10001"), 0, 0},
        {alertItem("10002 ", Kind::Command), 0, 0},
        {alertItem("Admin Message: hello", Kind::Command), 0, 0},
    };
    for (const auto& c : cases)
        alerts.push_back(c.item);
    alertTimer.start();
    // Six alerts take 6 × 21 = 126 ticks, one poll each.
    for (std::size_t i = 0; i < cases.size() * 21; ++i)
        ASSERT_TRUE(fire());
    // Only exact Command texts act: '10002' blocks and '10001' wipes. The Notice alerts, the text
    // with a trailing space and the admin message become the four notices.
    EXPECT_EQ(consumer.loginBlocks(), 1);
    EXPECT_EQ(consumer.wipes(), 1);
    ASSERT_EQ(consumer.notices().size(), 4u);
    EXPECT_EQ(consumer.notices()[0].message, "10002");
    EXPECT_EQ(consumer.notices()[2].message, "10002 ");
}

TEST_F(TimerFixture, NoAlertStartsTheCountOver)
{
    alertTimer.start();
    for (int i = 0; i < 21; ++i)
        fire();
    EXPECT_EQ(polls, 1);
    // A poll that finds no alert still resets the tick count to zero, and the next tick counts one
    // again.
    EXPECT_EQ(alertTimer.ticksSinceLastPoll(), 0);
    EXPECT_TRUE(consumer.notices().empty());
    fire();
    EXPECT_EQ(alertTimer.ticksSinceLastPoll(), 1);
}
