// How long a connection may idle in the pool, by the server's "Keep-Alive" header.

#include "OmbrixSessionPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using std::chrono::milliseconds;

TEST(OmbrixSessionPool, TheServersKeepAliveTimeOutShortensTheIdleLimit)
{
    const Ombrix::OmbrixSessionPool pool(2, milliseconds(4000));
    const struct {
        const char* header;
        milliseconds limit;
    } cases[] = {
        {"", milliseconds(4000)},                    // none named: the pool's own
        {"max=100", milliseconds(4000)},
        {"timeout=3, max=100", milliseconds(2000)},  // a second under the server's
        {"Timeout=3", milliseconds(2000)},
        {"timeout=600", milliseconds(4000)},         // never longer than the pool's own
        {"timeout=1", milliseconds(0)},              // closed before it could be used: not kept
        {"timeout=0", milliseconds(0)},
        {"timeout=", milliseconds(4000)},
        {"timeout=x5", milliseconds(4000)},
        {"timeout=99999999999999999999", milliseconds(4000)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pool.limitFor(c.header).count(), c.limit.count()) << c.header;
}
