#pragma once

#include "DelInfo.h"
#include "RecordMap.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <JoinableThread.h>

#include <Poco/Thread.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

class FSAppRunner;
class FSMonitorWebEdit;
struct QuickEditInfo;

// Sends quick edits back to the server. Watches the quick-edit folder through a monitor of its
// own; after a change (and at start-up, and now and then without one) it looks at every edit
// folder: a file whose content differs from its edit information goes back to its server folder,
// unless the server's copy changed since it was downloaded, in which case the edit goes beside it
// under a conflict name; an edit folder that nothing uses and that has not changed for a long time
// is removed.
//
// The application starts it with startup() once the quick-edit folder exists, and calls
// shutdown() at exit before the runner shuts down.
class FSWebEditWorker : public Poco::Runnable {
public:
    struct Options {
        // The settings list for each login; empty: the runner's getSettings().
        std::function<RecordList()> settings;
        // Applied to each connector before its login (tests shorten its time-outs here).
        std::function<void(Ombrix::OmbrixConnector&)> prepareConnector;
        // An edit folder is removed only once it has been left unchanged this long (and nothing
        // holds it open): an editor may keep a document open for hours and save at the end.
        Poco::Timespan removeAfter = Poco::Timespan(24 * Poco::Timespan::HOURS);
        // The wait after a change before a pass, so that a save and its edit information settle.
        long settleMilliseconds = 1000;
        // A pass also runs after this long without a change (to remove what is done with).
        long idlePassMilliseconds = 3600 * 1000;
        // Whether a process holds something in an edit folder open; empty: /proc is asked.
        std::function<bool(const std::string& editFolder)> inUse;
    };

    FSWebEditWorker(const std::string& appFolder, const std::string& webEditFolder, FSAppRunner* runner);
    FSWebEditWorker(const std::string& appFolder, const std::string& webEditFolder, FSAppRunner* runner,
                    Options options);
    ~FSWebEditWorker() override;
    FSWebEditWorker(const FSWebEditWorker&) = delete;
    FSWebEditWorker& operator=(const FSWebEditWorker&) = delete;

    // Starts the thread and returns once its monitor has been started. Always true.
    bool startup();
    // Raises the stop flag, wakes the thread and joins it; an upload under way completes first.
    // Always true; harmless when the thread never ran.
    bool shutdown();

    void run() override;

    // One pass over the quick-edit folder (on the worker's thread, or by hand when it runs none).
    void doProcessChange();

    // Passes completed (a pass ended by shutdown included).
    unsigned long passCount() const { return passes.load(); }

private:
    // The one login of a pass, made when the first changed file needs it.
    struct PassLogin;

    // Handles one entry of the quick-edit folder; adds it to `removals` when it is done with.
    void processEntry(const std::string& entry, std::vector<DelInfo>& removals, PassLogin& login);
    // Sends a changed file back; true when the edit information was brought up to date.
    void saveBack(const std::string& editFolder, QuickEditInfo& info, const std::string& localFile,
                  PassLogin& login);
    // Uploads a copy of the file under `uploadName` into the file's server folder.
    bool uploadAs(Ombrix::OmbrixConnector& connector, const QuickEditInfo& info, const std::string& localFile,
                  const std::string& uploadName, std::string& error);
    // Whether the edit folder has been left alone for the removal time.
    bool idleLongEnough(const std::string& editFolder, Poco::Int64 storedModified, Poco::Int64& minutes) const;
    void removeFolders(const std::vector<DelInfo>& removals);
    RecordList currentSettings() const;

    Ombrix::JoinableThread thread;
    Poco::Event startEvent;
    Poco::NotificationQueue queue;
    std::atomic<bool> stopRequested{false};
    std::string appFolder;
    std::string webEditFolder;
    FSAppRunner* runner;
    std::shared_ptr<FSMonitorWebEdit> monitor;
    Options options;
    Poco::Event stopEvent{false};
    std::atomic<unsigned long> passes{0};
};

} // namespace Ombrix::Sync
