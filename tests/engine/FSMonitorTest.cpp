#include "FSMonitor.h"

#include "DirChangeNotification.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <Poco/NotificationQueue.h>

#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Ombrix::Sync;
using EngineTest::waitUntil;
using TestSupport::TempDir;
using TestSupport::writeFile;

namespace {

class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() : log({"Sync", "FSMonitor"}) {}

    // Waits until the monitor has read the event of a marker file: everything done before it
    // has been handled by then.
    void barrier(const std::string& folder)
    {
        const std::string name = "barrier" + std::to_string(++barriers_);
        writeFile(folder + "/" + name, "b");
        ASSERT_TRUE(log->waitFor("iNotify: changed: " + name + " "));
    }

    bool takeNotification()
    {
        Poco::AutoPtr<Poco::Notification> n(queue.waitDequeueNotification(10000));
        return n && dynamic_cast<DirChangeNotification*>(n.get()) != nullptr;
    }

    EngineTest::ScopedLogCapture log;
    TempDir dir;
    Poco::NotificationQueue queue;
    int barriers_ = 0;
};

// One read's worth of events, built by hand.
class EventBuffer {
public:
    void add(int wd, std::uint32_t mask, const std::string& name = std::string())
    {
        const std::size_t len = name.empty() ? 0 : (name.size() + 16) / 16 * 16;
        std::vector<char> event(sizeof(inotify_event) + len, '\0');
        auto* e = reinterpret_cast<inotify_event*>(event.data());
        e->wd = wd;
        e->mask = mask;
        e->len = static_cast<std::uint32_t>(len);
        std::memcpy(event.data() + sizeof(inotify_event), name.data(), name.size());
        bytes_.insert(bytes_.end(), event.begin(), event.end());
    }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
};

} // namespace

TEST_F(MonitorTest, OneWriteGivesOneNotificationUntilTheOwnerTakesIt)
{
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(log->waitFor("Watching: 1 folders for changes"));

    writeFile(dir / "a.txt", "first");
    barrier(dir.path());
    writeFile(dir / "a.txt", "second");
    barrier(dir.path());
    EXPECT_EQ(queue.size(), 1); // merged while the owner had not taken the first one

    ASSERT_TRUE(takeNotification());
    writeFile(dir / "a.txt", "third");
    EXPECT_TRUE(takeNotification());
    EXPECT_TRUE(monitor.shutdown());
}

TEST_F(MonitorTest, NewFolderIsWatchedAndItsLaterChangesAreSeen)
{
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1; }));
    ::mkdir((dir / "sub").c_str(), 0755);
    ASSERT_TRUE(takeNotification());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchCount() == 2; }));

    writeFile(dir / "sub/inner.txt", "x");
    EXPECT_TRUE(log->waitFor("iNotify: changed: inner.txt "));
    EXPECT_TRUE(takeNotification());
    monitor.shutdown();
}

TEST_F(MonitorTest, FolderMadeInABurstWithFilesGetsItsWatch)
{
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(log->waitFor("Watching: 1 folders for changes"));

    // A file event ahead of the folder events, most likely in the same read.
    writeFile(dir / "first.txt", "x");
    ::mkdir((dir / "d").c_str(), 0755);
    ::mkdir((dir / "d/e").c_str(), 0755);
    writeFile(dir / "last.txt", "y");
    ASSERT_TRUE(waitUntil([&] { return monitor.watchCount() == 3; }));
    writeFile(dir / "d/e/deep.txt", "z");
    EXPECT_TRUE(log->waitFor("iNotify: changed: deep.txt "));
    monitor.shutdown();
}

