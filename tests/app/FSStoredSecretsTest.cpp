#include "FSStoredSecrets.h"

#include "AppTestSupport.h"
#include "LateKeyring.h"
#include "TwoCollectionKeyring.h"
#include "VariantRow.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A store writes the keyring's default collection while a read takes the first unlocked secret of
// any collection. A secret left in a collection that is no longer the default (locked, or open)
// must never be read in place of the one stored after it: not the last account's login for the
// next account, not an old proxy password. What could not be removed yet stays to be removed
// until a removal finds nothing left, and the new secret is kept in the client's own files
// meanwhile.
TEST(FSStoredSecrets, ASecretLeftInAnotherCollectionIsNeverReadInPlaceOfTheOneStoredAfterIt)
{
    using AppTest::TwoCollectionKeyring;
    enum class Secret { Login, Proxy };
    struct Case {
        const char* name;
        Secret secret;
        bool removedFirst; // login: the reset's removal; proxy: the password emptied first
        bool locked;       // the collection of the old secret is locked meanwhile
    };
    const Case cases[] = {
        {"reset, then the next account logs in; old collection locked", Secret::Login, true, true},
        {"reset, then the next account logs in; old collection open", Secret::Login, true, false},
        {"the next account logs in; old collection locked", Secret::Login, false, true},
        {"the next account logs in; old collection open", Secret::Login, false, false},
        {"proxy password emptied, then a new one; old collection locked", Secret::Proxy, true, true},
        {"proxy password changed; old collection locked", Secret::Proxy, false, true},
        {"proxy password changed; old collection open", Secret::Proxy, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        auto db = AppTest::openSyncDB(dir / "syncclient.db");
        auto keyring = std::make_shared<TwoCollectionKeyring>();
        const std::string kind = c.secret == Secret::Login ? "login" : "proxy";
        const std::string scope = c.secret == Secret::Login ? dir.path() : "settings";
        Ombrix::Data::VariantRow settingsRow; // the settings file's record, for the proxy
        // Each call as a client started afresh would make it: nothing is remembered in between.
        auto write = [&](const std::string& secret) {
            FSStoredSecrets secrets(db, keyring, dir.path(), "settings");
            if (c.secret == Secret::Login)
                secrets.writeLogin(secret);
            else
                secrets.writeProxy(settingsRow, secret);
        };
        auto read = [&] {
            FSStoredSecrets secrets(db, keyring, dir.path(), "settings");
            bool rowChanged = false;
            return c.secret == Secret::Login ? secrets.readLogin() : secrets.readProxy(settingsRow, rowChanged);
        };

        write("old-secret");
        ASSERT_EQ(std::vector<std::string>{"old-secret"}, keyring->holding(kind, scope));
        keyring->makeDefault(TwoCollectionKeyring::Second);
        keyring->setLocked(TwoCollectionKeyring::First, c.locked);
        if (c.removedFirst && c.secret == Secret::Login)
            EXPECT_EQ(!c.locked, FSStoredSecrets(db, keyring, dir.path(), "settings").forgetLogin());
        else if (c.removedFirst)
            write("");

        write("new-secret");
        EXPECT_EQ(c.locked && c.secret == Secret::Login,
                  FSStoredSecrets(db, keyring, dir.path(), "settings").removalPending())
            << "the login still to go stays to be removed until none is left";
        EXPECT_EQ("new-secret", read());
        keyring->setLocked(TwoCollectionKeyring::First, false);
        EXPECT_EQ("new-secret", read()) << "once the old secret's collection is open";
        EXPECT_EQ("new-secret", read());
        const std::vector<std::string> given = keyring->given();
        EXPECT_EQ(0, std::count(given.begin(), given.end(), "old-secret")) << "never read";
        EXPECT_EQ(std::vector<std::string>{"new-secret"}, keyring->holding(kind, scope))
            << "the old secret has left the keyring, the new one is in it";
        EXPECT_FALSE(FSStoredSecrets(db, keyring, dir.path(), "settings").removalPending());
        EXPECT_EQ("", db->getConfigValue("config", "ENC", "")) << "off the disk once in the keyring";
    }
}
