#include "FOOfflineFilesManager.h"

#include "OfflineJobActivity.h"
#include "OfflineJobNames.h"

#include <Exception.h>
#include <FSActivity.h>
#include <UiEventSink.h>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <iterator>

namespace Ombrix::Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }
Poco::Logger& managerLog() { return Poco::Logger::get("FOOfflineFilesManager"); }

constexpr std::chrono::milliseconds kNoLimit{-1};

std::shared_ptr<OfflineJobRun> makeRealRun(const RecordList& settings, const FOOfflineJobData& job,
                                           const std::shared_ptr<FOOfflineDB>& db, bool byHand)
{
    return std::make_shared<OfflineJobActivity>(settings, job, db, byHand);
}

} // namespace

FOOfflineFilesManager::FOOfflineFilesManager(const RecordList& settingsArg, std::shared_ptr<FOOfflineDB> offlineDBArg)
    : FOOfflineFilesManager(settingsArg, std::move(offlineDBArg), Options())
{
}

FOOfflineFilesManager::FOOfflineFilesManager(const RecordList& settingsArg, std::shared_ptr<FOOfflineDB> offlineDBArg,
                                             Options optionsArg)
    : settings(settingsArg), offlineDB(std::move(offlineDBArg)), options(std::move(optionsArg))
{
    if (!options.makeRun)
        options.makeRun = makeRealRun;
    if (!options.claims)
        options.claims = JobRunClaims::process();
}

std::string FOOfflineFilesManager::stillRunningNotice(const std::string& localFolder)
{
    return "Job Already Running  " + localFolder + " : its earlier run has not ended yet";
}

std::string FOOfflineFilesManager::stillWaitingNotice(const std::string& localFolder)
{
    return "Job Already Waiting  " + localFolder + " : it runs once the job running now has ended";
}

std::string FOOfflineFilesManager::notRunningNotice(const std::string& localFolder)
{
    return "Job Not Started  " + localFolder + " : the folder jobs are stopped at the moment";
}

void FOOfflineFilesManager::tellNotStarted(FOOfflineDB& db, const std::string& key, const std::string& notice)
{
    managerLog().information("Job not started: " + notice);
    db.activityAdd(
        std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::SKIP, notice, key, OfflineJobNames::kWho));
    uiPostEvent(SHOW_NOTIFICATION, notice, 0);
}

FOOfflineFilesManager::~FOOfflineFilesManager()
{
    shutdown();
}

Ombrix::Clock& FOOfflineFilesManager::clock() const
{
    return options.clock ? *options.clock : Ombrix::Clock::current();
}

bool FOOfflineFilesManager::startup()
{
    syncLog().trace("Startup FOOfflineFilesManager Thread");
    thread.start(*this);
    startEvent.wait();
    return true;
}

bool FOOfflineFilesManager::shutdown()
{
    if (shutDown)
        return waitForStoppedRuns(std::chrono::milliseconds(0));
    shutDown = true;
    syncLog().trace("Shutdown FOOfflineFilesManager Thread");
    stopRequested = true;
    queue.wakeUpAll();
    thread.join();
    syncLog().trace("FOOfflineFilesManager Thread exited");
    queue.clear();
    // The thread has been joined: the map is ours now. A run that does not stop in time is left
    // to end on its own (it keeps itself alive while it runs); it has been told to stop.
    bool allStopped = true;
    for (auto& [key, run] : jobs) {
        if (run->isRunning())
            allStopped = stopRun(key, *run, options.shutdownWaitLimit) && allStopped;
    }
    active = false;
    return allStopped;
}

bool FOOfflineFilesManager::waitForStoppedRuns(std::chrono::milliseconds limit)
{
    if (!shutDown)
        return false;
    using std::chrono::milliseconds;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& [key, run] : jobs) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (run->isRunning() && !run->waitForEnd(std::max(left, milliseconds(0))))
            return false;
    }
    return true;
}

void FOOfflineFilesManager::post(const OfflineJobNotification::Ptr& command)
{
    queue.enqueueNotification(command);
}

long FOOfflineFilesManager::loopTurns() const
{
    std::lock_guard<std::mutex> lock(turnMutex);
    return turns;
}

bool FOOfflineFilesManager::waitForTurns(long wanted, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(turnMutex);
    return turnChanged.wait_for(lock, timeout, [&] { return turns >= wanted; });
}

