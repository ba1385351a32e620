/*
 * Tests FSMonitor and FSMonitorWebEdit, which watch a folder tree with inotify, post a
 * DirChangeNotification to a Poco queue when something changes, and gather a ScanScope of changed
 * folders and subtrees for the owner to take with takeScope. The MonitorTest fixture captures the
 * Sync and FSMonitor logs and owns a TempDir and a queue. It also offers barriers and markers that
 * rely on events arriving in order to know that everything done before has been read. Some tests
 * feed hand-built event buffers to handleEvents and check the notify, rebuild, changes or scope it
 * returns; the rest run the real thread and wait on log lines, watchCount, watchSetups and
 * health(). Two tests pass a DISABLED_ test's name to OMBRIX_RUN_IN_NAMESPACE; those tests lower
 * the watch limit or mount a tmpfs.
 */
#include "FSMonitor.h"
#include "FSMonitorWebEdit.h"

#include "DirChangeNotification.h"
#include "LogCapture.h"
#include "NamespaceRun.h"
#include "TooDeepFolderChain.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <Poco/NotificationQueue.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using namespace Ombrix::Sync;
using EngineTest::waitUntil;
using TestSupport::TempDir;
using TestSupport::writeFile;

namespace {

class MonitorTest : public ::testing::Test {
protected:
    // Captures both channels, so waitFor and count see the monitor's own lines and the sync
    // engine's.
    MonitorTest() : log({"Sync", "FSMonitor"}) {}

    // Waits until the monitor has read the event of a marker file: everything done before it
    // has been handled by then.
    void barrier(const std::string& folder)
    {
        // The counter makes each marker name unique, so waitFor matches this marker's event and
        // not an earlier one.
        const std::string name = "barrier" + std::to_string(++barriers_);
        writeFile(folder + "/" + name, "b");
        ASSERT_TRUE(log->waitFor("iNotify: changed: " + name + " "));
    }

    bool takeNotification()
    {
        // Waits at most 10000 ms; a timeout gives null and a notification of another type counts
        // as a failure too.
        Poco::AutoPtr<Poco::Notification> n(queue.waitDequeueNotification(10000));
        return n && dynamic_cast<DirChangeNotification*>(n.get()) != nullptr;
    }

    // Single quotes keep spaces in the path intact for the shell; -p makes every missing parent.
    void mkdirs(const std::string& path) { ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0); }
    // Waits until what the monitor gathers asks for the whole folder.
    static bool asksForEverything(FSMonitorBase& monitor)
    {
        // Each take empties the monitor's scope, so the takes are added up; the flag may be set
        // only after an earlier take.
        ScanScope gathered = ScanScope::nothing();
        return waitUntil([&] {
            gathered.add(monitor.takeScope());
            return gathered.whole;
        });
    }
    void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // What the monitor gathered up to a marker made in `marker` (a folder of its own), the marker's
    // folder left out: events come in order, so everything before the marker is in it. The marker
    // is a link, whose making is one event: nothing of it comes after.
    ScanScope scopeUpTo(FSMonitorBase& monitor, const std::string& marker)
    {
        // Shares the counter with barrier so names never repeat; making a link is a single create
        // event in the marker folder.
        EXPECT_EQ(::symlink("x", (marker + "/mark" + std::to_string(++barriers_)).c_str()), 0);
        ScanScope gathered = ScanScope::nothing();
        EXPECT_TRUE(waitUntil([&] {
            gathered.add(monitor.takeScope());
            // Stops on whole as well, since a whole scope need not name the marker folder.
            return gathered.whole || gathered.folders.count(marker) > 0;
        }));
        // Drops the marker's own folder, so callers compare only what their command caused.
        gathered.folders.erase(marker);
        return gathered;
    }
    void removeTree(const std::string& path) { ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0); }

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
        // Pads the name to a multiple of 16 with at least one zero byte for its end: a 5-byte name
        // gets 16, a 16-byte name 32, and an empty name none.
        const std::size_t len = name.empty() ? 0 : (name.size() + 16) / 16 * 16;
        // Zero-filled, so the padding and the terminator are already NUL.
        std::vector<char> event(sizeof(inotify_event) + len, '\0');
        auto* e = reinterpret_cast<inotify_event*>(event.data());
        e->wd = wd;
        e->mask = mask;
        e->len = static_cast<std::uint32_t>(len);
        std::memcpy(event.data() + sizeof(inotify_event), name.data(), name.size());
        // Events are appended back to back, a header then its padded name, as one read returns
        // them.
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
    // Makes sure the first write's events were read before the second write happens.
    barrier(dir.path());
    writeFile(dir / "a.txt", "second");
    barrier(dir.path());
    EXPECT_EQ(queue.size(), 1); // merged while the owner had not taken the first one

    // Once the owner has taken one, the next change must post a fresh notification.
    ASSERT_TRUE(takeNotification());
    writeFile(dir / "a.txt", "third");
    EXPECT_TRUE(takeNotification());
    EXPECT_TRUE(monitor.shutdown());
}

