#include "FSStoredSecrets.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

using namespace Ombrix::Sync;
using namespace std::chrono_literals;

namespace {

// A keyring that holds the login but cannot give it until the test says so (locked, or not
// reachable yet when the client starts).
class LateKeyring : public SecretStore {
public:
    bool available() override { return true; }
    bool store(const std::string&, const std::string&, const std::string& secret) override
    {
        held = secret;
        return true;
    }
    bool lookup(const std::string& kind, const std::string& scope, std::string& secret) override
    {
        return read(kind, scope, secret) == Read::Found;
    }
    Read read(const std::string&, const std::string&, std::string& secret) override
    {
        ++reads;
        if (!reachable)
            return Read::Unreadable;
        if (held.empty())
            return Read::Missing;
        secret = held;
        return Read::Found;
    }
    bool clear(const std::string&, const std::string&) override
    {
        held.clear();
        return true;
    }

    bool reachable = true;
    std::string held;
    int reads = 0;
};

TEST(FSStoredSecrets, ALoginTheKeyringCannotGiveYetIsAskedForAgainLater)
{
    TestSupport::TempDir dir;
    auto db = AppTest::openSyncDB(dir / "syncclient.db");
    auto keyring = std::make_shared<LateKeyring>();
    FSStoredSecrets(db, keyring, dir.path(), "settings").writeLogin("kept-in-keyring");
    ASSERT_EQ("keyring", db->getConfigValue("config", "secretstore", ""));

    keyring->reachable = false;
    FSStoredSecrets secrets(db, keyring, dir.path(), "settings");
    EXPECT_EQ("", secrets.readLogin());
    // Within the pause the keyring is not asked again, and the answer comes at once.
    EXPECT_EQ("", secrets.readLogin());
    EXPECT_EQ(1, keyring->reads);
    secrets.setRetryPause(0ms);
    EXPECT_EQ("", secrets.readLogin());
    EXPECT_EQ(2, keyring->reads);
    EXPECT_TRUE(secrets.loginUnreadable()) << "for the desktop to tell the user";

    keyring->reachable = true;
    EXPECT_EQ("kept-in-keyring", secrets.readLogin());
    EXPECT_EQ("kept-in-keyring", secrets.readLogin());
    EXPECT_EQ(3, keyring->reads) << "once read, it is kept";
    EXPECT_FALSE(secrets.loginUnreadable());
    EXPECT_EQ("keyring", db->getConfigValue("config", "secretstore", ""));

    // A keyring that answers that it holds nothing is believed at once.
    keyring->held.clear();
    FSStoredSecrets gone(db, keyring, dir.path(), "settings");
    EXPECT_EQ("", gone.readLogin());
    EXPECT_EQ("", gone.readLogin());
    EXPECT_EQ(4, keyring->reads);
    EXPECT_FALSE(gone.loginUnreadable());
}

} // namespace
