#pragma once

#include "MonitorHealth.h"
#include "ScanScope.h"

#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Pipe.h>
#include <Poco/Runnable.h>
#include <JoinableThread.h>

#include <Poco/Thread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct inotify_event;

namespace Ombrix::Sync {

// Watches a folder tree with inotify on a thread of its own and queues one
// DirChangeNotification on the owner's queue when something changed and the owner has not yet
// taken the last one. Between two takes by the owner it gathers what changed (takeScope), so that
// the owner can look at those folders alone. The sync folder's monitor and the quick-edit
// folder's monitor are both made from this core; each object keeps its own queue, wake-up pipe
// and watches, so both run at once.
//
// Where it cannot see (watches refused, the root gone) it says so through health(); a root that
// is deleted and made again, and mounts that come or go at, above or inside the root, are
// watched again without the owner's help.
class FSMonitorBase : public Poco::Runnable {
public:
    ~FSMonitorBase() override;
    FSMonitorBase(const FSMonitorBase&) = delete;
    FSMonitorBase& operator=(const FSMonitorBase&) = delete;

    // Starts the monitor thread and returns once it runs; false when no wake-up pipe could be
    // made (no thread then). A monitor is started once.
    bool startup();
    // Stops the thread (promptly, through the wake-up pipe) and joins it. Always true.
    bool shutdown();

    void run() override;

    // A change of the watched folders that one event asks for, in the order of the events.
    struct WatchChange {
        enum Kind {
            FolderIn,  // a folder was made in or moved into the watched folder: watch its subtree
            FolderOut, // a folder was moved out of it: its subtree's watches name stale paths
            FolderGone // a folder in it was deleted
        };
        Kind kind;
        int wd;
        std::string name;
    };
    // What one read of events asks for.
    struct EventResult {
        bool notify = false;  // tell the owner
        bool rebuild = false; // events were lost: renew every watch from the root
        bool rootLost = false;        // the root folder itself went away
        bool ancestorChanged = false; // something happened where a lost root would come back
        std::vector<WatchChange> changes;
        std::vector<int> dropped; // watches the kernel removed
        // What the events say changed: the folders they happened in, the folders made or moved
        // in, or the whole tree when they cannot be trusted to tell (events lost, the root gone,
        // an unknown watch).
        ScanScope scope = ScanScope::nothing();
    };
    // Interprets every event of one read; changes nothing. Used by the monitor thread; callable
    // with a buffer made by hand, since a queue overflow cannot be provoked on demand.
    EventResult handleEvents(const char* buffer, std::size_t length) const;

    const std::string& rootPath() const { return rootPath_; }
    // Folders watched now.
    std::size_t watchCount() const { return watchCount_.load(); }
    // Completed set-ups of all watches from the root (the first one included); a new folder adds
    // the watches of its own subtree without a set-up.
    unsigned long watchSetups() const { return watchSetups_.load(); }
    // What the monitor can see now; safe from any thread.
    MonitorHealth health() const;
    // What changed since the last take, and starts gathering afresh; safe from any thread. Nothing
    // before the first change: what happened before the monitor watched is the owner's to find.
    // Once the scope is taken the watches of new folders are in place, so whatever happens in
    // them afterwards reaches a later scope.
    ScanScope takeScope();
    // More folders than this in one scope and it becomes the whole tree: a walk of everything is
    // then no dearer, and the scope of a folder that nobody takes stays small.
    static constexpr std::size_t kMaxScopePaths = 10000;

protected:
    // logName: the monitor's own logger; watchLogName: the logger of the watch and wait steps.
    FSMonitorBase(const std::string& rootPath, Poco::NotificationQueue* queue, const std::string& logName,
                  const std::string& watchLogName);
    // The first words of the trace line that startup() writes before the watched folder.
    void setStartLine(const std::string& text) { startLine_ = text; }
    // Also hear of changed file times and modes (a `touch`, a `chmod`), not only of written
    // content; before startup only.
    void watchAttributes() { watchAttributes_ = true; }

private:
    void process();
    // Adds watches on every folder of the tree without dropping those in place, then removes
    // the watches of folders that are gone: no change slips through while this runs.
    void setUpWatches();
    // Watches path and every folder below it; the folders that could not be watched go to failed.
    void addWatches(const std::string& path, std::map<int, std::string>& into, std::set<std::string>& failed,
                    bool& limitReached);
    void removeWatches();
    // Forgets (and removes) the watches of path and of every folder below it.
    void forgetSubtree(const std::string& path);
    void applyEvents(const EventResult& result);
    // What one event, or the kernel's removal of a watch, adds to the scope.
    void scopeOfEvent(const inotify_event& event, const std::string& name, ScanScope& scope) const;
    void scopeOfDroppedWatch(int wd, ScanScope& scope) const;
    // Removes a watch of ours; its events still queued (its removal's among them) are known as ours.
    void unwatch(int wd);
    // Adds to the scope the owner takes next.
    void widen(const ScanScope& scope);
    // The root is gone: watches the nearest folder above it that exists, to see it come back.
    void watchForRoot();
    void dropAncestorWatch();
    // The mounts at, above or inside the root, as the kernel lists them.
    std::string relevantMounts() const;
    // Waits for events or the wake-up and handles them; false when the wait itself is broken.
    bool waitForEvents();
    void postChange();
    void publishHealth();

    Ombrix::JoinableThread thread_;
    Poco::Event started_;
    std::atomic<bool> stop_{false};
    std::string rootPath_;
    std::string startLine_ = "FS monitoring for changes for ";
    Poco::NotificationQueue* queue_;
    std::unique_ptr<Poco::Pipe> wakePipe_;
    bool wakeWritten_ = false;
    // Monitor thread only:
    int inotifyFd_ = -1;
    int mountsFd_ = -1;
    std::string mounts_;
    std::map<int, std::string> watchList_; // watch descriptor to folder path
    int rootWd_ = -1;
    int ancestorWd_ = -1;
    std::string ancestorPath_;
    std::set<std::string> failed_; // folders whose watch was refused
    std::set<int> removedWds_;      // watches removed by us whose removal the kernel has not confirmed
    bool watchAttributes_ = false;
    bool limitReached_ = false;
    bool rootLost_ = false;
    unsigned long rootReturns_ = 0;
    unsigned long mountChanges_ = 0;

    std::atomic<std::size_t> watchCount_{0};
    std::atomic<unsigned long> watchSetups_{0};
    mutable std::mutex healthMutex_;
    MonitorHealth health_;
    std::mutex scopeMutex_;
    ScanScope scope_ = ScanScope::nothing();
    Poco::Logger& log_;
    Poco::Logger& watchLog_;
};

} // namespace Ombrix::Sync
