/*
 * Moves at most one pending transfer job per timer tick from the front of the deque into the
 * worker pool, logging and dropping a job the pool refuses.
 */
#include "BrowserTransferQueue.h"

#include <FSSimulWorker.h>

#include <Poco/Logger.h>

namespace Ombrix::Sync {

bool BrowserTransferQueue::tickTimer(std::deque<ActiveThreadContext>& pending, FSSimulWorker* pool)
{
    if (!pool || pending.empty() || !pool->available())
        return false;
    ActiveThreadContext job = pending.front();
    pending.pop_front();
    if (!pool->addJob(job)) {
        Poco::Logger::get("BROWSER").error("BROWSER: Failed to start pending job");
        return false;
    }
    return true;
}

} // namespace Ombrix::Sync
