// The profile login (security question, answer and password digest) and the server's note of
// whose login it holds.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"
#include "ombrixcbfs_Network.h"

#include <gtest/gtest.h>

#include <string>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

namespace {

// The question and answer below hold '&', '=' and '+', which form encoding must escape, so the
// exact formValue checks further down prove each field is sent and decoded unchanged.
const std::string QUESTION = "First pet & its age?";
const std::string ANSWER = "rex = 3+";
// The SHA-1 digest of S::PASSWORD, worked out apart from the client's own code.
const std::string PASSWORD_DIGEST = "b85d483747933cf2543a23205dd852970dec5337";

// Each test gets a fake server whose account has QUESTION and ANSWER set, and settings whose first
// record holds ANSWER under REMOTEANS_KEY, the answer doRemoteLogin sends.
class ProfileLogin : public ::testing::Test {
protected:
    ProfileLogin()
    {
        // The account must exist before the lambda below, which dereferences account(S::ACCOUNT)
        // straight away.
        server.state().addAccount(S::ACCOUNT, S::PASSWORD);
        server.state().with([](FakeServerData& d) {
            d.account(S::ACCOUNT)->securityQuestion = QUESTION;
            d.account(S::ACCOUNT)->securityAnswer = ANSWER;
        });
        settings = S::make(server.baseUrl());
        (*settings.front())[Ombrix::REMOTEANS_KEY] = ANSWER;
    }

    FakeCloudServer server;
    RecordList settings;
};

} // namespace

