// The request pattern every connector operation shares, checked on the bytes the server receives.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "FakeXmlReply.h"
#include "OmbrixConstants.h"
#include "OmbrixUrlEncoder.h"
#include "ombrixcbfs_Network.h"

#include <Poco/Environment.h>
#include <Poco/Net/HTTPRequest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

namespace {
// Host name of the machine running the test; the expected login body and Device-Info values embed
// it URL-encoded, so the expectations hold on any machine.
std::string node() { return Poco::Environment::nodeName(); }

// The identity fields the login body carries after the credentials, in the exact order the
// connector is expected to write them.
std::string identityTail()
{
    // The node name sits between an encoded "(" (%28) and ")" (%29), so it is encoded on its own
    // and spliced in; every other field is fixed.
    return "&remote_client_id=client-1&remote_client_api_level=4&remote_client_disp_name=Didar%20Edaz%20%28" +
           Ombrix::OmbrixUrlEncoder::encode(node()) +
           "%29&remote_client_app_version=2.0.0.100&remote_client_os_type=Linux&remote_client_os_version=6.1";
}
} // namespace

class ConnectorRequest : public ::testing::Test {
protected:
    // Each test gets a fresh fake server holding the one account the settings from S::make log in
    // with.
    ConnectorRequest() { server.state().addAccount(S::ACCOUNT, S::PASSWORD); }

    FakeCloudServer server;
};

TEST_F(ConnectorRequest, LoginPostCarriesTheStandardHeadersInOrderAndTheFieldsInOrder)
{
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));

    const FakeRecordedRequest login = server.requests().lastTo("/core/loginguest");
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, "/core/loginguest");
    EXPECT_EQ(login.version, "HTTP/1.1");
    // The order of header names is compared, not just their presence, so a change in the order the
    // connector sets fields fails here.
    EXPECT_EQ(login.headerNames(), (std::vector<std::string>{"User-Agent", "Device-Info", "Content-Length",
                                                             "Content-Type", "Connection", "Host"}));
    EXPECT_EQ(login.header("User-Agent"), "Didar Edaz");
    // At login Device-Info ends in an encoded line feed (%0A); the request after login checks the
    // same value without it.
    EXPECT_EQ(login.header("Device-Info"), "Didar%20Edaz%28" + Ombrix::OmbrixUrlEncoder::encode(node()) + "%29%0A");
    EXPECT_EQ(login.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(login.header("Content-Length"), std::to_string(login.body.size()));
    // Credentials come first, then the identity tail; comparing the whole body as one string
    // catches any change in field order or encoding.
    EXPECT_EQ(login.body, "userid=alice&password=s3cret-Pa55" + identityTail());
}

TEST_F(ConnectorRequest, GetAfterLoginCarriesTheCookiesAndADeviceInfoWithoutLineFeed)
{
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    RecordList status;
    ASSERT_TRUE(connector.getServerStatus(status, true));

    const FakeRecordedRequest get = server.requests().lastTo("/core/getsystemstatus");
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, "/core/getsystemstatus?nousage=0");
    EXPECT_EQ(get.version, "HTTP/1.1");
    // After login a GET carries Cookie where the POST had Content-Length and Content-Type, and has
    // no body.
    EXPECT_EQ(get.headerNames(), (std::vector<std::string>{"User-Agent", "Device-Info", "Cookie", "Connection", "Host"}));
    EXPECT_EQ(get.header("Device-Info"), "Didar%20Edaz%28" + Ombrix::OmbrixUrlEncoder::encode(node()) + "%29");
    // Both cookies from the fake login go back; only the profile cookie's value is fixed by the
    // fake state, so only it is compared.
    EXPECT_EQ(get.cookies().size(), 2u);
    EXPECT_EQ(get.cookies().at(FakeServerState::PROFILE_COOKIE), "alice");
    EXPECT_TRUE(get.body.empty());
}

