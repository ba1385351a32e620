// Requests through an HTTP proxy named in the settings.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "FakeForwardProxy.h"
#include "OmbrixConstants.h"
#include "ombrixcbfs_Network.h"

#include <gtest/gtest.h>

#include <string>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

// Settings for the fake server with a proxy at 127.0.0.1. The port is taken as text so that tests
// can pass malformed values.
class ConnectorProxy : public ::testing::Test {
protected:
    ConnectorProxy() { server.state().addAccount(S::ACCOUNT, S::PASSWORD); }

    RecordList settingsWithProxy(const std::string& portText)
    {
        RecordList settings = S::make(server.baseUrl());
        (*settings[0])[Ombrix::HTTP_PROXY_HOST] = "127.0.0.1";
        (*settings[0])[Ombrix::HTTP_PROXY_PORT] = portText;
        return settings;
    }

    FakeCloudServer server;
};

TEST_F(ConnectorProxy, RequestsTravelThroughTheProxyWithAnAbsoluteTarget)
{
    FakeForwardProxy proxy;
    OmbrixConnector connector(settingsWithProxy(std::to_string(proxy.port())), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    RecordList status;
    ASSERT_TRUE(connector.getServerStatus(status, true));

    // Both the login and the status request went through the proxy.
    ASSERT_EQ(proxy.requests().count(), 2u);
    const FakeRecordedRequest viaProxy = proxy.requests().last();
    // A forward proxy is given the full URL, scheme and server included, not just the path.
    EXPECT_EQ(viaProxy.target, server.baseUrl() + "/core/getsystemstatus?nousage=0");
    // No proxy user or password is set, so no proxy credentials are sent.
    EXPECT_FALSE(viaProxy.hasHeader("Proxy-Authorization"));
    EXPECT_TRUE(viaProxy.hasHeader("Cookie")) << "the login's cookies came back through the proxy";
    EXPECT_EQ(server.requests().countTo("/core/getsystemstatus"), 1u);
}

TEST_F(ConnectorProxy, ThePortTextIsReadUpToItsFirstNonDigit)
{
    FakeForwardProxy proxy;
    // A trailing "x" after the digits still reaches the proxy, so the number is read from the
    // leading digits.
    OmbrixConnector connector(settingsWithProxy(std::to_string(proxy.port()) + "x"), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    EXPECT_EQ(proxy.requests().count(), 1u);
}

TEST_F(ConnectorProxy, AHostWithoutAPortKeySetsNoProxy)
{
    FakeForwardProxy proxy;
    RecordList settings = settingsWithProxy("0");
    // Only the host is left, so the connector connects straight to the server and the proxy sees
    // nothing.
    settings[0]->erase(Ombrix::HTTP_PROXY_PORT);
    OmbrixConnector connector(settings, true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    EXPECT_EQ(proxy.requests().count(), 0u);
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), 1u);
}

TEST_F(ConnectorProxy, CredentialsAreSentOnlyWhenUserAndPasswordAreBothGiven)
{
    // This proxy demands exactly this user and password and refuses any request without them.
    FakeForwardProxy proxy("proxyuser", "proxy pass");
    RecordList settings = settingsWithProxy(std::to_string(proxy.port()));
    (*settings[0])[Ombrix::HTTP_PROXY_USER] = "proxyuser";
    {
        OmbrixConnector connector(settings, true, S::AGENT);
        // With a user but no password, no credentials go out, the proxy refuses, and the request
        // never reaches the server.
        EXPECT_FALSE(connector.Authenticate(false));
        EXPECT_FALSE(proxy.requests().last().hasHeader("Proxy-Authorization"));
        EXPECT_EQ(server.requests().count(), 0u) << "the proxy refused to carry it";
    }
    (*settings[0])[Ombrix::HTTP_PROXY_PASSWORD] = "proxy pass";
    OmbrixConnector connector(settings, true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false));
    // rfind at position 0 only matches a prefix, so the header must start with "Basic ".
    EXPECT_EQ(proxy.requests().last().header("Proxy-Authorization").rfind("Basic ", 0), 0u);
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), 1u);
}