void FOOfflineFilesManager::turnDone()
{
    {
        std::lock_guard<std::mutex> lock(turnMutex);
        ++turns;
    }
    turnChanged.notify_all();
}

void FOOfflineFilesManager::run()
{
    startEvent.set();
    while (!stopRequested) {
        Poco::AutoPtr<Poco::Notification> note;
        try {
            note = queue.waitDequeueNotification(static_cast<long>(options.idleWait.count()));
            if (stopRequested)
                break; // a command taken out at this moment is dropped
            if (note) {
                if (auto* command = dynamic_cast<OfflineJobNotification*>(note.get())) {
                    syncLog().trace("Got New Job Notification ");
                    handle(*command);
                }
            } else {
                clearJobs(true);
                ++idleWaits;
                if (static_cast<long>(idleWaits) * kNominalWaitMs > kCheckEveryMs) {
                    // A check that throws (no free pool thread) runs again after the next
                    // empty wait: the counter is reset only after it.
                    checkScheduledJobs();
                    idleWaits = 0;
                }
            }
        } catch (const Poco::Exception& exc) {
            syncLog().error(std::string("run") + "Poco Exception caught : " + exc.displayText() + " " + exc.message());
        } catch (const Ombrix::Exception& exc) {
            syncLog().error(std::string("run") + "Exception caught : " + exc.message());
        } catch (const std::exception& exc) {
            syncLog().error(std::string("run") + "Unknown Exception caught : " + exc.what());
        } catch (...) {
            syncLog().error(std::string("run") + "Unknown Exception caught : ");
        }
        turnDone();
    }
}

void FOOfflineFilesManager::handle(OfflineJobNotification& command)
{
    switch (command.command) {
    case OfflineJobNotification::ADD_JOB:
        addNewJob(command.job, true);
        break;
    case OfflineJobNotification::STOP_ALL_JOBS:
        stopAllJobs();
        break;
    case OfflineJobNotification::RUN_MANUAL_JOBS:
        runManual();
        break;
    case OfflineJobNotification::APPROVE_DELETIONS:
    case OfflineJobNotification::REFUSE_DELETIONS: {
        const std::string& key = command.job.localLinkPath;
        if (command.command == OfflineJobNotification::APPROVE_DELETIONS)
            stateOf(key)->deletions().answer(command.count);
        else
            stateOf(key)->refuseDeletions();
        managerLog().information(std::string("The user ") +
                                 (command.command == OfflineJobNotification::APPROVE_DELETIONS ? "approved" : "refused") +
                                 " deleting " + std::to_string(command.count) + " items on the server for " + key);
        // The answer is acted on at once, as the user expects after the question, or right after
        // the run that asked it when that one is still going.
        if (jobs.count(key) || options.claims->held(key)) {
            runAgain.insert(key);
        } else if (FOOfflineJobDataPtr job = offlineDB->getFOJobRecord(key)) {
            addNewJob(*job, true);
        }
        break;
    }
    default:
        break;
    }
}

void FOOfflineFilesManager::addNewJob(const FOOfflineJobData& job, bool byHand)
{
    const std::string& key = job.localLinkPath;
    // A run that has ended is dropped only at the next empty wait: until then the user who just
    // read its outcome would ask for the next run in vain.
    auto held = jobs.find(key);
    if (held != jobs.end())
        dropIfEnded(held);
    held = jobs.find(key);
    if (held != jobs.end()) {
        managerLog().trace("FOOfflineFilesManager: Job Already Running, Not Adding to Queue " + key);
        notStarted(key, byHand, held->second->isRunning());
        return;
    }
    if (options.claims->held(key)) {
        notStarted(key, byHand, true);
        return;
    }
    bool otherRunning = false;
    for (const auto& entry : jobs)
        otherRunning = otherRunning || entry.second->isRunning();

    RunPtr run = options.makeRun(settings, job, offlineDB, byHand);
    run->setJobState(stateOf(key));
    if (otherRunning) {
        managerLog().trace("FOOfflineFilesManager: Queueing Offline Job: " + key);
    } else {
        managerLog().trace("FOOfflineFilesManager: Starting Offline Job " + key);
        // Throws when the pool has no thread: the run is then not kept.
        if (!startRun(key, run)) {
            notStarted(key, byHand, true);
            return;
        }
        active = true;
    }
    jobs[key] = run;
}

