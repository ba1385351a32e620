#include "FSAppSettings.h"
#include "FSStoredSecrets.h"
#include "LibsecretStore.h"

#include "AesSecret.h"
#include "AppTestSupport.h"
#include "PrivateKeyring.h"
#include "RunnerFixture.h"
#include "VariantRow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>

using namespace Ombrix::Sync;
using TestSupport::readFile;
using TestSupport::TempDir;

namespace {

using namespace std::chrono_literals;
namespace PrivateKeyring = TestSupport::PrivateKeyring;

// Runs only inside the private session of run-in-private-keyring.sh.
class KeyringSecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("OMBRIX_PRIVATE_KEYRING"))
            GTEST_SKIP() << "runs only inside its private keyring session";
        ASSERT_TRUE(store->available());
        db = AppTest::openSyncDB(dir / "syncclient.db");
    }
    std::unique_ptr<FSAppSettings> settings()
    {
        return std::make_unique<FSAppSettings>(db, store, dir / "syncclientconfig.xml", dir.path());
    }
    std::string row(const std::string& name) { return db->getConfigValue("config", name, "<absent>"); }
    static RecordMap login(const std::string& password)
    {
        RecordMap map = makeRecordMap();
        (*map)["url"] = "https://cloud.example";
        (*map)["profile"] = "alice";
        (*map)["password"] = password;
        return map;
    }

    TempDir dir;
    std::shared_ptr<SecretStore> store = std::make_shared<LibsecretStore>();
    std::shared_ptr<FSSyncDB> db;
};

TEST_F(KeyringSecretsTest, LoginLivesInTheKeyringAndNowhereOnDisk)
{
    settings()->storeLogin(login("kr-secret-1"));
    EXPECT_EQ("keyring", row("secretstore"));
    EXPECT_EQ("", row("SALT"));
    EXPECT_EQ("", row("ENC"));
    // Until a checkpoint the newest rows are in the database's write-ahead log beside it.
    EXPECT_EQ(std::string::npos,
              (readFile(dir / "syncclient.db") + readFile(dir / "syncclient.db-wal")).find("kr-secret-1"));
    std::string kept;
    ASSERT_TRUE(store->lookup("login", dir.path(), kept));
    EXPECT_EQ("kr-secret-1", kept);
    EXPECT_EQ("kr-secret-1", recordValue(settings()->getSettings().front(), "password"));

    // Another client's data folder has a secret of its own.
    TempDir other;
    EXPECT_FALSE(store->lookup("login", other.path(), kept));

    // An empty password removes it.
    settings()->storeLogin(login(""));
    EXPECT_FALSE(store->lookup("login", dir.path(), kept));
    EXPECT_EQ("", recordValue(settings()->getSettings().front(), "password"));
}

TEST_F(KeyringSecretsTest, OlderStoredFormsMoveIntoTheKeyringOnce)
{
    // The salted form of a run without a Secret Service.
    const std::string salt = newSecretSalt();
    db->setConfigValue("config", "SALT", salt);
    db->setConfigValue("config", "ENC", encryptAES("salted-old", salt));
    EXPECT_EQ("salted-old", recordValue(settings()->getSettings().front(), "password"));
    EXPECT_EQ("keyring", row("secretstore"));
    EXPECT_EQ("", row("ENC"));
    EXPECT_EQ("salted-old", recordValue(settings()->getSettings().front(), "password"));

    // The plain row of a much older one.
    db->deleteConfigValue("config", "secretstore");
    db->setConfigValue("config", "password", "plain-old");
    EXPECT_EQ("plain-old", recordValue(settings()->getSettings().front(), "password"));
    EXPECT_EQ("<absent>", row("password"));
    EXPECT_EQ("keyring", row("secretstore"));
    EXPECT_EQ("plain-old", recordValue(settings()->getSettings().front(), "password"));
}

TEST_F(KeyringSecretsTest, ForgettingTheLoginEmptiesTheKeyring)
{
    auto s = settings();
    s->storeLogin(login("to-forget"));
    EXPECT_TRUE(s->forgetLogin());
    std::string kept;
    EXPECT_FALSE(store->lookup("login", dir.path(), kept));
}

