/*
 * Table tests for the server address helpers: which host strings count as this machine, which URLs
 * reach another machine without TLS, and when two server URLs name the same server.
 */
#include "ServerAddress.h"

#include <gtest/gtest.h>

TEST(ServerAddress, TheLocalMachine)
{
    for (const char* host : {"localhost", "LOCALHOST", "localhost.", "app.localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        EXPECT_TRUE(ServerAddress::isLocalMachine(host)) << host;
    for (const char* host : {"", "cloud.example.com", "localhost.example.com", "10.0.0.1", "128.0.0.1", "::2", "0.0.0.0"})
        EXPECT_FALSE(ServerAddress::isLocalMachine(host)) << host;
}

TEST(ServerAddress, UnencryptedRemoteServers)
{
    EXPECT_TRUE(ServerAddress::isUnencryptedRemote("http://cloud.example.com"));
    EXPECT_TRUE(ServerAddress::isUnencryptedRemote("http://192.168.1.10:8080/"));
    EXPECT_TRUE(ServerAddress::isUnencryptedRemote("http://127.0.0.1.evil.example/")) << "a name, not the loopback";
    EXPECT_FALSE(ServerAddress::isUnencryptedRemote("http://127.0.0.1:4711"));
    EXPECT_FALSE(ServerAddress::isUnencryptedRemote("http://localhost/cloud"));
    EXPECT_FALSE(ServerAddress::isUnencryptedRemote("https://cloud.example.com"));
}

TEST(ServerAddress, SameServerTable)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Trailing slashes, host case and an explicit 443 on https do not matter. Path case, scheme,
    // another port and another host do.
    const Case cases[] = {
        {"https://cloud.example.com", "https://cloud.example.com/", true},
        {"https://cloud.example.com//", "https://cloud.example.com", true},
        {"https://Cloud.Example.COM/sync/", "https://cloud.example.com/sync", true},
        {"https://cloud.example.com", "https://cloud.example.com:443", true},
        {"https://cloud.example.com/Sync", "https://cloud.example.com/sync", false},
        {"https://cloud.example.com", "http://cloud.example.com", false},
        {"https://cloud.example.com", "https://cloud.example.com:8443", false},
        {"https://cloud.example.com", "https://cloud.example.org", false},
        {"", "https://cloud.example.com", false},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerAddress::sameServer(c.a, c.b), c.same) << c.a << " vs " << c.b;
}
