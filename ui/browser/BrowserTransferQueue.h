#pragma once

#include <ActiveThreadContext.h>

#include <deque>

namespace Ombrix::Sync {

class FSSimulWorker;

// The hand-over of pending transfer jobs to the browser's pool, one per timer tick. Main thread.
class BrowserTransferQueue {
public:
    // Starts the front job when the pool has room for it; the job leaves the list either way once
    // it was offered (a job the pool refuses is logged and not tried again). Returns whether a
    // job started.
    static bool tickTimer(std::deque<ActiveThreadContext>& pending, FSSimulWorker* pool);
};

} // namespace Ombrix::Sync
