#pragma once

#include <chrono>
#include <memory>

namespace Ombrix::Sync {

class FolderJobState;

// What the job scheduler needs of one run of one folder job: start it on a shared thread, see
// whether it still runs and whether it has ended, ask it to stop, and wait for its end. The job
// run implements it; tests give the scheduler runs they steer by hand.
class OfflineJobRun {
public:
    virtual ~OfflineJobRun() = default;

    // Starts the run on a shared thread; throws when none is free (the run then stays unstarted).
    virtual void start() = 0;
    // Started and its body has not yet returned.
    virtual bool isRunning() const = 0;
    // The body has reached its end, whatever the outcome.
    virtual bool isFinished() const = 0;
    // Asks a running run to stop at its next check; returns at once.
    virtual void killJob() = 0;
    // Waits until the run no longer runs; a negative limit waits as long as it takes. True when it
    // no longer runs.
    virtual bool waitForEnd(std::chrono::milliseconds limit) = 0;
    // What the scheduler remembers of the job between its runs, handed over before the start; a
    // run that is given none keeps its own.
    virtual void setJobState(std::shared_ptr<FolderJobState> state) { (void)state; }
};

} // namespace Ombrix::Sync