TEST_F(MonitorTest, EveryEventOfAReadIsInterpreted)
{
    using Kind = FSMonitorBase::WatchChange::Kind;
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::string>> events;
        bool notify;
        bool rebuild;
        std::vector<std::pair<Kind, std::string>> changes;
    };
    const Case cases[] = {
        {"file then folder", {{IN_MODIFY, "a.txt"}, {IN_CREATE | IN_ISDIR, "d"}}, true, false, {{Kind::FolderIn, "d"}}},
        {"file only", {{IN_CREATE, "a.txt"}, {IN_MODIFY, "a.txt"}}, true, false, {}},
        {"queue overflow", {{IN_Q_OVERFLOW, ""}}, true, true, {}},
        {"watch dropped", {{IN_IGNORED, ""}}, false, false, {}},
        {"dropped then moved-in folder", {{IN_IGNORED, ""}, {IN_MOVED_TO | IN_ISDIR, "m"}}, true, false,
         {{Kind::FolderIn, "m"}}},
        {"folder moved within", {{IN_MOVED_FROM | IN_ISDIR, "x"}, {IN_MOVED_TO | IN_ISDIR, "y"}}, true, false,
         {{Kind::FolderOut, "x"}, {Kind::FolderIn, "y"}}},
        {"folder deleted", {{IN_DELETE | IN_ISDIR, "z"}}, true, false, {{Kind::FolderGone, "z"}}},
        {"file system unmounted", {{IN_UNMOUNT, ""}, {IN_IGNORED, ""}}, true, true, {}},
    };
    FSMonitor monitor(dir.path(), &queue); // not started: the buffer is fed in by hand
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventBuffer buffer;
        for (const auto& [mask, name] : c.events)
            buffer.add(mask == IN_Q_OVERFLOW ? -1 : 1, mask, name);
        const auto result = monitor.handleEvents(buffer.data(), buffer.size());
        EXPECT_EQ(result.notify, c.notify);
        EXPECT_EQ(result.rebuild, c.rebuild);
        std::vector<std::pair<Kind, std::string>> changes;
        for (const auto& change : result.changes) {
            EXPECT_EQ(change.wd, 1);
            changes.emplace_back(change.kind, change.name);
        }
        EXPECT_EQ(changes, c.changes);
    }
}

TEST_F(MonitorTest, ShutdownIsPromptAndSafeInEveryState)
{
    {
        FSMonitor waiting(dir.path(), &queue);
        ASSERT_TRUE(waiting.startup());
        ASSERT_TRUE(log->waitFor("Watching: "));
        EXPECT_TRUE(waiting.shutdown()); // wakes the thread out of its wait; would hang otherwise
        EXPECT_TRUE(log->waitFor("FSMonitor Thread exited"));
    }
    {
        FSMonitor neverStarted(dir.path(), &queue);
        EXPECT_TRUE(neverStarted.shutdown());
    }
    {
        FSMonitor leftRunning(dir.path(), &queue);
        ASSERT_TRUE(leftRunning.startup());
    } // the destructor stops and joins it
    {
        // The root is missing: no watch can be set, yet the monitor runs and stops cleanly.
        FSMonitor noRoot(dir / "missing", &queue);
        ASSERT_TRUE(noRoot.startup());
        ASSERT_TRUE(log->waitFor("addWatches: folder gone before it could be watched: " + dir / "missing"));
        EXPECT_TRUE(noRoot.shutdown());
        EXPECT_EQ(log->count("watch limit"), 0u) << "a missing folder is not a full watch table";
    }
    EXPECT_EQ(queue.size(), 0);
}

TEST_F(MonitorTest, TwoMonitorsRunAtOnceEachWithItsOwnQueue)
{
    TempDir other;
    Poco::NotificationQueue otherQueue;
    FSMonitor first(dir.path(), &queue);
    FSMonitor second(other.path(), &otherQueue);
    ASSERT_TRUE(first.startup());
    ASSERT_TRUE(second.startup());
    ASSERT_TRUE(waitUntil([&] { return first.watchCount() == 1 && second.watchCount() == 1; }));

    writeFile(other / "x.txt", "x");
    Poco::AutoPtr<Poco::Notification> n(otherQueue.waitDequeueNotification(10000));
    EXPECT_TRUE(n);
    writeFile(dir / "y.txt", "y");
    EXPECT_TRUE(takeNotification());

    first.shutdown();
    second.shutdown();
}

TEST_F(MonitorTest, LinkLoopInTheTreeDoesNotStopTheWatchSetUp)
{
    ::mkdir((dir / "a").c_str(), 0755);
    ::mkdir((dir / "a/b").c_str(), 0755);
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "a/b/up").c_str()), 0);
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(log->waitFor("Watching: 3 folders for changes"));
    monitor.shutdown();
}

TEST_F(MonitorTest, WorksWithDescriptorsAboveTheSelectLimit)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t saved = limit.rlim_cur;
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low to test";
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1400);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    // Fill the low descriptors so that the monitor's own land above 1024.
    std::vector<int> filler;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
        filler.push_back(fd);
        if (fd >= 1100)
            break;
    }
    ASSERT_GE(filler.back(), 1100);
    {
        FSMonitor monitor(dir.path(), &queue);
        ASSERT_TRUE(monitor.startup());
        ASSERT_TRUE(log->waitFor("Watching: 1 folders for changes"));
        writeFile(dir / "high.txt", "x");
        EXPECT_TRUE(takeNotification());
        monitor.shutdown();
    }
    for (int fd : filler)
        ::close(fd);
    limit.rlim_cur = saved;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
