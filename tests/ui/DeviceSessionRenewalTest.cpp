// The session-expired dialog's OK against the fake server.

#include "ConnectorLoginConnection.h"
#include "DeviceSessionRenewal.h"
#include "FakeCloudServer.h"
#include "LoginFakes.h"

#include <gtest/gtest.h>

using namespace LoginTest;
using Result = DeviceSessionRenewal::Result;

// Each test starts with a new server, host, prompt recorder and UI event capture, and SetUp stores
// the host's device login for that server before any renewal runs.
class SessionRenewal : public ::testing::Test {
protected:
    void SetUp() override { host.storeDeviceLogin(server); }

    // Builds a new renewal on every call with the real connector factory, so two calls in one test
    // share only the host, prompts and server state.
    Result renew()
    {
        DeviceSessionRenewal renewal(host, prompts, ConnectorLoginConnection::factory());
        return renewal.renew();
    }

    FakeCloudServer server;
    FakeLoginHost host;
    LoopPrompts prompts;
    UiEventsScope ui;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink>& events = ui.events;
};

TEST_F(SessionRenewal, StillExpiredKeepsWaitingThenAWebLoginRestartsTheWorkers)
{
    // While the server has the device code marked as expired, renewal reports StillExpired, shows
    // one prompt and hands nothing to the host.
    server.state().expireDeviceCode("alice", "DEV-7");
    EXPECT_EQ(renew(), Result::StillExpired);
    ASSERT_EQ(prompts.count(), 1u);
    EXPECT_EQ(prompts.prompts()[0].text, "Website login required to continue using this device!");
    EXPECT_TRUE(host.handed.empty());

    // Adding the code again and then clearing the expired list makes the next renewal succeed; it
    // hands over the stored login without a second prompt and without any UI event.
    server.state().addDeviceCode("alice", "DEV-7"); // the user logged in on the web site
    server.state().with([](FakeServerData& d) { d.account("alice")->expiredDeviceCodes.clear(); });
    EXPECT_EQ(renew(), Result::Renewed);
    ASSERT_EQ(host.handed.size(), 1u);
    EXPECT_EQ(recordValue(host.handed[0], Ombrix::DEV_AUTH_CODE_KEY), "DEV-7") << "the stored login, unchanged";
    EXPECT_EQ(prompts.count(), 1u);
    EXPECT_EQ(events->events().size(), 0u);
}

TEST_F(SessionRenewal, AnyOtherFailureHandsOverToTheLoginDialog)
{
    // With no approved device codes the failure is not an expiry, so no prompt appears and one 2FA
    // dialog event is raised instead.
    server.state().with([](FakeServerData& d) { d.account("alice")->approvedDeviceCodes.clear(); });
    EXPECT_EQ(renew(), Result::Failed);
    EXPECT_TRUE((prompts.count() == 0));
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_2FA_DIALOG), 1u);
    EXPECT_TRUE(host.handed.empty());
}

TEST(SessionTexts, MessageAndDevicesPage)
{
    EXPECT_EQ(DeviceSessionRenewal::messageFor("alice"),
              "Please log in to your alice account using your web browser and then click OK to continue!");
    // The fragment is appended to the URL exactly as given, so a trailing slash is kept rather
    // than normalised.
    EXPECT_EQ(DeviceSessionRenewal::devicesPage("https://cloud.example.com/"), "https://cloud.example.com/#sets-devi.");
    EXPECT_EQ(DeviceSessionRenewal::devicesPage("https://cloud.example.com"), "https://cloud.example.com#sets-devi.");
}
