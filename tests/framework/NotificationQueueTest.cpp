/*
 * Tests the notification queue as a first-in, first-out buffer, and tests the application-wide
 * accessor as a single instance. One test walks a queue through an empty read, two inserts taken
 * out by both getNextItem overloads, clear, and the embedded-mode switch. Another runs six
 * producer threads against one consumer on the test thread. It checks that every item arrives
 * exactly once, in each producer's own order, with its flag intact.
 */
#include "AppNotificationQueue.h"
#include "NotificationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Ombrix::System::NotificationQueue;

TEST(NotificationQueue, HandsItemsOutOldestFirst)
{
    NotificationQueue queue;
    std::string title, message, extra;
    // Reading an empty queue returns false instead of throwing.
    EXPECT_FALSE(queue.getNextItem(title, message, extra));

    queue.insertItem("t1", "m1", "e1", true);
    queue.insertItem("t2", "m2", "", false);
    EXPECT_EQ(queue.size(), 2u);
    ASSERT_TRUE(queue.getNextItem(title, message, extra));
    EXPECT_EQ(title + message + extra, "t1m1e1");
    NotificationQueue::Item item;
    ASSERT_TRUE(queue.getNextItem(item));
    EXPECT_EQ(item.title, "t2");
    EXPECT_FALSE(item.flag);
    EXPECT_FALSE(queue.getNextItem(item));

    queue.insertItem("x", "y", "z", true);
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);

    EXPECT_FALSE(queue.isEmbeddedMode());
    queue.embeddedMode(true);
    EXPECT_TRUE(queue.isEmbeddedMode());
}

TEST(NotificationQueue, ManyProducersOneConsumerLoseNothing)
{
    NotificationQueue queue;
    const int producers = 6;
    const int perProducer = 2000;
    std::atomic<int> finished{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // Each producer writes its index as the title and a running count as the message, so the
        // consumer can tell who sent an item and whether it came in order. Even counts carry flag
        // true.
        threads.emplace_back([&queue, &finished, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.insertItem(std::to_string(p), std::to_string(i), "", i % 2 == 0);
            ++finished;
        });
    }

    std::vector<int> nextExpected(producers, 0);
    int received = 0;
    bool inOrder = true;
    bool flagsRight = true;
    for (;;) {
        NotificationQueue::Item item;
        if (queue.getNextItem(item)) {
            const int p = std::stoi(item.title);
            const int i = std::stoi(item.message);
            // Order is checked per producer only. The queue may interleave producers, but the
            // items from one thread must keep their sequence. For example, after title "3" with
            // message "41", the next item from producer 3 must carry "42".
            inOrder = inOrder && i == nextExpected[p];
            flagsRight = flagsRight && item.flag == (i % 2 == 0);
            nextExpected[p] = i + 1;
            ++received;
            continue;
        }
        // Empty after every producer finished: nothing more can come.
        if (finished.load() == producers && queue.size() == 0)
            break;
        // Yielding lets the producers run instead of the consumer spinning on an empty queue.
        std::this_thread::yield();
    }
    for (auto& t : threads)
        t.join();

    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(flagsRight);
    // Six producers times 2000 items gives 12000. A lost or duplicated item shows up here as well
    // as in nextExpected.
    EXPECT_EQ(received, producers * perProducer);
    for (int p = 0; p < producers; ++p)
        EXPECT_EQ(nextExpected[p], perProducer) << p;
}

TEST(AppNotificationQueue, IsOneSharedQueue)
{
    auto& a = Ombrix::AppNotificationQueue::instance();
    auto& b = Ombrix::AppNotificationQueue::instance();
    EXPECT_EQ(&a, &b);
}
