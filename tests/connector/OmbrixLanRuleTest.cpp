// Which redirect of the server's root the LAN check may adopt as the base of every request.

#include "OmbrixLanRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Ombrix::OmbrixLanRule;

TEST(LanRule, OnlyTheConfiguredHostOrAPrivateAddressOnAnOwnNetwork)
{
    using Poco::Net::IPAddress;
    const std::vector<OmbrixLanRule::Network> networks{{IPAddress("192.168.1.20"), IPAddress("255.255.255.0")},
                                                       {IPAddress("10.8.0.5"), IPAddress("255.255.0.0")}};
    struct Case {
        std::string configured;
        std::string candidate;
        bool adopted;
    };
    for (const Case& c : {
             Case{"http://cloud.example.com", "http://cloud.example.com:8080", true},   // same host, other port
             Case{"https://cloud.example.com", "https://CLOUD.example.com:8443", true}, // host names ignore case
             Case{"http://cloud.example.com", "http://192.168.1.7:80", true},         // private, on our network
             Case{"http://cloud.example.com", "http://10.8.200.1", true},
             Case{"https://cloud.example.com", "https://192.168.1.7", true},
             Case{"http://cloud.example.com", "http://192.168.2.7", false},  // private, but not our network
             Case{"http://cloud.example.com", "http://172.16.0.1", false},
             Case{"http://cloud.example.com", "http://attacker.example.net", false}, // another host
             Case{"http://cloud.example.com", "http://8.8.8.8", false},              // public address
             Case{"http://cloud.example.com", "https://192.168.1.7", false},         // another scheme
             Case{"https://cloud.example.com", "http://cloud.example.com", false},   // TLS given up
             Case{"http://cloud.example.com", "ftp://cloud.example.com", false},
             Case{"http://cloud.example.com", "/ui/core/index.html", false},
         }) {
        std::string why;
        EXPECT_EQ(OmbrixLanRule::mayAdopt(Poco::URI(c.configured), Poco::URI(c.candidate), networks, why), c.adopted)
            << c.configured << " -> " << c.candidate << ": " << why;
        if (!c.adopted) {
            EXPECT_FALSE(why.empty());
        }
    }
}
