// The login's decisions with the real connector against the fake server over loopback.

#include "ConnectorLoginConnection.h"
#include "FakeCloudServer.h"
#include "LoginController.h"
#include "LoginFakes.h"
#include "RecordingUiEventSink.h"
#include "UiEventSink.h"

#include <gtest/gtest.h>

using namespace LoginTest;
using Result = LoginController::Result;

namespace {
const std::string kAccount = "alice";
const std::string kPassword = "s3cret-Pa55";
} // namespace

// SetUp installs a new recording event sink and TearDown uninstalls it, so no later test sees
// these events; the server always starts with one account and password.
class LoginAgainstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
        Ombrix::Sync::UiEventSink::install(events);
        server.state().addAccount(kAccount, kPassword);
    }
    void TearDown() override { Ombrix::Sync::UiEventSink::install(nullptr); }

    Result login(const std::string& account, const std::string& password, bool useCode = false)
    {
        // A new controller is built for every login, with the real connector, and the form points
        // at the server's own base URL.
        LoginController controller(host, view, prompts, ConnectorLoginConnection::factory());
        LoginForm form;
        form.url = server.baseUrl();
        form.account = account;
        form.password = password;
        form.useCode = useCode;
        return controller.login(form);
    }
    std::string handed(const std::string& key) const
    {
        return host.handed.empty() ? "<none>" : recordValue(host.handed.back(), key);
    }
    std::vector<std::string> boxes() const { return prompts.boxes(); }

    FakeCloudServer server;
    FakeLoginHost host;
    RecordingLoginView view;
    LoopPrompts prompts;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events;
};

TEST_F(LoginAgainstServer, APasswordLoginIsStoredWithTheServersPlatform)
{
    // The account typed in another case is stored under the server's account name, "os" comes from
    // the server, and the login request sends the account name as userid.
    ASSERT_EQ(login("Alice", kPassword), Result::Stored);
    EXPECT_EQ(handed(Ombrix::PROFILE_KEY), kAccount);
    EXPECT_EQ(handed("os"), "OMBRIX_LINUX");
    EXPECT_EQ(server.requests().lastTo("/core/loginguest").formValue("userid"), kAccount);
}

TEST_F(LoginAgainstServer, AWrongPasswordShowsTheServersText)
{
    EXPECT_EQ(login(kAccount, "wrong"), Result::Failed);
    // The box text joins the dialog title with the server's own failure text.
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Failed To Connect: Failed to connect to Ombrix Server. Invalid username or password"});
    EXPECT_TRUE(host.handed.empty());
}

TEST_F(LoginAgainstServer, AServerThatIsNoCloudServerIsRefused)
{
    // Changing the server's OS status field makes it fail the cloud-server check, so the login
    // stops before any credentials are stored.
    server.state().setStatusField("OS", "Linux");
    EXPECT_EQ(login(kAccount, kPassword), Result::Failed);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Failed To Connect: Failed to connect to Ombrix Server. Not a valid Cloud Server."});
}

TEST_F(LoginAgainstServer, SecondFactorRefusedTwiceThenAcceptedWithAnEmailLogin)
{
    server.state().setTwoFactorCode(kAccount, "918273");
    server.state().setEmail(kAccount, "alice@example.com");
    // The view returns these codes in order: two wrong codes give two boxes and the third is
    // accepted, after three second-factor requests in all.
    view.securityCodes = {"000000", "111111", "918273"};
    ASSERT_EQ(login("Alice@Example.com", kPassword), Result::Stored);
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_EQ(server.requests().countTo("/core/2falogin"), 3u);
    EXPECT_EQ(handed("os"), "OMBRIX_LINUX") << "the status was read after the second factor";
    EXPECT_EQ(handed(Ombrix::PROFILE_KEY), kAccount) << "the e-mail login is stored under the account's name";
}

TEST_F(LoginAgainstServer, TheDeviceCodeApprovedOnTheWebSiteLogsIn)
{
    // When the code dialog opens, the server approves the pending device request and the view
    // returns that code.
    view.onCodeDialog = [this] { view.deviceCode = server.state().approveNextDeviceRequest(); };
    ASSERT_EQ(login(kAccount, "", true), Result::Stored);
    ASSERT_EQ(view.codeDialogs.size(), 1u);
    EXPECT_EQ(view.codeDialogs[0].message, "Approve this device on the web site");
    // A device-code login is stored with login mode "1", and the code it stores is the one sent as
    // dsc in the login request.
    EXPECT_EQ(handed(Ombrix::LOGINMODE_KEY), "1");
    EXPECT_FALSE(handed(Ombrix::DEV_AUTH_CODE_KEY).empty());
    EXPECT_EQ(server.requests().lastTo("/core/loginguest").formValue("dsc"), handed(Ombrix::DEV_AUTH_CODE_KEY));
}

TEST_F(LoginAgainstServer, AnExpiredDeviceSessionHandsOverToTheSessionDialog)
{
    server.state().addDeviceCode(kAccount, "OLD");
    server.state().expireDeviceCode(kAccount, "OLD");
    view.deviceCode = "OLD";
    // An expired device code ends in SessionExpired and one session-timeout dialog event, without
    // an error box.
    EXPECT_EQ(login(kAccount, "", true), Result::SessionExpired);
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), 1u);
    EXPECT_TRUE(boxes().empty());
}
