/*
 * Checks the dispatcher that forwards UI events from any thread to one target. Events are dropped
 * and counted when no target is set, after exit begins or when their type is out of range. Text
 * bytes pass through unchanged and each thread keeps its order. clearTarget waits for a post
 * already inside the target. Installed as the process sink, the dispatcher receives uiPostEvent
 * calls. The recording target guards its list with a mutex because posts arrive from several
 * threads.
 */
#include <UiEventDispatcher.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ombrix::Sync;

namespace {

struct Queued {
    uiEventType type;
    std::string text;
    int number;
};

class RecordingTarget : public UiEventTarget {
public:
    void queueUiEvent(uiEventType type, const std::string& text, int number) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({type, text, number});
    }
    // Returns a copy made under the lock, so a caller can read it while other threads keep
    // posting.
    std::vector<Queued> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<Queued> events;
};

} // namespace

TEST(UiEventDispatcherTest, DropsWithoutTargetAfterExitAndOutOfRange)
{
    UiEventDispatcher dispatcher;
    RecordingTarget target;

    // Worked count: one post before setTarget, the types 11 and -1, and one post after beginExit
    // make the 4 dropped. The three other posts arrive in order with their numbers unchanged.
    dispatcher.post(SHOW_NOTIFICATION, "before the dialog exists", 0);
    dispatcher.setTarget(&target);
    dispatcher.post(SHOW_NOTIFICATION, "shown", 0);
    dispatcher.post(static_cast<uiEventType>(11), "unknown", 0);
    dispatcher.post(static_cast<uiEventType>(-1), "unknown", 0);
    dispatcher.post(SHOW_ADVANCED_OPTIONS_DIALOG, "", 0);
    dispatcher.post(CREATE_PROGRESS_DIALOG, "", 5);
    dispatcher.beginExit();
    dispatcher.post(SHOW_NOTIFICATION, "after exit began", 0);

    const auto events = target.taken();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, "shown");
    EXPECT_EQ(events[1].type, SHOW_ADVANCED_OPTIONS_DIALOG);
    EXPECT_EQ(events[2].type, CREATE_PROGRESS_DIALOG);
    EXPECT_EQ(events[2].number, 5);
    EXPECT_EQ(dispatcher.droppedCount(), 4u);
}

TEST(UiEventDispatcherTest, TextBytesPassUnchanged)
{
    UiEventDispatcher dispatcher;
    RecordingTarget target;
    dispatcher.setTarget(&target);
    // Text of several multibyte sequences, which must reach the target byte for byte.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\x81 ok";
    dispatcher.post(COPY_CLIPBOARD, text, 0);
    ASSERT_EQ(target.taken().size(), 1u);
    EXPECT_EQ(target.taken()[0].text, text);
}

// Each thread's events keep their order; nothing is lost or doubled.
TEST(UiEventDispatcherTest, KeepsEachThreadsOrderUnderContention)
{
    UiEventDispatcher dispatcher;
    RecordingTarget target;
    dispatcher.setTarget(&target);
    constexpr int threads = 6;
    constexpr int perThread = 400;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                dispatcher.post(UPDATE_PROGRESS_DIALOG, std::to_string(t), i);
        });
    for (auto& p : posters)
        p.join();

    // next[t] is the number expected next from thread t. A lost, doubled or reordered event from
    // one thread breaks the match, while mixing between threads is allowed; 6×400 = 2400 events in
    // all.
    std::vector<int> next(threads, 0);
    const auto events = target.taken();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(threads * perThread));
    for (const auto& e : events) {
        const int t = std::stoi(e.text);
        EXPECT_EQ(e.number, next[t]) << "thread " << t;
        next[t] = e.number + 1;
    }
}

// After clearTarget() returns no post is inside the old target, so the window may go.
TEST(UiEventDispatcherTest, ClearTargetWaitsForAPostInFlight)
{
    UiEventDispatcher dispatcher;

    class SlowTarget : public UiEventTarget {
    public:
        // Marks itself inside and then blocks until released, so the test can hold a post in
        // flight inside the target.
        void queueUiEvent(uiEventType, const std::string&, int) override
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                inside = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            }
            std::lock_guard<std::mutex> lock(mutex);
            inside = false;
            ++queued;
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool release = false;
        int queued = 0;
    } target;

    dispatcher.setTarget(&target);
    std::thread poster([&] { dispatcher.post(SHOW_NOTIFICATION, "x", 0); });
    {
        std::unique_lock<std::mutex> lock(target.mutex);
        // Waits until the poster is blocked inside queueUiEvent.
        target.changed.wait(lock, [&] { return target.inside; });
    }
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        dispatcher.clearTarget();
        cleared = true;
    });
    {
        // While this lock is held the post cannot finish, so cleared must still be false. The
        // check holds whether or not the clearer has reached its wait yet.
        std::lock_guard<std::mutex> lock(target.mutex);
        EXPECT_FALSE(cleared.load()) << "clearTarget returned while a post was inside the target";
        target.release = true;
    }
    target.changed.notify_all();
    poster.join();
    clearer.join();
    EXPECT_TRUE(cleared.load());
    // After clearTarget this post no longer reaches the old target, so queued stays at 1.
    dispatcher.post(SHOW_NOTIFICATION, "after clear", 0);
    EXPECT_EQ(target.queued, 1);
}

// Installed as the process's sink, uiPostEvent reaches the target.
TEST(UiEventDispatcherTest, ServesAsTheProcessSink)
{
    auto dispatcher = std::make_shared<UiEventDispatcher>();
    RecordingTarget target;
    dispatcher->setTarget(&target);
    UiEventSink::install(dispatcher);
    uiPostEvent(DEL_CONFIRM, "", 250);
    // The sink is uninstalled and the target cleared before the target leaves scope; the single
    // event arrives with its number 250.
    UiEventSink::install(nullptr);
    dispatcher->clearTarget();
    ASSERT_EQ(target.taken().size(), 1u);
    EXPECT_EQ(target.taken()[0].number, 250);
}
