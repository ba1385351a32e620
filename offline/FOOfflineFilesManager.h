#pragma once

#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "FolderJobState.h"
#include "JobRunClaims.h"
#include "OfflineJobNotification.h"
#include "OfflineJobRun.h"

#include <Clock.h>
#include <JoinableThread.h>
#include <RecordMap.h>

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Ombrix::Sync {

// The job scheduler: a thread of its own that takes commands from the application runner,
// checks about once a minute which folder jobs are due, and runs them one at a time on the
// shared thread pool. Waiting runs start in the order of their local folders.
//
// The runner builds it, calls startup, posts commands with post, reads isActive, and calls
// shutdown before it releases it.
class FOOfflineFilesManager : public Poco::Runnable {
public:
    // Makes the run of one job: (settings, job, database, asked for by the user).
    using RunFactory = std::function<std::shared_ptr<OfflineJobRun>(
        const RecordList&, const FOOfflineJobData&, const std::shared_ptr<FOOfflineDB>&, bool)>;

    struct Options {
        // The time the due rules read; null: the process's clock.
        std::shared_ptr<Ombrix::Clock> clock;
        // How long the loop waits for a command before it counts an empty wait.
        std::chrono::milliseconds idleWait{5000};
        // How long shutdown waits for each running job run after telling it to stop.
        std::chrono::milliseconds shutdownWaitLimit{60000};
        // Null: the real job run.
        RunFactory makeRun;
        // Which jobs have a run going; null: the process's own, which every scheduler shares.
        std::shared_ptr<JobRunClaims> claims;
    };

    // Told to the user who asked for a run of a job whose earlier run has not ended yet, whichever
    // scheduler started it.
    static std::string stillRunningNotice(const std::string& localFolder);
    // Told to the user who asked for a run of a job whose run already waits for its turn.
    static std::string stillWaitingNotice(const std::string& localFolder);
    // Told to the user who asked for a run of a job while no scheduler runs (the runner is stopped,
    // or restarting for a login or a move of the sync folder).
    static std::string notRunningNotice(const std::string& localFolder);
    // Tells the user who asked for a run of the job at `key` why it is not run now: shown as a
    // notice, and kept in the job list for when notices are off.
    static void tellNotStarted(FOOfflineDB& db, const std::string& key, const std::string& notice);

    // Wait lengths the schedule check is counted in: the check runs once the empty waits since
    // the last one, each counted as kNominalWaitMs, exceed kCheckEveryMs (the 13th empty wait).
    static constexpr long kNominalWaitMs = 5000;
    static constexpr long kCheckEveryMs = 60000;
    // A job that could not run is tried again at the schedule check after 1, 2, 4, ... skipped
    // checks, at most this many: quiet retries that never touch its last-run time.
    static constexpr int kMostChecksSkipped = 60;

    FOOfflineFilesManager(const RecordList& settings, std::shared_ptr<FOOfflineDB> offlineDB);
    FOOfflineFilesManager(const RecordList& settings, std::shared_ptr<FOOfflineDB> offlineDB, Options options);
    ~FOOfflineFilesManager() override;
    FOOfflineFilesManager(const FOOfflineFilesManager&) = delete;
    FOOfflineFilesManager& operator=(const FOOfflineFilesManager&) = delete;

    // Starts the thread; returns once its loop runs.
    bool startup();
    // Ends the thread, drops the commands still queued, and stops every running job run
    // (waiting at most the options' limit for each). False when a run was still running after its
    // wait: it may go on touching its files. Safe to call more than once.
    bool shutdown();
    // After shutdown: waits up to `limit` for the runs still running; true once none does.
    bool waitForStoppedRuns(std::chrono::milliseconds limit);
    // A job run has been started and not yet found ended.
    bool isActive() const { return active.load(); }
    // Queues a command for the loop (any thread).
    void post(const OfflineJobNotification::Ptr& command);

    // Whether a job with this schedule that last ran at `lastRun` (sortable UTC text) is due at
    // `now`. Throws Poco::SyntaxException when lastRun is not such a text; "manual" and
    // "realtime" are never due, an empty lastRun or one later than `now` always is.
    static bool isDue(const std::string& schedule, const std::string& lastRun, const Poco::Timestamp& now);

    // Turns of the loop completed so far (a command handled or a wait run out); lets a caller see
    // that the loop has moved on.
    long loopTurns() const;
    // Waits until at least `turns` turns have completed; false on time-out.
    bool waitForTurns(long turns, std::chrono::milliseconds timeout) const;
    // Schedule checks made so far.
    long scheduleChecks() const { return checks.load(); }

    void run() override;

private:
    using RunPtr = std::shared_ptr<OfflineJobRun>;
    using RunMap = std::map<std::string, RunPtr>;

    void handle(OfflineJobNotification& command);
    void addNewJob(const FOOfflineJobData& job, bool byHand);
    void startNextJob();
    void clearJobs(bool startNext);
    void stopAllJobs();
    void checkScheduledJobs();
    void runManual();
    // Claims the job and starts the run; false, with nothing started, when an earlier run of the
    // job still holds it. Throws, with the claim given back, when the pool has no thread.
    bool startRun(const std::string& key, const RunPtr& run);
    // The job is not run now: a run of it has not ended (`started`), or waits for its turn. The
    // user who asked is told.
    void notStarted(const std::string& key, bool byHand, bool started);
    // Drops the run at `at` when it has ended; the run after it.
    RunMap::iterator dropIfEnded(RunMap::iterator at);
    // Tells the run to stop and waits for it (limit as waitForEnd takes it); false when it still
    // runs.
    bool stopRun(const std::string& key, OfflineJobRun& run, std::chrono::milliseconds limit);
    void turnDone();
    Ombrix::Clock& clock() const;
    // What is remembered of a job between its runs (made on first use).
    std::shared_ptr<FolderJobState> stateOf(const std::string& key);
    // A run has ended: a job that could not run waits out a growing number of checks.
    void runEnded(const std::string& key);

    // Per job, on the scheduler thread: its state and the schedule checks it still sits out.
    struct JobMemory {
        std::shared_ptr<FolderJobState> state = std::make_shared<FolderJobState>();
        int checksToSkip = 0;
    };

    Ombrix::JoinableThread thread{"Sync"};
    Poco::Event startEvent{Poco::Event::EVENT_AUTORESET};
    Poco::NotificationQueue queue;
    std::atomic<bool> stopRequested{false};
    RecordList settings;
    std::shared_ptr<FOOfflineDB> offlineDB;
    RunMap jobs; // by local folder; the scheduler thread's own
    std::map<std::string, JobMemory> memory; // by local folder; the scheduler thread's own
    std::set<std::string> runAgain;          // jobs to run by hand once their current run ended
    std::atomic<long> checks{0};
    int idleWaits = 0;
    std::atomic<bool> active{false};
    Options options;
    bool shutDown = false;

    mutable std::mutex turnMutex;
    mutable std::condition_variable turnChanged;
    long turns = 0;
};

} // namespace Ombrix::Sync
