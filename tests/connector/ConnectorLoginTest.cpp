// Login, second factor, device authorisation and server status against the fake server.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"
#include "OmbrixConstants.h"
#include "ombrixcbfs_Network.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

namespace {

// A snapshot of the connector's seven state flags. They are compared as a whole, so one flag set
// or cleared by surprise fails the case.
struct Flags {
    bool authenticated, badLogin, twoFactor, codeRequired, sessionTimeout, codeInvalid, adminApproval;
    bool operator==(const Flags& o) const
    {
        return authenticated == o.authenticated && badLogin == o.badLogin && twoFactor == o.twoFactor &&
               codeRequired == o.codeRequired && sessionTimeout == o.sessionTimeout && codeInvalid == o.codeInvalid &&
               adminApproval == o.adminApproval;
    }
};

// Lets gtest print both sides of a failed Flags comparison field by field.
std::ostream& operator<<(std::ostream& os, const Flags& f)
{
    return os << "{auth " << f.authenticated << ", bad " << f.badLogin << ", 2fa " << f.twoFactor << ", codeReq "
              << f.codeRequired << ", timeout " << f.sessionTimeout << ", invalid " << f.codeInvalid << ", admin "
              << f.adminApproval << "}";
}

// The getters must be listed in the same order as the fields of Flags, because the struct is
// filled by position.
Flags flagsOf(const OmbrixConnector& c)
{
    return Flags{c.isAuthenticated(),       c.isBadLogin(),          c.is2FARequired(),         c.isDevAuthCodeRequired(),
                 c.isDevAuthSessionTimeout(), c.isDevAuthInvalidCode(), c.isAdminApprovalRequired()};
}

// Returns the first record of a settings list. Callers assume S::make gave at least one record,
// because front() on an empty list is undefined.
RecordMap& map(RecordList& settings) { return settings.front(); }

} // namespace

// One login scenario. loginRequests is how many requests must reach the login or device-access
// endpoint; 0 means the connector stopped before sending.
struct LoginCase {
    std::string name;
    // Prepares the server and the settings; returns the URL to use (empty: the server's).
    std::function<std::string(FakeCloudServer&, RecordList&)> setup;
    bool deviceAccess; // run requestDeviceAccess instead of Authenticate
    bool result;
    Flags flags;
    std::string error; // "*" any non-empty text
    int loginRequests;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginFlagTable : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginFlagTable, LeavesTheFlagsOfItsOutcome)
{
    const LoginCase& c = GetParam();
    // Each case gets its own server, so accounts, codes and faults never carry over between cases.
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    RecordList settings = S::make(server.baseUrl());
    std::string url = c.setup(server, settings);
    if (!url.empty())
        (*map(settings))[Ombrix::URL_KEY] = url;

    OmbrixConnector connector(settings, true, S::AGENT);
    // requestDeviceAccess and Authenticate post to different endpoints. The count below checks
    // whichever path belongs to the mode that was run.
    const bool result = c.deviceAccess ? connector.requestDeviceAccess() : connector.Authenticate(false);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(flagsOf(connector), c.flags);
    const std::string error = connector.getLastError();
    if (c.error == "*")
        EXPECT_FALSE(error.empty());
    else
        EXPECT_EQ(error, c.error);
    const std::string path = c.deviceAccess ? "/core/requestdeviceaccess" : "/core/loginguest";
    EXPECT_EQ(server.requests().countTo(path), static_cast<std::size_t>(c.loginRequests));
}