TEST_F(MonitorTest, NewFolderIsWatchedAndItsLaterChangesAreSeen)
{
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    // One setup means the first walk of the tree is done.
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1; }));
    ::mkdir((dir / "sub").c_str(), 0755);
    ASSERT_TRUE(takeNotification());
    // The new folder got a watch of its own: root plus sub.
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
    // Root, d and d/e: e was made right after d, possibly before d's watch existed, yet it still
    // gets a watch.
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
    // Every case goes to the same monitor, each with a new buffer.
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
            // Every change keeps the wd of the event it came from.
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
        EXPECT_TRUE(waiting.health().running);
        // Wakes the thread out of its wait, which has no time limit of its own: a shutdown that
        // failed to wake it would never return.
        EXPECT_TRUE(waiting.shutdown());
        EXPECT_TRUE(log->waitFor("FSMonitor Thread exited"));
        EXPECT_FALSE(waiting.health().running);
    }
    {
        FSMonitor neverStarted(dir.path(), &queue);
        // Shutting down a monitor that was never started still reports success.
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
    // None of these monitors posted a notification.
    EXPECT_EQ(queue.size(), 0);
}

// The sync folder's monitor and the quick-edit folder's, as the client runs them.
TEST_F(MonitorTest, TwoMonitorsRunAtOnceEachWithItsOwnQueue)
{
    // A second root with its own queue for the second monitor.
    TempDir other;
    Poco::NotificationQueue otherQueue;
    FSMonitor first(dir.path(), &queue);
    FSMonitorWebEdit second(other.path(), &otherQueue);
    ASSERT_TRUE(first.startup());
    ASSERT_TRUE(second.startup());
    // Each monitor watches just its own root.
    ASSERT_TRUE(waitUntil([&] { return first.watchCount() == 1 && second.watchCount() == 1; }));

    writeFile(other / "x.txt", "x");
    Poco::AutoPtr<Poco::Notification> n(otherQueue.waitDequeueNotification(10000));
    EXPECT_TRUE(n);
    EXPECT_TRUE(queue.empty()) << "a change in one folder wakes only that folder's owner";
    writeFile(dir / "y.txt", "y");
    EXPECT_TRUE(takeNotification());

    first.shutdown();
    second.shutdown();
    // The second monitor logs under its own thread name.
    EXPECT_TRUE(log->waitFor("Shutdown FSMonitorWebEdit Thread"));
    EXPECT_TRUE(log->waitFor("FSMonitorWebEdit Thread exited"));
}

TEST_F(MonitorTest, LinkLoopInTheTreeDoesNotStopTheWatchSetUp)
{
    ::mkdir((dir / "a").c_str(), 0755);
    ::mkdir((dir / "a/b").c_str(), 0755);
    // A link below a/b points back at the root, closing a loop.
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "a/b/up").c_str()), 0);
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    // Root, a and a/b: the link is not followed, so the loop does not block setup.
    ASSERT_TRUE(log->waitFor("Watching: 3 folders for changes"));
    monitor.shutdown();
}

