// A second connector on the login of a first, for requests on another thread.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "ombrixcbfs_Network.h"

#include <gtest/gtest.h>

#include <thread>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

namespace {
class ConnectorShare : public ::testing::Test {
protected:
    ConnectorShare() { server.state().addAccount(S::ACCOUNT, S::PASSWORD); }

    FakeCloudServer server;
};
} // namespace

TEST_F(ConnectorShare, ASharedLoginWorksOnAnotherThreadWithoutALoginOfItsOwn)
{
    OmbrixConnector origin(S::make(server.baseUrl()), false, S::AGENT);
    EXPECT_FALSE(origin.shareLogin()->isAuthenticated()) << "nothing to share before the login";
    ASSERT_TRUE(origin.Authenticate(false));
    const std::size_t logins = server.requests().countTo("/core/loginguest");

    std::unique_ptr<OmbrixConnector> shared = origin.shareLogin();
    ASSERT_TRUE(shared->isAuthenticated());
    // The origin forgetting its login (or going away) leaves the copy's alone.
    origin.resetSession();
    RecordList entries;
    RecordList meta;
    std::string error;
    bool ok = false;
    std::thread other([&] { ok = shared->getFileList("/" + S::ACCOUNT, entries, meta, error, 0, false); });
    other.join();
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), logins);

    // The server ending the session ends it for the copy too.
    server.state().expireAllSessions();
    EXPECT_FALSE(shared->getFileList("/" + S::ACCOUNT, entries, meta, error, 0, false));
    EXPECT_FALSE(shared->isAuthenticated());
}
