#include "FSAppSettings.h"
#include "FSStoredSecrets.h"
#include "LibsecretStore.h"

#include "AesSecret.h"
#include "AppTestSupport.h"
#include "VariantRow.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Ombrix::Sync;
using TestSupport::readFile;
using TestSupport::TempDir;

namespace {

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

} // namespace