TEST(Sha1Hash, IsFortyLowerCaseHexDigits)
{
    EXPECT_EQ(OmbrixConnector::getSHA1Hash(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(OmbrixConnector::getSHA1Hash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(ProfileLogin, AnswersTheQuestionWithThePasswordDigestAndLogsIn)
{
    OmbrixConnector connector(settings, true, S::AGENT);
    ASSERT_TRUE(connector.doRemoteLogin(QUESTION)) << connector.getLastError();
    EXPECT_TRUE(connector.isAuthenticated());
    EXPECT_FALSE(connector.isBadLogin());

    // lastTo picks the most recent request to that path, here the one login request.
    const FakeRecordedRequest sent = server.requests().lastTo("/core/authenticateprofile");
    EXPECT_EQ(sent.formValue("secretqn"), QUESTION);
    EXPECT_EQ(sent.formValue("secretans"), ANSWER);
    EXPECT_EQ(sent.formValue("password"), PASSWORD_DIGEST);
    // The three fields checked above are all it may carry, so nothing else leaks into the form.
    EXPECT_EQ(sent.formFields().size(), 3u);
    // The reply's cookies are this connector's login from now on.
    RecordList listing;
    RecordList meta;
    std::string error;
    EXPECT_TRUE(connector.getFileList("/" + S::ACCOUNT, listing, meta, error, 0, true)) << error;
}

// A digest kept in the settings goes out as the password as it stands, with no hashing; it does
// not match the account's, so the server refuses and both the bad-login flag and the error text
// are set.
TEST_F(ProfileLogin, AStoredDigestIsSentInPlaceOfThePassword)
{
    (*settings.front())[Ombrix::SHA1_PASSWORD_KEY] = "stored-digest";
    OmbrixConnector connector(settings, true, S::AGENT);
    EXPECT_FALSE(connector.doRemoteLogin(QUESTION));
    EXPECT_EQ(server.requests().lastTo("/core/authenticateprofile").formValue("password"), "stored-digest");
    EXPECT_TRUE(connector.isBadLogin());
    EXPECT_EQ(connector.getLastError(), "Invalid answer or password");
}

TEST_F(ProfileLogin, FollowsTheServersOwnQuestion)
{
    OmbrixConnector connector(settings, true, S::AGENT);
    LogCapture log;
    // The question passed in is not the server's, so a first request is refused with the server's
    // own question and a second request asks that one; hence two requests, the second with
    // QUESTION.
    ASSERT_TRUE(connector.doRemoteLogin("Some other question"));
    const auto sent = server.requests().to("/core/authenticateprofile");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].formValue("secretqn"), QUESTION);
    EXPECT_TRUE(log.contains("doRemoteLogin: Server requires remote answer for question " + QUESTION));
}

// Every reply is result 2 with yet another question, so the connector can never finish and must
// stop by itself.
TEST_F(ProfileLogin, AServerThatKeepsAskingIsGivenUpOn)
{
    server.api().setRoute("/core/authenticateprofile", [](const FakeRecordedRequest&) {
        return FakeReply::xml(FakeXmlReply::command("authenticateprofile", "2", "And another?"));
    });
    OmbrixConnector connector(settings, true, S::AGENT);
    EXPECT_FALSE(connector.doRemoteLogin(QUESTION));
    // Only an upper bound on the retries is checked, not their exact number.
    EXPECT_LE(server.requests().countTo("/core/authenticateprofile"), 6u);
    EXPECT_FALSE(connector.isAuthenticated());
    EXPECT_TRUE(connector.isBadLogin());
}

// One connector per case, so no flag from one reply kind carries into the next. Result 3 sets only
// the two-factor flag. Result 7 is a bad login, with the server's text as the error. Two command
// records are a bad login with no text. A body that is not XML sets neither flag and reports an
// invalid response.
TEST_F(ProfileLogin, RepliesOfTheOtherKindsLeaveTheirFlags)
{
    struct Case {
        FakeFault fault;
        bool twoFactor;
        bool badLogin;
        std::string error;
    };
    const std::string two = FakeXmlReply("commands")
                                .record("command", {{"result", "1"}})
                                .record("command", {{"result", "1"}})
                                .str();
    for (const Case& c :
         {Case{FakeFault::reply(200, FakeXmlReply::command("authenticateprofile", "3", "tok-9")), true, false, ""},
          Case{FakeFault::reply(200, FakeXmlReply::command("authenticateprofile", "7", "Account locked")), false,
               true, "Account locked"},
          Case{FakeFault::reply(200, two), false, true, ""},
          Case{FakeFault::reply(200, "<html>not xml"), false, false, "Invalid response, check Server."}}) {
        OmbrixConnector connector(settings, true, S::AGENT);
        server.faults().add("/core/authenticateprofile", c.fault);
        EXPECT_FALSE(connector.doRemoteLogin(QUESTION)) << c.fault.body;
        EXPECT_FALSE(connector.isAuthenticated()) << c.fault.body;
        EXPECT_EQ(connector.is2FARequired(), c.twoFactor) << c.fault.body;
        EXPECT_EQ(connector.isBadLogin(), c.badLogin) << c.fault.body;
        EXPECT_EQ(connector.getLastError(), c.error) << c.fault.body;
    }
}

// Each call sets `other` to whether the server's current login belongs to an account other than
// the one in the settings.
TEST(AuthenticationInfo, TellsWhetherTheServersLoginIsAnotherAccount)
{
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);

    // It asks without a login: the server then holds nobody's, which is not this account's.
    bool other = false;
    ASSERT_TRUE(connector.getAuthenticationInfo(other));
    EXPECT_TRUE(other);

    // Once logged in as the settings' account, the answer flips to false.
    ASSERT_TRUE(connector.Authenticate(false));
    ASSERT_TRUE(connector.getAuthenticationInfo(other));
    EXPECT_FALSE(other);
    EXPECT_EQ(server.requests().lastTo("/core/getauthenticationinfo").method, "GET");
}

// No record, two records, an HTTP 500 even with one good record, and a body that is not XML each
// make the call return false and log a line naming the command. `other` is still false afterwards.
TEST(AuthenticationInfo, ARecordCountOtherThanOneOrAnErrorIsAFailure)
{
    FakeCloudServer server;
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    const std::string two = FakeXmlReply("x").record("info", {{"profile", "a"}}).record("info", {{"profile", "b"}}).str();
    for (const FakeFault& fault : {FakeFault::reply(200, FakeXmlReply("x").str()), FakeFault::reply(200, two),
                                   FakeFault::reply(500, FakeXmlReply("x").record("info", {{"profile", "a"}}).str()),
                                   FakeFault::reply(200, "not xml")}) {
        server.faults().add("/core/getauthenticationinfo", fault);
        LogCapture log;
        bool other = false;
        EXPECT_FALSE(connector.getAuthenticationInfo(other)) << fault.body;
        EXPECT_FALSE(other);
        EXPECT_TRUE(log.contains("getauthenticationinfo") || log.contains("getAuthenticationInfo")) << log.text();
    }
}