TEST_F(MonitorTest, WorksWithDescriptorsAboveTheSelectLimit)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t saved = limit.rlim_cur;
    // The hard limit must leave room to push descriptors past 1024, the usual FD_SETSIZE of
    // select.
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low to test";
    // Raises only the soft limit, to at most 1400 and never above the hard one.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1400);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    // Fill the low descriptors so that the monitor's own land above 1024.
    std::vector<int> filler;
    // Opens /dev/null until a descriptor reaches 1100 or open fails, keeping every one open.
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
        filler.push_back(fd);
        if (fd >= 1100)
            break;
    }
    // If open failed early, the monitor's descriptors would not land high enough to prove
    // anything.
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
    // Puts the soft limit back once the filler descriptors are closed.
    limit.rlim_cur = saved;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(MonitorTest, NewFolderGetsWatchesForItsOwnSubtreeOnly)
{
    for (const char* folder : {"a", "b", "c", "a/x"})
        ::mkdir((dir / folder).c_str(), 0755);
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1; }));
    // Root, a, b, c and a/x.
    EXPECT_EQ(monitor.watchCount(), 5u);

    mkdirs(dir / "n/deep/deeper");
    ::mkdir((dir / "b/m").c_str(), 0755);
    // n, n/deep, n/deep/deeper and b/m add four watches: 5 + 4 = 9.
    ASSERT_TRUE(waitUntil([&] { return monitor.watchCount() == 9; }));
    writeFile(dir / "n/deep/deeper/f.txt", "x");
    EXPECT_TRUE(log->waitFor("iNotify: changed: f.txt "));
    EXPECT_EQ(monitor.watchSetups(), 1u) << "no walk of the whole tree for a new folder";
    EXPECT_TRUE(monitor.health().allWatched());
    monitor.shutdown();
}

TEST_F(MonitorTest, MovedFoldersAreWatchedUnderTheirNewPaths)
{
    // Root, a, a/x, a/x/inner and b give five watches.
    mkdirs(dir / "a/x/inner");
    ::mkdir((dir / "b").c_str(), 0755);
    TempDir outside;
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1 && monitor.watchCount() == 5; }));

    // Moved within the tree: a folder made later inside it is found under the new path.
    ASSERT_EQ(std::rename((dir / "a/x").c_str(), (dir / "b/x").c_str()), 0);
    barrier(dir.path());
    ::mkdir((dir / "b/x/inner/later").c_str(), 0755);
    // The move left the count at 5 and "later" adds one, so 6.
    ASSERT_TRUE(waitUntil([&] { return monitor.watchCount() == 6; }));
    writeFile(dir / "b/x/inner/later/f.txt", "x");
    EXPECT_TRUE(log->waitFor("iNotify: changed: f.txt "));

    // Moved out of the tree: its watches go.
    ASSERT_EQ(std::rename((dir / "b/x").c_str(), (outside / "x").c_str()), 0);
    // x, inner and later go with it: 6 - 3 = 3.
    EXPECT_TRUE(waitUntil([&] { return monitor.watchCount() == 3; }));
    EXPECT_EQ(monitor.health().failedWatches, 0u);
    EXPECT_EQ(monitor.watchSetups(), 1u);
    monitor.shutdown();
}