namespace {
// Setup for cases that need nothing changed. Its empty URL keeps the server's own address.
std::string none(FakeCloudServer&, RecordList&) { return std::string(); }
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LoginFlagTable,
    ::testing::Values(
        LoginCase{"password", none, false, true, {true, false, false, false, false, false, false}, "", 1},
        LoginCase{"bad_password",
                  [](FakeCloudServer&, RecordList& s) {
                      (*map(s))[Ombrix::PASSWORD_KEY] = "wrong";
                      return std::string();
                  },
                  false, false, {false, true, false, false, false, false, false}, "Invalid username or password", 1},
        LoginCase{"device_code",
                  [](FakeCloudServer& srv, RecordList& s) {
                      // A code the server knows, used with login mode "1", must log in with no
                      // flags other than authenticated.
                      srv.state().addDeviceCode(S::ACCOUNT, "DEV-123");
                      (*map(s))[Ombrix::LOGINMODE_KEY] = "1";
                      (*map(s))[Ombrix::DEV_AUTH_CODE_KEY] = "DEV-123";
                      return std::string();
                  },
                  false, true, {true, false, false, false, false, false, false}, "", 1},
        LoginCase{"device_code_invalid",
                  [](FakeCloudServer&, RecordList& s) {
                      (*map(s))[Ombrix::LOGINMODE_KEY] = "1";
                      (*map(s))[Ombrix::DEV_AUTH_CODE_KEY] = "NOPE";
                      // In mode "1" an unknown code sets codeRequired and codeInvalid and leaves
                      // no error text. In mode "2", below, the same code is a bad login with a
                      // message.
                      return std::string();
                  },
                  false, false, {false, false, false, true, false, true, false}, "", 1},
        LoginCase{"device_code_mode_2_invalid_is_a_bad_login",
                  [](FakeCloudServer&, RecordList& s) {
                      (*map(s))[Ombrix::LOGINMODE_KEY] = "2";
                      (*map(s))[Ombrix::DEV_AUTH_CODE_KEY] = "NOPE";
                      return std::string();
                  },
                  false, false, {false, true, false, false, false, false, false}, "Invalid device code", 1},
        LoginCase{"device_code_empty_sends_nothing",
                  [](FakeCloudServer&, RecordList& s) {
                      (*map(s))[Ombrix::LOGINMODE_KEY] = "1";
                      (*map(s))[Ombrix::DEV_AUTH_CODE_KEY] = "";
                      // An empty device code is refused without any request being sent.
                      return std::string();
                  },
                  false, false, {false, false, false, false, false, false, false}, "", 0},
        LoginCase{"password_missing_sends_nothing",
                  [](FakeCloudServer&, RecordList& s) {
                      // Without a password in the settings, no login request is sent.
                      map(s)->erase(Ombrix::PASSWORD_KEY);
                      return std::string();
                  },
                  false, false, {false, false, false, false, false, false, false}, "", 0},
        LoginCase{"loginmode_not_a_number_means_password",
                  [](FakeCloudServer&, RecordList& s) {
                      (*map(s))[Ombrix::LOGINMODE_KEY] = "x";
                      // A login mode that is not a number falls back to password login.
                      return std::string();
                  },
                  false, true, {true, false, false, false, false, false, false}, "", 1},
        LoginCase{"second_factor",
                  [](FakeCloudServer& srv, RecordList&) {
                      // Once a second factor is enabled, the first login returns false with only
                      // the twoFactor flag set, and no error text.
                      srv.state().setTwoFactorCode(S::ACCOUNT, "424242");
                      return std::string();
                  },
                  false, false, {false, false, true, false, false, false, false}, "", 1},
        LoginCase{"device_session_timeout",
                  [](FakeCloudServer& srv, RecordList& s) {
                      srv.state().addDeviceCode(S::ACCOUNT, "OLD");
                      // A code that is known but has expired sets sessionTimeout rather than
                      // codeInvalid.
                      srv.state().expireDeviceCode(S::ACCOUNT, "OLD");
                      (*map(s))[Ombrix::LOGINMODE_KEY] = "1";
                      (*map(s))[Ombrix::DEV_AUTH_CODE_KEY] = "OLD";
                      return std::string();
                  },
                  false, false, {false, false, false, false, true, false, false}, "", 1},
        LoginCase{"device_access_user_approval", none, true, true, {false, false, false, true, false, false, false},
                  "Approve this device on the web site", 1},
        LoginCase{"device_access_admin_approval",
                  [](FakeCloudServer& srv, RecordList&) {
                      // When admin approval is needed, the request still returns true. Both
                      // codeRequired and adminApproval are set, and the message says the request
                      // is waiting.
                      srv.state().setAdminApprovalRequired(S::ACCOUNT, true);
                      return std::string();
                  },
                  true, true, {false, false, false, true, false, false, true}, "Request submitted, waiting for admin approval",
                  1},
        LoginCase{"device_access_refused",
                  [](FakeCloudServer&, RecordList& s) {
                      (*map(s))[Ombrix::PROFILE_KEY] = "nobody";
                      // A device request for an account the server does not know is a bad login,
                      // with the server's message.
                      return std::string();
                  },
                  true, false, {false, true, false, false, false, false, false}, "Unknown account", 1},
        LoginCase{"non_xml_reply",
                  [](FakeCloudServer& srv, RecordList&) {
                      // An HTML error page, an empty body and a reply whose length does not match
                      // all give the same invalid-response message.
                      srv.faults().add("/core/loginguest", FakeFault::reply(502, "<html><body>Bad gateway", "text/html"));
                      return std::string();
                  },
                  false, false, {false, false, false, false, false, false, false}, "Invalid response, check Server.", 1},
        LoginCase{"empty_reply",
                  [](FakeCloudServer& srv, RecordList&) {
                      srv.faults().add("/core/loginguest", FakeFault::reply(200, ""));
                      return std::string();
                  },
                  false, false, {false, false, false, false, false, false, false}, "Invalid response, check Server.", 1},
        LoginCase{"two_command_records",
                  [](FakeCloudServer& srv, RecordList&) {
                      // A reply with two command records fails silently: no flags are set and no
                      // error text is left.
                      srv.faults().add("/core/loginguest",
                                       FakeFault::reply(200, FakeXmlReply("commands")
                                                                 .record("command", {{"result", "1"}})
                                                                 .record("command", {{"result", "1"}})
                                                                 .str()));
                      return std::string();
                  },
                  false, false, {false, false, false, false, false, false, false}, "", 1},
        LoginCase{"dropped_connection",
                  [](FakeCloudServer& srv, RecordList&) {
                      // A dropped connection fails with some error text. Only that the text is
                      // non-empty is checked, as the message may differ.
                      srv.faults().add("/core/loginguest", FakeFault::drop());
                      return std::string();
                  },
                  false, false, {false, false, false, false, false, false, false}, "*", 1},
        LoginCase{"short_content_length",
                  [](FakeCloudServer& srv, RecordList&) {
                      srv.faults().add("/core/loginguest", FakeFault::wrongLength(-40));
                      return std::string();
                  },
                  false, false, {false, false, false, false, false, false, false}, "Invalid response, check Server.", 1},
        LoginCase{"malformed_url", [](FakeCloudServer&, RecordList&) { return std::string("http://127.0.0.1:99999"); },
                  false, false, {false, false, false, false, false, false, false}, "*", 0},
        LoginCase{"connection_refused",
                  [](FakeCloudServer&, RecordList&) { return "http://127.0.0.1:" + std::to_string(S::closedPort()); },
                  false, false, {false, false, false, false, false, false, false}, "*", 0}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

// With no settings at all, Authenticate must refuse and log why, before it opens any connection.
TEST(Login, EmptySettingsAreRefusedBeforeAnythingIsSent)
{
    LogCapture log;
    OmbrixConnector connector(RecordList{}, true, S::AGENT);
    EXPECT_FALSE(connector.Authenticate(false));
    EXPECT_TRUE(log.contains("No configuration data loaded. Authentication cannot be performed"));
}

TEST(Login, AFailedLoginKeepsTheAdminApprovalFlagAndClearsTheOthers)
{
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    server.state().setAdminApprovalRequired(S::ACCOUNT, true);
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    // A device request that needs admin approval sets adminApproval, which the failed login below
    // must not clear.
    ASSERT_TRUE(connector.requestDeviceAccess());
    ASSERT_TRUE(connector.isDevAuthCodeRequired());

    server.faults().add("/core/loginguest", FakeFault::reply(200, "not xml"));
    EXPECT_FALSE(connector.Authenticate(false));
    // Only adminApproval survives the failed login; every other flag is cleared.
    EXPECT_EQ(flagsOf(connector), (Flags{false, false, false, false, false, false, true}));
}

TEST(Login, FormValuesAreEncodedSoTheyCannotAddOrOverrideFields)
{
    FakeCloudServer server;
    // The account and password contain '&' and '='. Sent unencoded, they would add or override
    // form fields.
    const std::string account = "eve&password=x";
    const std::string password = "p&ss word=+#%";
    server.state().addAccount(account, password);
    RecordList settings = S::make(server.baseUrl());
    (*map(settings))[Ombrix::PROFILE_KEY] = account;
    (*map(settings))[Ombrix::PASSWORD_KEY] = password;
    (*map(settings))[Ombrix::RMC_CLIENT_ID] = "id&userid=mallory";
    OmbrixConnector connector(settings, true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));

    const FakeRecordedRequest login = server.requests().lastTo("/core/loginguest");
    // The encoded password must start right after the '&' of "&password=". That is, it is the
    // value of the real password field, not text inside another field.
    EXPECT_EQ(login.body.find("password=p%26ss%20word%3D%2B%23%25"), login.body.find("&password=") + 1);
    // The body must open with the userid field, with the whole account name encoded into its
    // value.
    EXPECT_EQ(login.body.rfind("userid=eve%26password%3Dx", 0), 0u);
    std::vector<std::string> names;
    for (const auto& field : login.formFields())
        names.push_back(field.first);
    // The exact field names in their order: an unencoded value would have added an extra userid or
    // password field.
    EXPECT_EQ(names, (std::vector<std::string>{"userid", "password", "remote_client_id", "remote_client_api_level",
                                               "remote_client_disp_name", "remote_client_app_version",
                                               "remote_client_os_type", "remote_client_os_version"}));
    // The client id comes back decoded exactly as set, so the '&' inside it stayed part of the
    // value.
    EXPECT_EQ(login.formValue("remote_client_id"), "id&userid=mallory");
}

TEST(Login, SecondFactorSendsAccountCodeAndTokenThenTheIdentity)
{
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    server.state().setTwoFactorCode(S::ACCOUNT, "424242");
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    // With a second factor on the account, the first login returns false and leaves a token on the
    // server.
    ASSERT_FALSE(connector.Authenticate(false));
    ASSERT_TRUE(connector.is2FARequired());
    // Reads the single token that the server created for the login above.
    const std::string token = server.state().with([](FakeServerData& d) { return d.twoFactorTokens.begin()->first; });

    // A wrong code sets badLogin while keeping twoFactor.
    EXPECT_FALSE(connector.do2FAVerification("000000"));
    EXPECT_EQ(flagsOf(connector), (Flags{false, true, true, false, false, false, false}));
    EXPECT_EQ(connector.getLastError(), "Invalid security code");

    ASSERT_TRUE(connector.do2FAVerification("424242"));
    EXPECT_TRUE(connector.isAuthenticated());
    EXPECT_TRUE(connector.is2FARequired()) << "a verified second factor leaves the flag as it was";

    const FakeRecordedRequest verify = server.requests().lastTo("/core/2falogin");
    // The verification body starts with account, code, token and client id, in that order.
    EXPECT_EQ(verify.body.rfind("userid=alice&code=424242&token=" + token + "&remote_client_id=client-1&", 0), 0u);

    RecordList status;
    // Passing true requires a login. A currentprofile that matches the account shows the session
    // from the verification is in use.
    ASSERT_TRUE(connector.getServerStatus(status, true));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(recordValue(status[0], "currentprofile"), S::ACCOUNT) << "the verification's cookies are in use";
}

TEST(Login, AnApprovedDeviceRequestYieldsACodeThatLogsIn)
{
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    RecordList settings = S::make(server.baseUrl());
    OmbrixConnector asking(settings, true, S::AGENT);
    ASSERT_TRUE(asking.requestDeviceAccess());
    const FakeRecordedRequest request = server.requests().lastTo("/core/requestdeviceaccess");
    // A device-access request carries the account as its first field and no password.
    EXPECT_FALSE(request.hasFormField("password"));
    EXPECT_EQ(request.formFields().front().first, "userid");

    // Approving on the server gives a code. A new connector in mode "1" logs in with it in the dsc
    // field, again without a password.
    const std::string code = server.state().approveNextDeviceRequest();
    ASSERT_FALSE(code.empty());
    (*map(settings))[Ombrix::LOGINMODE_KEY] = "1";
    (*map(settings))[Ombrix::DEV_AUTH_CODE_KEY] = code;
    OmbrixConnector device(settings, true, S::AGENT);
    ASSERT_TRUE(device.Authenticate(false));
    const FakeRecordedRequest login = server.requests().lastTo("/core/loginguest");
    EXPECT_EQ(login.formValue("dsc"), code);
    EXPECT_FALSE(login.hasFormField("password"));
}

// Runs a password login, a second factor, a status fetch, command polling and a device-code login.
// The whole log is then searched for any secret.
TEST(Login, NoSecretEverReachesTheLog)
{
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    server.state().setTwoFactorCode(S::ACCOUNT, "918273");
    server.state().addDeviceCode(S::ACCOUNT, "DEVCODE-5566");
    LogCapture log;

    RecordList settings = S::make(server.baseUrl());
    OmbrixConnector connector(settings, true, S::AGENT);
    ASSERT_FALSE(connector.Authenticate(false));
    ASSERT_TRUE(connector.do2FAVerification("918273"));
    RecordList status;
    ASSERT_TRUE(connector.getServerStatus(status, true));
    RecordList commands;
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));

    (*map(settings))[Ombrix::LOGINMODE_KEY] = "1";
    (*map(settings))[Ombrix::DEV_AUTH_CODE_KEY] = "DEVCODE-5566";
    OmbrixConnector device(settings, true, S::AGENT);
    ASSERT_TRUE(device.Authenticate(false));

    const std::string text = log.text();
    std::vector<std::string> secrets{S::PASSWORD, "918273", "DEVCODE-5566"};
    // Second-factor tokens and session ids are read from the server after all calls, so every
    // token and session id the server created is checked too.
    server.state().with([&](FakeServerData& d) {
        for (const auto& token : d.twoFactorTokens)
            secrets.push_back(token.first);
        for (const auto& session : d.sessions)
            secrets.push_back(session.first);
    });
    for (const auto& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // A non-empty log makes the absence of secrets meaningful, rather than trivially true.
    EXPECT_FALSE(text.empty());
}