TEST_F(ConnectorRequest, OnlySchemeHostAndPortOfTheConfiguredUrlAreUsed)
{
    // A base path on the configured URL is dropped: the login still targets /core/loginguest and
    // Host names only address and port.
    OmbrixConnector connector(S::make(server.baseUrl() + "/some/base/path/"), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    EXPECT_EQ(server.requests().last().target, "/core/loginguest");
    EXPECT_EQ(server.requests().last().header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(ConnectorRequest, ASecondLoginReplacesTheCookiesInsteadOfAddingToThem)
{
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    // The second login is answered with only the OTHER cookie, so the later request shows whether
    // the first cookies were replaced or merged.
    server.api().setRoute("/core/loginguest", [](const FakeRecordedRequest&) {
        FakeReply reply = FakeReply::xml(FakeXmlReply::command("loginguest", "1", "ok"));
        reply.cookies.emplace_back("OTHER", "second");
        return reply;
    });
    ASSERT_TRUE(connector.Authenticate(false));
    // The second login itself went out with the first login's cookies.
    EXPECT_EQ(server.requests().lastTo("/core/loginguest").cookies().size(), 2u);

    RecordList status;
    ASSERT_TRUE(connector.getServerStatus(status, true));
    const auto cookies = server.requests().last().cookies();
    // Only OTHER remains, so the first login's cookies were dropped once the second login set its
    // own.
    EXPECT_EQ(cookies, (std::map<std::string, std::string>{{"OTHER", "second"}}));
}

TEST_F(ConnectorRequest, CookiesGoOnlyToTheOriginThatSetThem)
{
    FakeCloudServer lan;
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    // The root redirect makes detectLan switch to the second server; requests there must carry the
    // User-Agent but none of the first server's cookies.
    server.state().setRootRedirect(lan.baseUrl() + "/ui/core/index.html");
    connector.detectLan();
    ASSERT_EQ(connector.getServerURI(), lan.baseUrl());

    RecordList status;
    ASSERT_TRUE(connector.getServerStatus(status, true));
    const FakeRecordedRequest atLan = lan.requests().lastTo("/core/getsystemstatus");
    EXPECT_FALSE(atLan.hasHeader("Cookie"));
    EXPECT_EQ(atLan.header("User-Agent"), "Didar Edaz");
}

TEST_F(ConnectorRequest, DetectLanAdoptsOnlyARedirectThatNamesAServer)
{
    FakeCloudServer lan;
    struct Case {
        std::string location; // empty: no redirect
        bool adopted;
    };
    // Only a URL with an http scheme and a host moves the connector; a bare path, no redirect or
    // another scheme keeps the configured URL.
    const std::vector<Case> cases{
        {lan.baseUrl() + "/ui/core/index.html", true},
        {"/ui/core/index.html", false},   // nothing left after the index page
        {"", false},                      // a plain 200
        {"/elsewhere/page.html", false},  // a path is no server address
        {"ftp://127.0.0.1:21/ui/core/index.html", false},
    };
    for (const Case& c : cases) {
        server.state().setRootRedirect(c.location);
        // A new connector per case, so an earlier case's adopted URL cannot carry over.
        OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
        connector.detectLan();
        EXPECT_EQ(connector.getServerURI(), c.adopted ? lan.baseUrl() : server.baseUrl()) << c.location;
    }
    // The root probe goes out without the connector's identifying headers.
    const FakeRecordedRequest probe = server.requests().lastTo("/");
    EXPECT_EQ(probe.method, "GET");
    EXPECT_FALSE(probe.hasHeader("User-Agent"));
    EXPECT_FALSE(probe.hasHeader("Device-Info"));
}

TEST_F(ConnectorRequest, DetectLanRoutesLaterRequestsAndStartsOverOnEveryCall)
{
    FakeCloudServer lan;
    lan.state().addAccount(S::ACCOUNT, S::PASSWORD);
    server.state().setRootRedirect(lan.baseUrl() + "/ui/core/index.html");
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    connector.detectLan();
    // A login after detectLan reaches only the adopted server, as the two counts show.
    ASSERT_TRUE(connector.Authenticate(false));
    EXPECT_EQ(lan.requests().countTo("/core/loginguest"), 1u);
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), 0u);

    server.state().setRootRedirect("");
    // With the redirect gone, a second detectLan returns to the configured URL instead of keeping
    // the earlier choice.
    connector.detectLan();
    EXPECT_EQ(connector.getServerURI(), server.baseUrl());

    // Nothing listens on the closed port, so the probe fails; detectLan must not throw and must
    // leave the server URI as configured.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(S::closedPort());
    OmbrixConnector unreachable(S::make(nowhere), true, S::AGENT);
    unreachable.detectLan(); // logged, not thrown
    EXPECT_EQ(unreachable.getServerURI(), nowhere);
}

TEST_F(ConnectorRequest, PrepareHttpRequestLendsTheHeadersOnlyAfterALogin)
{
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    Poco::Net::HTTPRequest before(Poco::Net::HTTPRequest::HTTP_POST, "/app/sync/getsyncdelta");
    // Before any login prepareHTTPRequest returns false and adds neither the agent nor a cookie.
    EXPECT_FALSE(connector.prepareHTTPRequest(before));
    EXPECT_FALSE(before.has("User-Agent"));
    EXPECT_FALSE(before.has("Cookie"));

    ASSERT_TRUE(connector.Authenticate(false));
    Poco::Net::HTTPRequest after(Poco::Net::HTTPRequest::HTTP_POST, "/app/sync/getsyncdelta");
    // After login it keeps the request's method and URI and adds the User-Agent, a Device-Info
    // without %0A and the session cookie.
    ASSERT_TRUE(connector.prepareHTTPRequest(after));
    EXPECT_EQ(after.getMethod(), "POST");
    EXPECT_EQ(after.getURI(), "/app/sync/getsyncdelta");
    EXPECT_EQ(after.get("User-Agent"), "Didar Edaz");
    EXPECT_EQ(after.get("Device-Info").find("%0A"), std::string::npos);
    EXPECT_NE(after.get("Cookie").find(FakeServerState::SESSION_COOKIE + "="), std::string::npos);
}

TEST_F(ConnectorRequest, LastErrorIsHandedOutOnce)
{
    server.state().addAccount("bob", "right");
    RecordList settings = S::make(server.baseUrl());
    (*settings[0])[Ombrix::PROFILE_KEY] = "bob";
    (*settings[0])[Ombrix::PASSWORD_KEY] = "wrong";
    OmbrixConnector connector(settings, true, S::AGENT);
    EXPECT_FALSE(connector.Authenticate(false));
    EXPECT_EQ(connector.getLastError(), "Invalid username or password");
    // A second read returns empty: reading the last error clears it.
    EXPECT_EQ(connector.getLastError(), "");
}

TEST_F(ConnectorRequest, AConnectorWithoutSettingsFailsCleanly)
{
    // With an empty settings list, each call tried here returns false, the URI is empty and no
    // request reaches the server.
    OmbrixConnector connector(RecordList{}, false, S::AGENT);
    EXPECT_FALSE(connector.Authenticate(false));
    EXPECT_FALSE(connector.doGuestLogin());
    EXPECT_FALSE(connector.requestDeviceAccess());
    RecordList status;
    EXPECT_FALSE(connector.getServerStatus(status, false));
    EXPECT_EQ(connector.getServerURI(), "");
    EXPECT_EQ(server.requests().count(), 0u);
}

TEST_F(ConnectorRequest, ResetSessionForgetsLoginCookiesAndSettings)
{
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    // After resetSession the connector is no longer authenticated, has no server URI and lends no
    // headers, so a later call needs new settings and a new login.
    connector.resetSession();
    EXPECT_FALSE(connector.isAuthenticated());
    EXPECT_EQ(connector.getServerURI(), "");
    Poco::Net::HTTPRequest request;
    EXPECT_FALSE(connector.prepareHTTPRequest(request));
}

TEST_F(ConnectorRequest, AMalformedServerUrlFailsTheOperationsWithoutThrowing)
{
    // Port 99999 lies beyond the 16-bit port range; building a POST still succeeds and sets the
    // agent, while login fails with an error text and detectLan does not throw.
    OmbrixConnector connector(S::make("https://127.0.0.1:99999/"), true, S::AGENT);
    Poco::Net::HTTPRequest request;
    EXPECT_NO_THROW(connector.createPostMessage(request, "/core/loginguest"));
    EXPECT_EQ(request.get("User-Agent"), "Didar Edaz");
    EXPECT_FALSE(connector.Authenticate(false));
    EXPECT_FALSE(connector.getLastError().empty());
    EXPECT_NO_THROW(connector.detectLan());
}
