// The exit order of the application's services, over recording stand-ins.

#include "ShellWorkers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Ombrix::Sync;

namespace {

using Log = std::vector<std::string>;

// A service that writes what happens to it into a shared log; `check` runs inside its shutdown
// (a request handler of the endpoint finishing, say).
class RecordingService : public ShellService {
public:
    RecordingService(std::string name, std::shared_ptr<Log> log, std::function<void()> check = {},
                     bool stopsCleanly = true)
        : name_(std::move(name)), log_(std::move(log)), check_(std::move(check)), clean_(stopsCleanly)
    {
    }
    ~RecordingService() override { log_->push_back(name_ + " deleted"); }
    bool shutdown() override
    {
        if (check_)
            check_();
        log_->push_back(name_ + " stopped");
        return clean_;
    }

private:
    std::string name_;
    std::shared_ptr<Log> log_;
    std::function<void()> check_;
    bool clean_;
};

} // namespace

TEST(ShellWorkers, QuickEditThenEndpointThenRunnerEachStoppedBeforeItIsDeleted)
{
    auto log = std::make_shared<Log>();
    ShellWorkers workers;
    // Set in the order start-up makes them: the runner first.
    workers.setRunner(std::make_unique<RecordingService>("runner", log));
    workers.setEndpoint(std::make_unique<RecordingService>("endpoint", log));
    workers.setQuickEdit(std::make_unique<RecordingService>("quick edit", log));

    workers.stopAll();
    EXPECT_EQ(*log, (Log{"quick edit stopped", "quick edit deleted", "endpoint stopped", "endpoint deleted",
                         "runner stopped", "runner deleted"}));
    EXPECT_FALSE(workers.hasRunner());

    workers.stopAll();
    EXPECT_EQ(log->size(), 6u) << "a second call changes nothing";
}

TEST(ShellWorkers, ARequestFinishingWhileTheEndpointStopsStillFindsTheRunner)
{
    auto log = std::make_shared<Log>();
    auto runnerAlive = std::make_shared<bool>(true);
    struct Runner : RecordingService {
        Runner(std::shared_ptr<Log> log, std::shared_ptr<bool> alive)
            : RecordingService("runner", std::move(log)), alive_(std::move(alive))
        {
        }
        ~Runner() override { *alive_ = false; }
        std::shared_ptr<bool> alive_;
    };
    bool handlerSawRunner = false;
    {
        ShellWorkers workers;
        workers.setRunner(std::make_unique<Runner>(log, runnerAlive));
        workers.setEndpoint(
            std::make_unique<RecordingService>("endpoint", log, [&] { handlerSawRunner = *runnerAlive; }));
    } // the destructor runs the exit
    EXPECT_TRUE(handlerSawRunner);
    EXPECT_FALSE(*runnerAlive);
    EXPECT_EQ(log->back(), "runner deleted");
}

TEST(ShellWorkers, MissingServicesAreSkipped)
{
    auto log = std::make_shared<Log>();
    ShellWorkers workers;
    workers.setRunner(std::make_unique<RecordingService>("runner", log));
    workers.stopAll();
    EXPECT_EQ(*log, (Log{"runner stopped", "runner deleted"}));
}

TEST(ShellWorkers, ARequestStillRunningAfterTheEndpointsLimitKeepsTheRunnerAlive)
{
    auto log = std::make_shared<Log>();
    {
        ShellWorkers workers;
        workers.setRunner(std::make_unique<RecordingService>("runner", log));
        workers.setEndpoint(std::make_unique<RecordingService>("endpoint", log, nullptr, false));
        workers.stopAll();
    }
    EXPECT_EQ(*log, (Log{"endpoint stopped", "runner stopped"}))
        << "both stopped, neither deleted: the straggling request may still use them";
}
