#include "JoinableThread.h"
#include "ThreadActivity.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using Ombrix::JoinableThread;
using Ombrix::ThreadActivity;

namespace {

// Raised by the thread's own exit: once a thread's locals are destroyed it has left every
// object it worked on, which is what the owner of a joined thread relies on.
struct ExitMark {
    std::atomic<bool>* exited = nullptr;
    ~ExitMark()
    {
        if (exited)
            exited->store(true);
    }
};
thread_local ExitMark exitMark;

class Task : public Poco::Runnable {
public:
    explicit Task(std::function<void()> body = {}) : body_(std::move(body)) {}
    void run() override
    {
        exitMark.exited = &exited;
        ++runs;
        if (body_)
            body_();
        done.set();
    }

    std::atomic<bool> exited{false};
    std::atomic<int> runs{0};
    Poco::Event done;

private:
    std::function<void()> body_;
};

} // namespace

TEST(JoinableThread, AThreadThatHasEndedIsStillJoinedAndGoneAfterwards)
{
    JoinableThread thread("test");
    EXPECT_FALSE(thread.joinable());
    thread.join(); // nothing started: nothing to join

    Task task;
    thread.start(task);
    ASSERT_TRUE(task.done.tryWait(60000));
    // Ended its work, but not joined yet: still the owner's to join.
    EXPECT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_FALSE(thread.running());
    EXPECT_TRUE(task.exited.load());
    thread.join(); // a second join is harmless
    EXPECT_EQ(task.runs.load(), 1);
}

TEST(JoinableThread, StartsAgainOnlyOnceJoined)
{
    Poco::Event release(Poco::Event::EVENT_MANUALRESET);
    Task task([&] { release.wait(); });
    JoinableThread thread("test");
    thread.start(task);
    EXPECT_TRUE(thread.running());
    EXPECT_THROW(thread.start(task), Poco::IllegalStateException);
    release.set();
    ASSERT_TRUE(task.done.tryWait(60000));
    // Its work is done, yet it is not joined: a start now would lose a thread.
    EXPECT_THROW(thread.start(task), Poco::IllegalStateException);
    thread.join();

    thread.start(task);
    thread.join();
    EXPECT_EQ(task.runs.load(), 2);
}

TEST(JoinableThread, EveryJoinerAndTheDestructorReturnOnlyOnceTheThreadIsGone)
{
    Poco::Event release;
    Task task([&] { release.wait(); });
    auto thread = std::make_unique<JoinableThread>("test");
    thread->start(task);

    std::atomic<int> joined{0};
    std::atomic<bool> goneForBoth{true};
    auto joiner = [&] {
        thread->join();
        goneForBoth = goneForBoth && task.exited.load();
        ++joined;
    };
    std::thread first(joiner);
    std::thread second(joiner);
    release.set();
    first.join();
    second.join();
    EXPECT_EQ(joined.load(), 2);
    EXPECT_TRUE(goneForBoth.load());

    // Dropped without a join: the destructor joins.
    Task other;
    thread->start(other);
    thread.reset();
    EXPECT_TRUE(other.exited.load());
}

TEST(ThreadActivity, MayBeFreedTheMomentItNoLongerRuns)
{
    // The owner polls "still running?" and frees the activity as soon as the answer is no; the
    // thread must have left it by the time the destructor returns. Many rounds give a thread
    // caught between its last steps every chance to show (under the sanitizers above all).
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> exited{false};
        int result = 0;
        auto activity = std::make_unique<ThreadActivity>(
            [&] {
                exitMark.exited = &exited;
                result = round;
            },
            "test");
        activity->start();
        while (activity->isRunning())
            std::this_thread::yield();
        EXPECT_EQ(result, round);
        activity.reset();
        ASSERT_TRUE(exited.load()) << "round " << round;
    }
}

TEST(ThreadActivity, StopReachesTheBodyAndWaitReturnsAfterItsThreadEnded)
{
    std::atomic<bool> exited{false};
    std::atomic<int> runs{0};
    Poco::Event looping;
    std::atomic<ThreadActivity*> self{nullptr};
    auto activity = std::make_unique<ThreadActivity>(
        [&] {
            exitMark.exited = &exited;
            ++runs;
            looping.set();
            while (!self.load()->isStopped())
                std::this_thread::yield();
        },
        "test");
    self = activity.get();
    EXPECT_TRUE(activity->isStopped()); // not started
    activity->wait();                   // nothing to wait for

    activity->start();
    ASSERT_TRUE(looping.tryWait(60000));
    activity->start(); // ignored while it runs
    EXPECT_TRUE(activity->isRunning());
    activity->stop();
    activity->wait();
    EXPECT_FALSE(activity->isRunning());
    EXPECT_TRUE(exited.load());

    // A finished activity starts again, and its destructor stops and waits for it.
    exited = false;
    activity->start();
    ASSERT_TRUE(looping.tryWait(60000));
    activity.reset();
    EXPECT_TRUE(exited.load());
    EXPECT_EQ(runs.load(), 2);
}