TEST_F(MonitorTest, LostRootIsReportedAndWatchedAgainOnceMade)
{
    struct Case {
        const char* what;
        std::string root;
        bool existsAtStart;
    };
    // Each case gets a new monitor and a root of its own.
    const Case cases[] = {{"deleted and made again", dir / "root", true},
                          {"missing at start, made with its parents", dir / "p/q/root", false},
                          // Each folder of the chain may appear before the watch on the one above
                          // it is in place, which then hears nothing of it.
                          {"missing at start, a deep chain made at once", dir / "a/b/c/d/e/f/g/h/root", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.existsAtStart)
            mkdirs(c.root + "/sub");
        FSMonitor monitor(c.root, &queue);
        ASSERT_TRUE(monitor.startup());
        // At least one, since the root's return can add further setups.
        ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() >= 1; }));
        if (c.existsAtStart) {
            EXPECT_FALSE(monitor.health().rootLost);
            removeTree(c.root);
        }
        ASSERT_TRUE(waitUntil([&] { return monitor.health().rootLost; }));
        EXPECT_FALSE(monitor.health().allWatched());
        if (c.existsAtStart) {
            // Only a root that existed and was removed asks for a whole scan here.
            EXPECT_TRUE(asksForEverything(monitor)) << "whatever went with the root";
        }
        // Clears notifications from the loss, so the next take proves the return was announced.
        while (queue.size() > 0)
            takeNotification();

        // Makes the root, with its parents where missing, plus one child.
        mkdirs(c.root + "/again");
        ASSERT_TRUE(waitUntil([&] { return !monitor.health().rootLost; }));
        // One return per case, since each case starts a new monitor.
        EXPECT_EQ(monitor.health().rootReturns, 1u);
        EXPECT_TRUE(takeNotification()) << "the owner hears that the folder is back";
        EXPECT_TRUE(asksForEverything(monitor)) << "whatever came back with it";
        // Root and again.
        ASSERT_TRUE(waitUntil([&] { return monitor.watchCount() == 2; }));
        writeFile(c.root + "/again/x.txt", "x");
        EXPECT_TRUE(log->waitFor("iNotify: changed: x.txt "));
        EXPECT_TRUE(takeNotification());
        monitor.shutdown();
        // Cleans up so later cases and tests find no leftover root.
        removeTree(c.root);
    }
}

TEST_F(MonitorTest, WatchLimitLeavesAPartialWatchSetAndSaysSo)
{
    OMBRIX_RUN_IN_NAMESPACE("MonitorTest.DISABLED_InNamespaceWatchLimit");
}

TEST_F(MonitorTest, DISABLED_InNamespaceWatchLimit)
{
    OMBRIX_ONLY_IN_NAMESPACE();
    // The limit of this namespace only: the machine's stays as it is.
    {
        // Writes the per-user watch limit as seen inside the namespace.
        std::ofstream limit("/proc/sys/user/max_inotify_watches");
        limit << 3;
        ASSERT_TRUE(limit.good());
    }
    // Eight folders plus the root make nine candidates for a watch.
    for (const char* folder : {"a", "b", "c", "d", "a/x", "b/y", "c/z", "d/w"})
        ::mkdir((dir / folder).c_str(), 0755);
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1; }));

    const MonitorHealth health = monitor.health();
    EXPECT_TRUE(health.running);
    EXPECT_EQ(health.watched, 3u);
    EXPECT_GE(health.failedWatches, 1u);
    // Fewer than nine tried: subfolders of a folder that was refused are never attempted.
    EXPECT_LT(health.watched + health.failedWatches, 9u) << "nothing below a refused folder is tried";
    EXPECT_TRUE(health.watchLimitReached);
    EXPECT_FALSE(health.allWatched());
    // One log line for each failed watch.
    EXPECT_EQ(log->count("addWatches: Possible watch limit reached. failed with errno 28 for "), health.failedWatches);

    // A new folder it cannot watch either: its changes would go unseen by every later scope.
    monitor.takeScope();
    ::mkdir((dir / "e").c_str(), 0755);
    EXPECT_TRUE(asksForEverything(monitor));
    monitor.shutdown();
}

TEST_F(MonitorTest, MountOverAWatchedFolderIsWatched)
{
    OMBRIX_RUN_IN_NAMESPACE("MonitorTest.DISABLED_InNamespaceMountOverAWatchedFolder");
}

