#pragma once

#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Pipe.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Ombrix::Sync {

// Watches a folder tree with inotify on a thread of its own and queues one
// DirChangeNotification on the owner's queue when something changed and the owner has not yet
// taken the last one. The sync folder's monitor and the quick-edit folder's monitor are both made
// from this core; each object keeps its own queue, wake-up pipe and watches, so both run at once.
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

    // What one read of events asks for.
    struct EventResult {
        bool notify = false;  // tell the owner
        bool rebuild = false; // the folder structure changed: renew the watches
    };
    // Interprets every event of one read. Used by the monitor thread; callable with a buffer made
    // by hand, since a queue overflow cannot be provoked on demand.
    EventResult handleEvents(const char* buffer, std::size_t length);

    const std::string& rootPath() const { return rootPath_; }
    // Folders watched after the last set-up of the watches.
    std::size_t watchCount() const { return watchCount_.load(); }
    // Completed set-ups of the watches (the first one included).
    unsigned long watchSetups() const { return watchSetups_.load(); }

protected:
    // logName: the monitor's own logger; watchLogName: the logger of the watch and wait steps.
    FSMonitorBase(const std::string& rootPath, Poco::NotificationQueue* queue, const std::string& logName,
                  const std::string& watchLogName);

private:
    void process();
    // Adds watches on every folder of the tree without dropping those in place, then removes
    // the watches of folders that are gone: no change slips through while this runs.
    void setUpWatches(int inotifyFd);
    void addWatches(int inotifyFd, const std::string& path, std::map<int, std::string>& into);
    void removeWatches(int inotifyFd);
    // Waits for events or the wake-up; 10 when the watches must be set up again, -1 when the
    // wait itself is broken, else 0.
    int waitForEvents(int inotifyFd);
    void postChange();

    Poco::Thread thread_;
    Poco::Event started_;
    std::atomic<bool> stop_{false};
    std::string rootPath_;
    Poco::NotificationQueue* queue_;
    std::unique_ptr<Poco::Pipe> wakePipe_;
    bool wakeWritten_ = false;
    std::map<int, std::string> watchList_; // watch descriptor to folder path; monitor thread only
    std::atomic<std::size_t> watchCount_{0};
    std::atomic<unsigned long> watchSetups_{0};
    Poco::Logger& log_;
    Poco::Logger& watchLog_;
};

} // namespace Ombrix::Sync