bool FOOfflineFilesManager::startRun(const std::string& key, const RunPtr& run)
{
    if (!options.claims->claim(key, run))
        return false;
    try {
        run->start();
    } catch (...) {
        options.claims->release(key, *run);
        throw;
    }
    return true;
}

void FOOfflineFilesManager::notStarted(const std::string& key, bool byHand, bool started)
{
    // A second run beside the one not ended, in this scheduler or left by an earlier one, would
    // write the same folder and records; a waiting run starts in its turn anyway. A due job comes
    // again at the first check after the run ended, so only the user who asked is told.
    const std::string notice = started ? stillRunningNotice(key) : stillWaitingNotice(key);
    if (byHand)
        tellNotStarted(*offlineDB, key, notice);
    else
        managerLog().information("Job not started: " + notice);
}

FOOfflineFilesManager::RunMap::iterator FOOfflineFilesManager::dropIfEnded(RunMap::iterator at)
{
    if (!at->second->isFinished() || at->second->isRunning())
        return std::next(at);
    runEnded(at->first);
    return jobs.erase(at);
}

void FOOfflineFilesManager::clearJobs(bool startNext)
{
    for (auto it = jobs.begin(); it != jobs.end();)
        it = dropIfEnded(it);
    for (auto it = runAgain.begin(); it != runAgain.end();) {
        if (jobs.count(*it) || options.claims->held(*it)) {
            ++it;
            continue;
        }
        if (FOOfflineJobDataPtr job = offlineDB->getFOJobRecord(*it))
            addNewJob(*job, true);
        it = runAgain.erase(it);
    }
    if (startNext)
        startNextJob();
}

void FOOfflineFilesManager::startNextJob()
{
    for (const auto& entry : jobs) {
        if (!entry.second->isFinished() && entry.second->isRunning())
            return; // one job at a time
    }
    active = false;
    // The first run in key order that has not ended; one that ended but whose body is still
    // returning is dropped at the next turn.
    for (auto it = jobs.begin(); it != jobs.end();) {
        if (it->second->isFinished()) {
            ++it;
            continue;
        }
        managerLog().trace("FOOfflineFilesManager: No Jobs Running. Starting Next Job: " + it->first);
        // A throw (no pool thread) leaves the run waiting: tried again at the next empty wait.
        if (!it->second->isRunning() && !startRun(it->first, it->second)) {
            notStarted(it->first, false, true);
            it = jobs.erase(it);
            continue;
        }
        active = true;
        return;
    }
}

std::shared_ptr<FolderJobState> FOOfflineFilesManager::stateOf(const std::string& key)
{
    return memory[key].state;
}

void FOOfflineFilesManager::runEnded(const std::string& key)
{
    auto it = memory.find(key);
    if (it == memory.end())
        return;
    const int troubled = it->second.state->troubledRuns();
    if (troubled <= 0) {
        it->second.checksToSkip = 0;
        return;
    }
    // The job stays due (its last-run time is the last time it did its work); the pause between
    // tries grows instead, so a day offline costs a few dozen quiet tries.
    int skip = 1;
    for (int i = 1; i < troubled && skip < kMostChecksSkipped; ++i)
        skip *= 2;
    it->second.checksToSkip = std::min(skip, kMostChecksSkipped);
    managerLog().information("Job could not run (" + std::to_string(troubled) + " times in a row), next try after " +
                             std::to_string(it->second.checksToSkip) + " schedule checks: " + key);
}

bool FOOfflineFilesManager::stopRun(const std::string& key, OfflineJobRun& run, std::chrono::milliseconds limit)
{
    try {
        managerLog().error("JobManager: Stopping job... " + key);
        run.killJob();
        managerLog().trace("JobManager: Wait Begin");
        if (!run.waitForEnd(limit)) {
            managerLog().error("JobManager: job did not stop in time, left to end on its own: " + key);
            return false;
        }
        managerLog().trace("JobManager: Wait Complete");
        return true;
    } catch (const Poco::Exception& exc) {
        managerLog().error("JobManager: stopping " + key + " failed: " + exc.displayText());
    } catch (const std::exception& exc) {
        managerLog().error("JobManager: stopping " + key + " failed: " + exc.what());
    } catch (...) {
        managerLog().error("JobManager: stopping " + key + " failed");
    }
    return !run.isRunning();
}

