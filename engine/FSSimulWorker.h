#pragma once

#include "ActiveThreadContext.h"
#include "ConnectorHolder.h"
#include "SimulCallbackBase.h"

#include <RecordMap.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Ombrix::Sync {

// A pool of transfer jobs for one batch: it logs in a fixed set of connectors, lends one to each
// job and runs at most `maxThreads` jobs at once on threads of its own (never the process's shared
// pool, which scans and request handlers also need). Up to `maxThreads` more jobs wait in the
// pool's queue, and a thread whose job ended takes the next one at once on the connector it just
// freed: the owner is not woken for every job of a long batch of small files. A failed job fails
// only itself: later jobs still start, and the owner, told of each job's end, decides whether to
// go on.
//
// Its operations belong to the owner's thread. The job bodies run on the pool's threads and
// call back into the owner, so the destructor waits for every started job before it returns.
class FSSimulWorker {
public:
    FSSimulWorker(SimulCallbackBase* owner, int maxThreads, const RecordList& settings);
    ~FSSimulWorker();
    FSSimulWorker(const FSSimulWorker&) = delete;
    FSSimulWorker& operator=(const FSSimulWorker&) = delete;

    // A flag that cancels the transfers of every connector of the pool (the owner's stop request);
    // set before init. It must outlive the pool.
    void setCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }
    // Makes and logs in the connectors; false at the first refused login (those made so far stay).
    bool init();
    // Starts the job on a free connector or, when every connector of a full pool is busy, queues
    // it for the next one a job frees (waiting first, while `maxThreads` jobs already wait, until
    // half of them have started). A job started at once gets its connector in `job`. False when
    // the pool has no connector for it (none logged in, or a pool short of connectors has none
    // free).
    bool addJob(ActiveThreadContext& job) { return add(job, false); }
    // The same with a job the caller gives up: it is moved, not copied, into the queue.
    bool addJob(ActiveThreadContext&& job) { return add(job, true); }
    // A job added now would start without waiting.
    bool available();
    // Waits for every started job; false when any job of the pool's lifetime failed.
    bool waitForAllJobs();
    // Waits at most `limit` for the started jobs to end (reaping those that did); true when none
    // runs any more.
    bool waitForAllJobsFor(std::chrono::milliseconds limit);

    int runningJobs();
    int connectorCount() const { return static_cast<int>(connectors.size()); }

private:
    // What a job body left: filled on the job's thread, read when the job is reaped.
    struct Outcome {
        bool done = false;
        bool ok = false;
        ActiveThreadContext context;
    };
    struct Queued {
        ActiveThreadContext job;
        std::shared_ptr<Outcome> outcome;
    };

    bool add(ActiveThreadContext& job, bool take);
    int getFreeConnector();
    void lend(ActiveThreadContext& job, int index);
    void waitForJob(std::unique_lock<std::mutex>& lock);
    void clearJobs();
    void threadBody();

    int maxThreads;
    RecordList settings;
    // Every job added and not yet reaped: queued, running or ended.
    std::list<std::shared_ptr<Outcome>> results;
    std::vector<ConnectorHolder> connectors;
    SimulCallbackBase* owner;
    bool failed = false;
    const std::atomic<bool>* cancelFlag = nullptr;

    std::mutex mutex;
    std::condition_variable finished; // a job ended, told only while the owner waits for that
    std::condition_variable room;     // the queue went down to half its size
    std::condition_variable work;     // a job is queued, or the threads are to stop
    std::deque<Queued> queue;
    std::vector<std::thread> threads;
    int idleThreads = 0;
    int ownerWaits = 0;
    bool ownerWaitsForRoom = false;
    bool stopping = false;
};

} // namespace Ombrix::Sync