TEST_F(MonitorTest, DISABLED_InNamespaceMountOverAWatchedFolder)
{
    OMBRIX_ONLY_IN_NAMESPACE();
    ::mkdir((dir / "m").c_str(), 0755);
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1; }));

    // Without new watches the old one would keep watching the folder now hidden below the mount.
    ASSERT_EQ(::mount("none", (dir / "m").c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    // Each mount or unmount over a watched folder adds one to mountChanges.
    ASSERT_TRUE(waitUntil([&] { return monitor.health().mountChanges == 1; }));
    EXPECT_TRUE(takeNotification());
    EXPECT_TRUE(asksForEverything(monitor)) << "the mounted content is new to every scan";
    ::mkdir((dir / "m/inner").c_str(), 0755);
    // Root, m on the mount, and m/inner.
    ASSERT_TRUE(waitUntil([&] { return monitor.watchCount() == 3; }));
    writeFile(dir / "m/inner/on-mount.txt", "x");
    EXPECT_TRUE(log->waitFor("iNotify: changed: on-mount.txt "));

    // Unmounted again: the folder below is watched as before.
    ASSERT_EQ(::umount2((dir / "m").c_str(), 0), 0) << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { return monitor.health().mountChanges == 2; }));
    // Back to root and the m below the mount.
    ASSERT_TRUE(waitUntil([&] { return monitor.watchCount() == 2; }));
    writeFile(dir / "m/below.txt", "y");
    EXPECT_TRUE(log->waitFor("iNotify: changed: below.txt "));
    EXPECT_TRUE(monitor.health().allWatched());
    monitor.shutdown();
}

TEST_F(MonitorTest, FolderTooDeepToWatchIsReportedAsSuch)
{
    const EngineTest::TooDeepFolderChain chain(dir.path());
    // The chain ends in a folder whose path is too long to watch.
    ASSERT_NO_FATAL_FAILURE(chain.make());

    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1; }));
    // Exactly one watch fails, and it is not counted as a watch limit.
    EXPECT_EQ(monitor.health().failedWatches, 1u);
    EXPECT_FALSE(monitor.health().watchLimitReached);
    EXPECT_EQ(log->count("addWatches: path too long to watch: "), 1u);
    EXPECT_EQ(log->count("watch limit"), 0u);
    monitor.shutdown();
}

namespace {
bool atOrBelowAny(const std::string& path, const std::set<std::string>& tops)
{
    // Appending "/" keeps top "a/x" from matching "a/xy"; a path equal to a top counts as well.
    for (const std::string& top : tops) {
        if (path == top || path.rfind(top + "/", 0) == 0)
            return true;
    }
    return false;
}
} // namespace