void FOOfflineFilesManager::stopAllJobs()
{
    managerLog().trace("FOOfflineFilesManager: Stopping all Jobs");
    runAgain.clear();
    for (auto& [key, run] : jobs) {
        if (run->isRunning())
            stopRun(key, *run, kNoLimit);
    }
    active = false;
    // "Stop all" means the waiting runs too: they would otherwise start one after the other
    // right after the user asked for everything to stop.
    for (auto it = jobs.begin(); it != jobs.end();) {
        if (!it->second->isRunning()) {
            if (!it->second->isFinished())
                managerLog().trace("FOOfflineFilesManager: Dropping waiting job " + it->first);
            it = jobs.erase(it);
        } else {
            ++it;
        }
    }
}

bool FOOfflineFilesManager::isDue(const std::string& schedule, const std::string& lastRun, const Poco::Timestamp& now)
{
    if (schedule == "manual" || schedule == "realtime")
        return false;
    if (lastRun.empty())
        return true;
    int tzd = 0;
    const Poco::DateTime last = Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, lastRun, tzd);
    // The parser makes a date of nearly any text; only a text that is its own sortable form counts.
    if (Poco::DateTimeFormatter::format(last, Poco::DateTimeFormat::SORTABLE_FORMAT) != lastRun)
        throw Poco::SyntaxException("not a sortable UTC time", lastRun);
    const Poco::Timestamp::TimeDiff elapsed = now - last.timestamp();
    Poco::Timespan interval;
    if (schedule == "30m") {
        interval = Poco::Timespan(0, 0, 30, 0, 0);
    } else {
        int hours = 1000;
        if (schedule == "1h")
            hours = 1;
        else if (schedule == "2h")
            hours = 2;
        else if (schedule == "4h")
            hours = 4;
        else if (schedule == "8h")
            hours = 8;
        else if (schedule == "24h")
            hours = 24;
        interval = Poco::Timespan(0, hours, 0, 0, 0);
    }
    // Due once the whole interval has passed. A last run in the future was stamped by a clock
    // that ran ahead and has since been put right: waiting for the clock to catch up could hold
    // the job back for days, so it counts as due.
    return elapsed < 0 || elapsed >= interval.totalMicroseconds();
}

void FOOfflineFilesManager::checkScheduledJobs()
{
    ++checks;
    FOOfflineDB::JobList all;
    offlineDB->getAllFOJobRecord(all);
    const Poco::Timestamp now = clock().now();
    // What was remembered of jobs that are gone goes with them.
    for (auto it = memory.begin(); it != memory.end();) {
        bool stored = false;
        for (const auto& job : all)
            stored = stored || (job && job->localLinkPath == it->first);
        it = stored || jobs.count(it->first) ? std::next(it) : memory.erase(it);
    }
    for (const auto& job : all) {
        if (!job || job->schedule == "manual" || job->schedule == "realtime")
            continue;
        bool due = false;
        try {
            due = isDue(job->schedule, job->lastRun, now);
        } catch (const Poco::Exception& exc) {
            // One job with a broken LASTRUN must not keep the jobs after it from running.
            managerLog().error("Skipping job with unreadable last run time '" + job->lastRun +
                               "': " + job->localLinkPath + " " + exc.displayText());
            continue;
        }
        if (!due || jobs.count(job->localLinkPath))
            continue;
        auto remembered = memory.find(job->localLinkPath);
        if (remembered != memory.end() && remembered->second.checksToSkip > 0) {
            --remembered->second.checksToSkip;
            continue;
        }
        if (job->lastRun.empty())
            managerLog().trace("Adding Job to Queue as it's never been run");
        else
            managerLog().trace("Adding Job to Queue as it's been due since its last run " + job->lastRun +
                               " and schedule says " + job->schedule);
        addNewJob(*job, false);
    }
}

void FOOfflineFilesManager::runManual()
{
    managerLog().trace("Running All Manual Jobs ");
    FOOfflineDB::JobList all;
    offlineDB->getAllFOJobRecord(all);
    for (const auto& job : all) {
        if (job && job->schedule == "manual")
            addNewJob(*job, true);
    }
}

} // namespace Ombrix::Sync
