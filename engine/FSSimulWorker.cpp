#include "FSSimulWorker.h"

#include "TraceLog.h"

#include <Exception.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }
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
        if (!it->outcome->done) {
            ++it;
            continue;
        }
        if (!it->outcome->ok)
            failed = true;
        // The index the pool lent, not the one the body returned: a body cannot free another
        // job's connector.
        if (it->connectorIndex >= 0 && it->connectorIndex < static_cast<int>(connectors.size()))
            connectors[static_cast<std::size_t>(it->connectorIndex)].busy = false;
        it = results.erase(it);
    }
}

void FSSimulWorker::waitForJob(std::unique_lock<std::mutex>& lock)
{
    finished.wait(lock, [this] {
        if (results.empty())
            return true;
        for (const auto& r : results) {
            if (r.outcome->done)
                return true;
        }
        return false;
    });
}

bool FSSimulWorker::addJob(ActiveThreadContext& job)
{
    std::unique_lock<std::mutex> lock(mutex);
    clearJobs();
    int index = -1;
    if (static_cast<int>(results.size()) >= maxThreads) {
        OMBRIX_TRACE(log(), "waitForJob");
        waitForJob(lock);
        clearJobs();
        if (static_cast<int>(results.size()) >= maxThreads) {
            log().error("------ FAILED TO START ANY JOB---------" + std::to_string(results.size()));
            return false;
        }
        index = getFreeConnector();
        OMBRIX_TRACE(log(), "Starting Job with connector: " + std::to_string(index) +
                                " because we are less than max threads size " + std::to_string(results.size()));
        if (index < 0)
            return false;
    } else {
        index = getFreeConnector();
        if (index < 0)
            return false;
    }
    startJobImpl(job, index);
    return true;
}

void FSSimulWorker::startJobImpl(ActiveThreadContext& job, int index)
{
    ConnectorHolder& holder = connectors[static_cast<std::size_t>(index)];
    job.connectorIndex = index;
    job.connector = holder.connector;
    holder.busy = true;
    auto outcome = std::make_shared<Outcome>();
    results.push_back(Running{index, outcome});
    queue.push_back(Queued{job, outcome});
    if (idleThreads == 0 && static_cast<int>(threads.size()) < maxThreads)
        threads.emplace_back([this] { threadBody(); });
    else
        work.notify_one();
}

void FSSimulWorker::threadBody()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        ++idleThreads;
        work.wait(lock, [this] { return stopping || !queue.empty(); });
        --idleThreads;
        if (queue.empty())
            return; // stopping, nothing left
        Queued next = std::move(queue.front());
        queue.pop_front();
        lock.unlock();

        ActiveThreadContext context = next.job;
        bool ok = false;
        try {
            context = owner->simulImpl(next.job);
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
        next.outcome->context = std::move(context);
        next.outcome->ok = ok;
        next.outcome->done = true;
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
        const bool oneEnded = finished.wait_until(lock, deadline, [this] {
            for (const auto& r : results) {
                if (r.outcome->done)
                    return true;
            }
            return false;
        });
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
