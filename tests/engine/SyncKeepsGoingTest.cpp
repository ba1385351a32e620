// The cycle keeps syncing what it can: one file it cannot place, upload or read never holds back
// the others, a move on the server moves the local copy without downloading it again, and a round
// that only had to log in again is followed at once by the real one.
#include "SyncScenarioFixture.h"

#include <FakeSyncFault.h>

#include <atomic>

namespace EngineTest {
namespace {

using Files = std::map<std::string, std::string>;
using Ombrix::Sync::FSActivity;

class SyncKeepsGoing : public SyncScenarioFixture {
protected:
    // One pass of the loop a little after the last one, as the worker's thread would run it.
    void nextPass(int seconds = 2)
    {
        advance(seconds);
        passAndSettle();
    }
    std::size_t requestsTo(const std::string& route) { return server.requests().countTo(route); }
};

// ---- a new login ---------------------------------------------------------------------------------

TEST_F(SyncKeepsGoing, ARoundThatOnlyLoggedInAgainIsFollowedAtOnceByTheRealRound)
{
    startWith({{"A/a1", "one"}});
    serverPut("A/new", "arrives on the next pass");
    server.state().expireAllSessions();
    worker->requestSync();
    nextPass();
    EXPECT_TRUE(worker->isLoggedIn());
    EXPECT_FALSE(localExists("A/new")) << "the first round only logged in again";
    EXPECT_EQ(worker->getFailedRounds(), 0);

    nextPass();
    EXPECT_EQ(localRead("A/new"), "arrives on the next pass");
    EXPECT_EQ(worker->getFailedRounds(), 0);
    EXPECT_FALSE(worker->isSyncRequested());

    // A server that forgets every new login is not asked on every pass: the second such round in a
    // row waits as a failed one does.
    server.setRequestObserver([this](const FakeRecordedRequest& request) {
        if (request.path() == "/app/sync/getsyncfolderlist")
            server.state().expireAllSessions();
    });
    serverPut("A/later", "later");
    worker->requestSync();
    nextPass();
    nextPass();
    EXPECT_EQ(worker->getFailedRounds(), 1);
    EXPECT_EQ(worker->getCurInterval(), worker->getSyncFrequency());
    const std::size_t lists = requestsTo("/app/sync/getsyncfolderlist");
    nextPass();
    EXPECT_EQ(requestsTo("/app/sync/getsyncfolderlist"), lists) << "the back-off is waited out";
    server.setRequestObserver(nullptr);
    nextPass(worker->getSyncFrequency());
    nextPass();
    EXPECT_EQ(localRead("A/later"), "later");
}

} // namespace
} // namespace EngineTest
