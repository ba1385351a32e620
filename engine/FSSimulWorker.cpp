#include "FSSimulWorker.h"

#include "TraceLog.h"

#include <Exception.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <utility>

namespace Ombrix::Sync {

namespace {
// Looked up once: each look-up takes the loggers' process-wide lock.
Poco::Logger& log()
{
    static Poco::Logger& logger = Poco::Logger::get("Sync");
    return logger;
}
const std::string kAgent = "Didar Edaz";
} // namespace

FSSimulWorker::FSSimulWorker(SimulCallbackBase* ownerArg, int maxThreadsArg, const RecordList& settingsArg)
    : maxThreads(maxThreadsArg), settings(settingsArg), owner(ownerArg)
{
}

FSSimulWorker::~FSSimulWorker()
{
    waitForAllJobs();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    work.notify_all();
    for (auto& t : threads)
        t.join();
}

bool FSSimulWorker::init()
{
    for (int i = 0; i < maxThreads; ++i) {
        // Each connector gets its own copy of the settings, and logs in where they say; the
        // connector itself decides whether an address it learns may see the password.
        RecordList copy;
        for (const auto& map : settings)
            copy.push_back(map ? std::make_shared<std::map<std::string, std::string>>(*map) : map);
        auto connector = std::make_shared<Ombrix::OmbrixConnector>(copy, false, kAgent);
        connector->setCancelFlag(cancelFlag);
        connector->detectLan();
        if (!connector->Authenticate(false))
            return false;
        connectors.push_back(ConnectorHolder{connector, false});
    }
    return true;
}

int FSSimulWorker::getFreeConnector()
{
    for (std::size_t i = 0; i < connectors.size(); ++i) {
        if (!connectors[i].busy)
            return static_cast<int>(i);
    }
    OMBRIX_TRACE(log(), std::string("getFreeConnector") + " ERROR: No Free Connector Found for Upload Queue");
    return -1;
}

void FSSimulWorker::clearJobs()
{
    for (auto it = results.begin(); it != results.end();) {
        if (!(*it)->done) {
            ++it;
            continue;
        }
        if (!(*it)->ok)
            failed = true;
        it = results.erase(it);
    }
}

void FSSimulWorker::waitForJob(std::unique_lock<std::mutex>& lock)
{
    ++ownerWaits;
    finished.wait(lock, [this] {
        if (results.empty())
            return true;
        for (const auto& r : results) {
            if (r->done)
                return true;
        }
        return false;
    });
    --ownerWaits;
}

bool FSSimulWorker::add(ActiveThreadContext& job, bool take)
{
    std::unique_lock<std::mutex> lock(mutex);
    clearJobs();
    int index = getFreeConnector();
    // A pool short of connectors (a login refused) takes no job it cannot start.
    if (index < 0 && (connectors.empty() || static_cast<int>(connectors.size()) < maxThreads))
        return false;
    if (index < 0 && static_cast<int>(queue.size()) >= maxThreads) {
        OMBRIX_TRACE(log(), "waitForJob");
        ownerWaitsForRoom = true;
        room.wait(lock, [this] { return static_cast<int>(queue.size()) <= maxThreads / 2; });
        ownerWaitsForRoom = false;
        clearJobs();
        index = getFreeConnector();
    }
    auto outcome = std::make_shared<Outcome>();
    results.push_back(outcome);
    if (index >= 0) {
        // Lent here, so that the caller sees which connector its job runs on.
        lend(job, index);
    }
    if (take)
        queue.push_back(Queued{std::move(job), outcome});
    else
        queue.push_back(Queued{job, outcome});
    if (index < 0)
        return true; // the next job to end hands its connector on
    if (idleThreads == 0 && static_cast<int>(threads.size()) < maxThreads)
        threads.emplace_back([this] { threadBody(); });
    else
        work.notify_one();
    return true;
}

void FSSimulWorker::lend(ActiveThreadContext& job, int index)
{
    ConnectorHolder& holder = connectors[static_cast<std::size_t>(index)];
    job.connectorIndex = index;
    job.connector = holder.connector;
    holder.busy = true;
}

void FSSimulWorker::threadBody()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        ++idleThreads;
        // A queued job either holds its connector already or takes the next free one.
        work.wait(lock, [this] {
            return stopping || (!queue.empty() && (queue.front().job.connector || getFreeConnector() >= 0));
        });
        --idleThreads;
        if (queue.empty())
            return; // stopping, nothing left
        Queued next = std::move(queue.front());
        queue.pop_front();
        if (!next.job.connector)
            lend(next.job, getFreeConnector());
        // The job taken may have been another thread's to start, one that would then find no
        // job for it while a queued one could run.
        if (!queue.empty() && idleThreads > 0)
            work.notify_one();
        if (ownerWaitsForRoom && static_cast<int>(queue.size()) <= maxThreads / 2)
            room.notify_one();
        // The index the pool lent, not the one the body returns: a body cannot free another job's
        // connector.
        const int index = next.job.connectorIndex;
        lock.unlock();

        // The body works on the job itself; one that throws leaves it failed with the reason.
        ActiveThreadContext& context = next.job;
        bool ok = false;
        try {
            owner->simulRun(context);
            ok = context.result;
        } catch (const Poco::Exception& exc) {
            context.result = false;
            context.error = exc.displayText();
            log().error("Transfer job ended with an exception: " + exc.displayText());
        } catch (const Ombrix::Exception& exc) {
            context.result = false;
            context.error = exc.message();
            log().error("Transfer job ended with an exception: " + exc.message());
        } catch (const std::exception& exc) {
            context.result = false;
            context.error = exc.what();
            log().error(std::string("Transfer job ended with an exception: ") + exc.what());
        } catch (...) {
            context.result = false;
            context.error = "Unknown exception";
            log().error("Transfer job ended with an unknown exception");
        }

        lock.lock();
        connectors[static_cast<std::size_t>(index)].busy = false;
        next.outcome->context = std::move(context);
        next.outcome->ok = ok;
        next.outcome->done = true;
        if (ownerWaits > 0)
            finished.notify_all();
    }
}

bool FSSimulWorker::available()
{
    std::lock_guard<std::mutex> lock(mutex);
    clearJobs();
    if (static_cast<int>(results.size()) >= maxThreads)
        return false;
    for (const auto& holder : connectors) {
        if (!holder.busy)
            return true;
    }
    return false;
}

bool FSSimulWorker::waitForAllJobs()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        clearJobs();
        if (results.empty())
            break;
        waitForJob(lock);
    }
    return !failed;
}

bool FSSimulWorker::waitForAllJobsFor(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        clearJobs();
        if (results.empty())
            return true;
        ++ownerWaits;
        const bool oneEnded = finished.wait_until(lock, deadline, [this] {
            for (const auto& r : results) {
                if (r->done)
                    return true;
            }
            return false;
        });
        --ownerWaits;
        if (!oneEnded)
            return false;
    }
}

int FSSimulWorker::runningJobs()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(results.size());
}

} // namespace Ombrix::Sync