TEST_F(KeyringSecretsTest, ProxyPasswordLivesInTheKeyringAndOlderFileFormsMoveThere)
{
    const std::string file = dir / "syncclientconfig.xml";
    settings()->setAdvancedData("proxy.lan", "3128", "pu", "kr-proxy", 60, false, false);
    EXPECT_EQ(std::string::npos, readFile(file).find("kr-proxy"));
    Ombrix::Data::VariantRow row;
    ASSERT_TRUE(row.read(file));
    EXPECT_TRUE(row["httpproxykeyring"].getBool());
    EXPECT_EQ("", row["httpproxysalt"].getString());
    auto next = settings();
    next->readFile();
    EXPECT_EQ("kr-proxy", recordValue(next->getSettings().front(), "httpproxypassword"));

    // A plain password of an older file.
    Ombrix::Data::VariantRow old;
    old["httpproxyhost"] = std::string("proxy.lan");
    old["httpproxyport"] = std::string("3128");
    old["httpproxyuser"] = std::string("pu");
    old["httpproxypassword"] = std::string("plain-proxy");
    ASSERT_TRUE(old.write(file));
    auto migrated = settings();
    migrated->readFile();
    EXPECT_EQ("plain-proxy", recordValue(migrated->getSettings().front(), "httpproxypassword"));
    EXPECT_EQ(std::string::npos, readFile(file).find("plain-proxy"));
    std::string kept;
    ASSERT_TRUE(store->lookup("proxy", file, kept));
    EXPECT_EQ("plain-proxy", kept);
}

// A locked keyring is not asked to unlock (at start-up that prompt held the main thread), its
// login is not taken for "no login", the user is told once, and the login is read once the
// keyring is unlocked. A new login goes to the client's own files meanwhile.
TEST_F(KeyringSecretsTest, ALockedKeyringIsTriedAgainAndNeverTakenForNoLogin)
{
    settings()->storeLogin(login("kr-locked-1"));
    ASSERT_EQ("", PrivateKeyring::lockDefault());

    FSStoredSecrets secrets(db, store, dir.path(), dir / "syncclientconfig.xml");
    secrets.setRetryPause(0ms);
    EXPECT_EQ("", secrets.readLogin());
    EXPECT_EQ("", secrets.readLogin());
    EXPECT_TRUE(secrets.loginUnreadable());
    EXPECT_EQ("keyring", row("secretstore")) << "the stored login is kept";
    std::string kept;
    EXPECT_EQ(SecretStore::Read::Unreadable, store->read("login", dir.path(), kept));
    EXPECT_EQ(SecretStore::Read::Missing, store->read("login", dir / "other", kept));

    ASSERT_EQ("", PrivateKeyring::unlockDefault());
    EXPECT_EQ("kr-locked-1", secrets.readLogin());

    // A login given while the keyring is locked is kept in the client's own files.
    ASSERT_EQ("", PrivateKeyring::lockDefault());
    secrets.writeLogin("kr-locked-2");
    EXPECT_EQ("<absent>", row("secretstore"));
    EXPECT_NE("", row("ENC"));
    FSStoredSecrets later(db, store, dir.path(), dir / "syncclientconfig.xml");
    EXPECT_EQ("kr-locked-2", later.readLogin());
    ASSERT_EQ("", PrivateKeyring::unlockDefault());
}

// A login that is to go while the keyring is locked stays there (a removal would ask to unlock):
// that is never reported as done, the login is never read from the keyring again, and it goes at
// the first keyring call after the keyring is unlocked.
TEST_F(KeyringSecretsTest, ALoginThatCannotLeaveALockedKeyringIsNeverTakenForGoneNorUsed)
{
    settings()->storeLogin(login("kr-forget-locked"));
    ASSERT_EQ("", PrivateKeyring::lockDefault());
    EXPECT_FALSE(settings()->forgetLogin());
    EXPECT_EQ("1", row(FSStoredSecrets::kRemovalPendingRow));
    std::string kept;
    EXPECT_EQ(SecretStore::Read::Unreadable, store->read("login", dir.path(), kept)) << "still held, locked";
    EXPECT_FALSE(store->clear("login", dir.path()));
    EXPECT_EQ("", recordValue(settings()->getSettings().front(), "password"));

    ASSERT_EQ("", PrivateKeyring::unlockDefault());
    EXPECT_EQ("", recordValue(settings()->getSettings().front(), "password")) << "removed, not read";
    EXPECT_EQ(SecretStore::Read::Missing, store->read("login", dir.path(), kept));
    EXPECT_EQ("<absent>", row(FSStoredSecrets::kRemovalPendingRow));
}

// The user made another collection the keyring's default; the first one is the default again, and
// open, however the test ends (the tests after it lock and unlock the default).
struct SecondDefault {
    std::string first;
    std::string second;
    SecondDefault()
    {
        std::string error;
        first = PrivateKeyring::defaultCollection(error);
        second = PrivateKeyring::createCollection("second", error);
        EXPECT_EQ("", error);
        if (!first.empty() && !second.empty())
            EXPECT_EQ("", PrivateKeyring::setDefault(second));
    }
    ~SecondDefault()
    {
        if (!first.empty()) {
            PrivateKeyring::unlock(first);
            PrivateKeyring::setDefault(first);
        }
    }
    bool ready() const { return !first.empty() && !second.empty(); }
};

