#include "FSStoredSecrets.h"

#include "AppTestSupport.h"
#include "LateKeyring.h"

#include <gtest/gtest.h>

using namespace Ombrix::Sync;
using namespace std::chrono_literals;

namespace {

using AppTest::LateKeyring;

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

// A login that has to go while the keyring cannot let it go (locked, silent, or refusing) stays
// to be removed, across restarts, until a keyring call gets an answer; it is never read from the
// keyring meanwhile, and a login given meanwhile is the one kept.
TEST(FSStoredSecrets, ALoginThatCouldNotBeRemovedGoesOnceTheKeyringAnswersAndIsNeverUsedMeanwhile)
{
    struct Case {
        const char* name;
        bool reachable; // false: locked or silent; true: it reads, but refuses to remove
    };
    for (const Case c : {Case{"locked", false}, Case{"refusing", true}}) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        auto db = AppTest::openSyncDB(dir / "syncclient.db");
        auto keyring = std::make_shared<LateKeyring>();
        FSStoredSecrets(db, keyring, dir.path(), "settings").writeLogin("blocked-login");
        ASSERT_EQ("keyring", db->getConfigValue("config", "secretstore", ""));

        keyring->reachable = c.reachable;
        keyring->removable = false;
        FSStoredSecrets secrets(db, keyring, dir.path(), "settings");
        EXPECT_FALSE(secrets.forgetLogin()) << "never reported as removed";
        EXPECT_TRUE(secrets.removalPending());
        EXPECT_EQ("blocked-login", keyring->holding());
        // The stored form still names the keyring (a reset that could not wipe it): still no login.
        EXPECT_EQ("", secrets.readLogin());
        EXPECT_EQ("", FSStoredSecrets(db, keyring, dir.path(), "settings").readLogin()) << "after a restart";
        EXPECT_FALSE(secrets.loginUnreadable()) << "no login, not one to wait for";

        keyring->reachable = true;
        keyring->removable = true;
        FSStoredSecrets restarted(db, keyring, dir.path(), "settings");
        EXPECT_EQ("", restarted.readLogin());
        EXPECT_EQ("", keyring->holding()) << "removed at the first call the keyring answered";
        EXPECT_FALSE(restarted.removalPending());
        EXPECT_EQ("", db->getConfigValue("config", FSStoredSecrets::kRemovalPendingRow, ""));
    }

    // A new login given while the removal waits is kept in the client's own files; once the
    // keyring answers, the old login leaves it and the new one moves in.
    TestSupport::TempDir dir;
    auto db = AppTest::openSyncDB(dir / "syncclient.db");
    auto keyring = std::make_shared<LateKeyring>();
    FSStoredSecrets(db, keyring, dir.path(), "settings").writeLogin("blocked-login");
    keyring->reachable = false;
    FSStoredSecrets secrets(db, keyring, dir.path(), "settings");
    EXPECT_FALSE(secrets.forgetLogin());
    secrets.writeLogin("new-login");
    EXPECT_EQ("blocked-login", keyring->holding());
    EXPECT_NE("", db->getConfigValue("config", "ENC", ""));
    EXPECT_EQ("new-login", FSStoredSecrets(db, keyring, dir.path(), "settings").readLogin());
    keyring->reachable = true;
    EXPECT_EQ("new-login", FSStoredSecrets(db, keyring, dir.path(), "settings").readLogin());
    EXPECT_EQ("new-login", keyring->holding());
    EXPECT_EQ("keyring", db->getConfigValue("config", "secretstore", ""));
    EXPECT_FALSE(secrets.removalPending());
}