TEST_F(MonitorTest, ScopeNamesTheFoldersWhereThingsChanged)
{
    struct Case {
        const char* what;
        std::string command;
        std::set<std::string> folders;  // relative to the root; "." is the root
        std::set<std::string> subtrees;
    };
    // a/f.txt, b/, a/x/inner.txt, and outside the root o/t/u/deep.txt
    const Case cases[] = {
        {"file written", "echo more >> a/f.txt", {"a"}, {}},
        {"file made", "echo new > b/new.txt", {"b"}, {}},
        {"file deleted", "rm a/f.txt", {"a"}, {}},
        {"file renamed in its folder", "mv a/f.txt a/g.txt", {"a"}, {}},
        {"file moved to another folder", "mv a/f.txt b/f.txt", {"a", "b"}, {}},
        {"file time set without a write", "touch -d 2020-01-01 a/f.txt", {"a"}, {}},
        {"file in the root", "echo r > top.txt", {"."}, {}},
        {"folder made with content", "mkdir b/n && echo c > b/n/c.txt && mkdir b/n/m", {"b"}, {"b/n"}},
        {"folder tree moved in from outside", "mv ../o/t a/t", {"a"}, {"a/t"}},
        {"folder moved out", "mv a/x ../o/x", {"a"}, {}},
        {"folder renamed", "mv a/x a/y", {"a"}, {"a/y"}},
        {"folder moved to another folder", "mv a/x b/x", {"a", "b"}, {"b/x"}},
        // Its own entries' deletions were seen in it before it went.
        {"folder deleted with its content", "rm -r a/x", {"a", "a/x"}, {}},
    };
    // The watched root sits one level down, so "o" can sit beside it, outside the watched tree.
    const std::string root = dir / "root";
    // The marker folder is inside the root and is left out of every compared scope.
    const std::string marker = root + "/marker";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the tree from scratch and starts its own monitor.
        removeTree(root);
        removeTree(dir / "o");
        mkdirs(root + "/b");
        mkdirs(marker);
        writeFile(root + "/a/f.txt", "f");
        writeFile(root + "/a/x/inner.txt", "i");
        writeFile(dir / "o/t/u/deep.txt", "d");
        FSMonitor monitor(root, &queue);
        ASSERT_TRUE(monitor.startup());
        ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1; }));
        EXPECT_TRUE(monitor.takeScope().isEmpty()) << "nothing changed yet";

        // Runs the command from the root, so the case strings can use relative paths.
        run("cd '" + root + "' && " + c.command);
        ScanScope scope = scopeUpTo(monitor, marker);
        ASSERT_FALSE(scope.whole);
        const auto absolute = [&](const std::set<std::string>& rel) {
            std::set<std::string> out;
            for (const std::string& r : rel)
                out.insert(r == "." ? root : root + "/" + r);
            return out;
        };
        // Changes inside a new folder are seen or not, depending on how soon its watch came; its
        // whole subtree is looked at anyway.
        std::set<std::string> tops;
        for (const std::string& sub : scope.subtrees) {
            if (!atOrBelowAny(sub, tops))
                tops.insert(sub); // in path order: a folder comes before those below it
        }
        scope.subtrees = tops;
        for (auto it = scope.folders.begin(); it != scope.folders.end();)
            it = atOrBelowAny(*it, scope.subtrees) ? scope.folders.erase(it) : std::next(it);
        EXPECT_EQ(scope.subtrees, absolute(c.subtrees));
        EXPECT_EQ(scope.folders, absolute(c.folders));

        // Taken: the next scope starts empty, and the new folders' watches are in place.
        EXPECT_TRUE(monitor.takeScope().isEmpty());
        for (const std::string& sub : scope.subtrees) {
            // A write in each new subtree must now name only that folder, which shows its watch is
            // in place.
            writeFile(sub + "/later.txt", "l");
            EXPECT_EQ(scopeUpTo(monitor, marker).folders, std::set<std::string>{sub});
        }
        monitor.shutdown();
        // Clears this case's notifications before the next one starts.
        while (queue.size() > 0)
            takeNotification();
    }
}

TEST_F(MonitorTest, EventsTheMonitorCannotVouchForAskForTheWholeFolder)
{
    ::mkdir((dir / "a").c_str(), 0755);
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(waitUntil([&] { return monitor.watchSetups() == 1 && monitor.watchCount() == 2; }));
    // The watches of a fresh inotify instance are numbered from 1, the root's first, then "a".
    const int rootWd = 1;
    const int folderWd = 2;
    struct Case {
        const char* what;
        int wd;
        std::uint32_t mask;
        std::string name;
        bool whole;
    };
    const Case cases[] = {
        {"an ordinary change", rootWd, IN_MODIFY, "f.txt", false},
        {"queue overflow", -1, IN_Q_OVERFLOW, "", true},
        {"file system unmounted", rootWd, IN_UNMOUNT, "", true},
        {"root deleted", rootWd, IN_DELETE_SELF, "", true},
        {"root moved away", rootWd, IN_MOVE_SELF, "", true},
        {"root's watch dropped", rootWd, IN_IGNORED, "", true},
        // Not deleted, yet no longer watched: whatever happens in it now goes unseen.
        {"watch of a folder still there dropped", folderWd, IN_IGNORED, "", true},
        {"event of an unknown watch", 9999, IN_MODIFY, "f.txt", true},
        {"unknown watch dropped", 9999, IN_IGNORED, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventBuffer buffer;
        buffer.add(c.wd, c.mask, c.name);
        // Handed straight to handleEvents, using the watch table the running monitor built.
        const auto result = monitor.handleEvents(buffer.data(), buffer.size());
        EXPECT_EQ(result.scope.whole, c.whole);
        if (!c.whole) {
            // The ordinary change names the folder of its watch, the root, not the file.
            EXPECT_EQ(result.scope.folders, std::set<std::string>{dir.path()});
        }
    }
    monitor.shutdown();
}