// The last account's login, left in a locked collection that is no longer the default when the
// reset tries to remove it, is never read for the next account: the removal stays pending while it
// is left, the next account's login waits in the client's own files meanwhile, and once the
// collection is open the old login goes and the new one moves into the keyring, alone.
TEST_F(KeyringSecretsTest, ALoginLeftInALockedCollectionThatIsNoLongerTheDefaultIsNeverReadForTheNextAccount)
{
    settings()->storeLogin(login("kr-account-a"));
    ASSERT_EQ(1, PrivateKeyring::countItems("login", dir.path()));
    SecondDefault keyring;
    ASSERT_TRUE(keyring.ready());
    ASSERT_EQ("", PrivateKeyring::lock(keyring.first));
    EXPECT_FALSE(settings()->forgetLogin());
    ASSERT_EQ("1", row(FSStoredSecrets::kRemovalPendingRow));

    settings()->storeLogin(login("kr-account-b"));
    EXPECT_EQ("1", row(FSStoredSecrets::kRemovalPendingRow)) << "the old login is still there";
    EXPECT_EQ("kr-account-b", recordValue(settings()->getSettings().front(), "password"));

    ASSERT_EQ("", PrivateKeyring::unlock(keyring.first));
    EXPECT_EQ("kr-account-b", recordValue(settings()->getSettings().front(), "password"));
    EXPECT_EQ("kr-account-b", recordValue(settings()->getSettings().front(), "password"));
    EXPECT_EQ(1, PrivateKeyring::countItems("login", dir.path())) << "the old login has left the keyring";
    std::string kept;
    EXPECT_EQ(SecretStore::Read::Found, store->read("login", dir.path(), kept));
    EXPECT_EQ("kr-account-b", kept) << "the keyring holds the new login";
    EXPECT_EQ("keyring", row("secretstore"));
    EXPECT_EQ("<absent>", row(FSStoredSecrets::kRemovalPendingRow));
}

// Two logins of this client in two collections (left by a version that stored the next login into
// another default collection before the old one could go): which is the last stored cannot be
// told, so neither is used; the next login replaces both, or, while one is locked, waits in the
// client's own files until it has gone.
TEST_F(KeyringSecretsTest, TwoLoginsOfTheClientInTwoCollectionsAreNeitherUsedAndTheNextLoginReplacesThem)
{
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "the older one locked" : "both open");
        TempDir caseDir;
        const std::string scope = caseDir.path();
        db = AppTest::openSyncDB(caseDir / "syncclient.db");
        auto caseSettings = [&] {
            return std::make_unique<FSAppSettings>(db, store, caseDir / "syncclientconfig.xml", scope);
        };
        ASSERT_TRUE(store->store("login", scope, "kr-two-older"));
        SecondDefault keyring;
        ASSERT_TRUE(keyring.ready());
        ASSERT_TRUE(store->store("login", scope, "kr-two-newer"));
        ASSERT_EQ(2, PrivateKeyring::countItems("login", scope));
        db->setConfigValue("config", "secretstore", "keyring");
        if (locked)
            ASSERT_EQ("", PrivateKeyring::lock(keyring.first));

        std::string kept;
        EXPECT_EQ(SecretStore::Read::Missing, store->read("login", scope, kept));
        EXPECT_EQ("", recordValue(caseSettings()->getSettings().front(), "password")) << "neither is used";

        caseSettings()->storeLogin(login("kr-two-next"));
        EXPECT_EQ("kr-two-next", recordValue(caseSettings()->getSettings().front(), "password"));
        EXPECT_EQ(1, PrivateKeyring::countItems("login", scope)) << (locked ? "the locked one, to go" : "the next");
        ASSERT_EQ("", PrivateKeyring::unlock(keyring.first));
        EXPECT_EQ("kr-two-next", recordValue(caseSettings()->getSettings().front(), "password"));
        EXPECT_EQ(1, PrivateKeyring::countItems("login", scope));
        EXPECT_EQ(SecretStore::Read::Found, store->read("login", scope, kept));
        EXPECT_EQ("kr-two-next", kept);
        EXPECT_EQ("<absent>", row(FSStoredSecrets::kRemovalPendingRow));
    }
}