TEST(ServerStatus, NeedsALoginWhenAskedAndReadsTheStatusRecords)
{
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    server.state().setStatusField("networkfoldername", "Team Folders");
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    RecordList status;
    // With true the status call needs a login. Not logged in, it fails without sending any
    // request.
    EXPECT_FALSE(connector.getServerStatus(status, true));
    EXPECT_EQ(server.requests().count(), 0u);

    // With false the status is fetched without a login. The server's status fields and upload
    // restrictions come back in one record.
    ASSERT_TRUE(connector.getServerStatus(status, false));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(recordValue(status[0], Ombrix::RMC_LEVEL_KEY), "1");
    EXPECT_EQ(recordValue(status[0], Ombrix::NETWORKFOLDER_NAME_KEY), "Team Folders");
    EXPECT_EQ(recordValue(status[0], Ombrix::UPLOAD_RESTRICTIONS), "php|php5");
}

TEST(ServerStatus, FailuresAndEmptyReplies)
{
    FakeCloudServer server;
    server.state().addAccount(S::ACCOUNT, S::PASSWORD);
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    const std::string path = "/core/getsystemstatus";

    RecordList status{makeRecordMap()};
    // A 500 status fails even when its body is a well-formed status record. The list filled in
    // advance is kept.
    server.faults().add(path, FakeFault::reply(500, FakeXmlReply("systemstatus").record("status", {{"a", "1"}}).str()));
    LogCapture log;
    EXPECT_FALSE(connector.getServerStatus(status, true));
    EXPECT_TRUE(log.contains("500"));
    EXPECT_EQ(status.size(), 1u) << "a failed request leaves the list alone";

    // An empty but well-formed status reply succeeds and clears the list.
    server.faults().add(path, FakeFault::reply(200, "<systemstatus/>"));
    EXPECT_TRUE(connector.getServerStatus(status, true));
    EXPECT_TRUE(status.empty());

    server.faults().add(path, FakeFault::reply(200, "garbage"));
    EXPECT_FALSE(connector.getServerStatus(status, true));

    server.faults().add(path, FakeFault::drop());
    EXPECT_FALSE(connector.getServerStatus(status, true));
    // A dropped connection is caught inside getServerStatus and logged, and the call returns
    // false.
    EXPECT_TRUE(log.contains("getServerStatus : Caught Exception "));

    // A delayed reply still succeeds within the client's time-out and gives the server's one
    // status record.
    server.faults().add(path, FakeFault::delay(50));
    EXPECT_TRUE(connector.getServerStatus(status, true)) << "a slow reply within the time-out is fine";
    EXPECT_EQ(status.size(), 1u);
}