// Resumes a stopped keyring daemon however the test ends.
struct Resume {
    pid_t daemon = 0;
    ~Resume()
    {
        if (daemon > 0)
            ::kill(daemon, SIGCONT);
    }
};

class KeyringRunnerReset : public AppTest::RunnerFixture {
protected:
    void SetUp() override
    {
        if (!std::getenv("OMBRIX_PRIVATE_KEYRING"))
            GTEST_SKIP() << "runs only inside its private keyring session";
        RunnerFixture::SetUp();
    }
    std::string password() { return recordValue(runner->getSettings().front(), "password"); }
};

// The administrator's block and the tray's reset while the keyring is locked or does not answer:
// the user is told that the login could not be removed yet, the login is never used again, and
// it leaves the keyring at the first call the keyring answers after a restart.
TEST_F(KeyringRunnerReset, AResetTheKeyringCannotFollowRemovesTheLoginOnceItAnswers)
{
    struct Case {
        const char* name;
        bool silent; // the daemon does not answer; otherwise the keyring is locked
        std::function<bool(FSAppRunner&)> reset;
    };
    const Case cases[] = {
        {"administrator's block, keyring locked", false, [](FSAppRunner& r) { return r.resetConfigData(); }},
        {"tray reset, keyring silent", true, [](FSAppRunner& r) { return r.resetSyncData(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        placeIn(caseDir.path());
        auto keyring = std::make_shared<LibsecretStore>(LibsecretStore::Options{300ms, 0ms});
        auto o = options();
        o.secrets = keyring;
        auto start = [&] {
            runner.reset();
            runner = std::make_unique<FSAppRunner>("/usr/bin", dataPath, syncPath, "trace", o);
        };
        start();
        storeLogin("kr-reset");
        ASSERT_EQ("kr-reset", password());
        ASSERT_EQ("keyring", config("secretstore"));
        ui->clear();

        Resume resume;
        if (c.silent) {
            resume.daemon = PrivateKeyring::daemon();
            ASSERT_GT(resume.daemon, 0);
            ASSERT_EQ(0, ::kill(resume.daemon, SIGSTOP));
        } else {
            ASSERT_EQ("", PrivateKeyring::lockDefault());
        }
        runner->shutdown();
        EXPECT_FALSE(c.reset(*runner)) << "never reported as done";
        EXPECT_EQ(std::vector<std::string>{FSStoredSecrets::kRemovalPendingNotice},
                  ui->texts(SHOW_NOTIFICATION));
        EXPECT_EQ("1", config(FSStoredSecrets::kRemovalPendingRow));
        EXPECT_EQ("", password());
        start();
        EXPECT_EQ("", password()) << "after a restart";

        if (c.silent) {
            ::kill(resume.daemon, SIGCONT);
            resume.daemon = 0;
        }
        std::string kept;
        EXPECT_NE(SecretStore::Read::Missing, keyring->read("login", dataPath, kept)) << "still held";
        ASSERT_EQ("", PrivateKeyring::unlockDefault());
        start();
        EXPECT_EQ("", password());
        EXPECT_EQ(SecretStore::Read::Missing, keyring->read("login", dataPath, kept));
        EXPECT_EQ("<absent>", config(FSStoredSecrets::kRemovalPendingRow));
        runner.reset();
        AppTest::silenceLogging();
    }
}

// A keyring daemon that stops answering (here: stopped) holds no caller longer than the store's
// call limit; once it answers again the login is read.
TEST_F(KeyringSecretsTest, AKeyringThatDoesNotAnswerHoldsNoCallerPastTheCallLimit)
{
    settings()->storeLogin(login("kr-stopped"));
    const pid_t daemon = PrivateKeyring::daemon();
    ASSERT_GT(daemon, 0);
    auto limited = std::make_shared<LibsecretStore>(LibsecretStore::Options{300ms, 0ms});
    ASSERT_TRUE(limited->available());
    FSStoredSecrets secrets(db, limited, dir.path(), dir / "syncclientconfig.xml");
    secrets.setRetryPause(0ms);

    ASSERT_EQ(0, ::kill(daemon, SIGSTOP));
    const auto begin = std::chrono::steady_clock::now();
    const std::string read = secrets.readLogin();
    const bool stored = limited->store("login", dir / "other", "x");
    const auto took = std::chrono::steady_clock::now() - begin;
    ::kill(daemon, SIGCONT);
    EXPECT_EQ("", read);
    EXPECT_FALSE(stored);
    // The bus itself would wait 25 s for each call.
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(secrets.loginUnreadable());

    EXPECT_EQ("kr-stopped", secrets.readLogin()) << "asked again once it answers";
}

} // namespace
