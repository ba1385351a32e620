/*
 * These tests run FSAppSettings over a real sync database and settings file in a temp folder. They
 * check how values from the file, the database's config rows and the server's status record merge
 * into the single record map that getSettings returns. They also cover how login and proxy
 * passwords are kept salted and encrypted rather than in the clear. Each test starts from SetUp's
 * `settings`; make() builds another FSAppSettings over the same database, file and folder,
 * standing for a later run that has to read back what an earlier one stored.
 */
#include "FSAppSettings.h"

#include "AesSecret.h"
#include "AppTestSupport.h"
#include "LevelLogCapture.h"
#include "LibsecretStore.h"
#include "OmbrixConstants.h"
#include "VariantRow.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace Ombrix::Sync;
using TestSupport::readFile;
using TestSupport::TempDir;

namespace {

// Builds a login record as a login would supply it. The secret goes under "devauthcode" when mode
// is "1" and under "password" otherwise, so loginMap(u, p, "code", "1") tests the device-code path
// with no "password" key at all.
RecordMap loginMap(const std::string& url, const std::string& profile, const std::string& password,
                   const std::string& mode = "0")
{
    RecordMap map = makeRecordMap();
    (*map)["url"] = url;
    (*map)["profile"] = profile;
    (*map)["loginmode"] = mode;
    (*map)[mode == "1" ? "devauthcode" : "password"] = password;
    (*map)["os"] = "linux";
    (*map)["disablemyfiles"] = "0";
    return map;
}

// Settings over a real database and settings file in a temp folder, with no Secret Service.
class FSAppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database has to be open before make(), which hands `db` to the constructor.
        db = AppTest::openSyncDB(dir / "syncclient.db");
        settings = make();
    }
    std::unique_ptr<FSAppSettings> make()
    {
        // A fresh object each call, so a check made through make() sees only what reached the
        // database or the file, not state cached in `settings`.
        return std::make_unique<FSAppSettings>(db, std::make_shared<LibsecretStore>(), configPath(), dir.path());
    }
    std::string configPath() const { return dir / "syncclientconfig.xml"; }
    // "<absent>" as the fallback lets a test tell a missing row from a row holding an empty
    // string.
    std::string row(const std::string& name) { return db->getConfigValue("config", name, "<absent>"); }
    std::string value(const std::string& key) { return recordValue(settings->getSettings().front(), key); }
    void writeConfigFile(const std::function<void(Ombrix::Data::VariantRow&)>& fill)
    {
        Ombrix::Data::VariantRow file;
        fill(file);
        // A fatal assertion inside this helper only returns from the helper; the calling test is
        // marked failed but goes on running.
        ASSERT_TRUE(file.write(configPath()));
    }

    TempDir dir;
    std::shared_ptr<FSSyncDB> db;
    std::unique_ptr<FSAppSettings> settings;
};

TEST_F(FSAppSettingsTest, FreshStartCreatesTheFileAndTheMapHoldsEveryDefault)
{
    // With no file present, readFile creates one holding a single field, syncfolderlocation set to
    // DEFAULT.
    settings->readFile();
    Ombrix::Data::VariantRow file;
    ASSERT_TRUE(file.read(configPath()));
    EXPECT_EQ("DEFAULT", file["syncfolderlocation"].getString());
    EXPECT_EQ(1u, file.fields().size());

    const RecordList list = settings->getSettings();
    ASSERT_EQ(1u, list.size());
    const auto& map = *list.front();
    const std::map<std::string, std::string> expected = {
        {"url", ""}, {"profile", ""}, {"loginmode", ""}, {"password", ""}, {"hostname", ""},
        {"friendlyname", ""}, {"os", ""}, {"disablemyfiles", "0"}, {"networkfoldername", "Network Folders"},
        {"uploadrestrictions", "php|php5"}, {"disabledotdot", "1"}, {"RMC_CLIENT_DISP_NAME", "Didar Edaz"},
        {"RMC_CLIENT_APP_VERSION", "2.0.0.100"}, {"checkmodtime", "1"}, {"checkcrc", "0"}, {"ipcport", ""},
        {"removeunshared", "0"}, {"skipregex", ""}, {"maxthreads", "5"}, {"skipnewfolders", "1"},
        {"skipinusecheck", "0"}, {"skipdeleteapproval", "0"}, {"scanremotebeforebackup", "0"},
        {"totalsecswithoutscan", ""}, {"deleteapprovalpct", "10"}, {"excludepaths", ""},
        {"ignorefilechangenotifications", "0"},
    };
    for (const auto& [key, text] : expected)
        EXPECT_EQ(text, recordValue(list.front(), key)) << key;
    // These keys are left out of the map entirely, not set to empty, when nothing supplies them.
    for (const char* absent : {"syncfrequency", "httpproxyhost", "httpproxyport", "httpproxyuser",
                               "httpproxypassword", "devauthcode"})
        EXPECT_EQ(0u, map.count(absent)) << absent;
    EXPECT_EQ(36u, recordValue(list.front(), "RMC_CLIENT_ID").size());
    EXPECT_FALSE(recordValue(list.front(), "RMC_CLIENT_OS_TYPE").empty());
    // A second getSettings gives the same id, so it is stored once rather than made on each call.
    EXPECT_EQ(recordValue(list.front(), "RMC_CLIENT_ID"), value("RMC_CLIENT_ID"));
}

TEST_F(FSAppSettingsTest, UnreadableSettingsFileIsKeptAsideNotOverwritten)
{
    // The file's bytes do not parse as a settings record.
    TestSupport::writeFile(configPath(), "<not a settings file");
    settings->readFile();
    Ombrix::Data::VariantRow file;
    ASSERT_TRUE(file.read(configPath()));
    EXPECT_EQ("DEFAULT", file["syncfolderlocation"].getString());
    std::vector<std::string> kept;
    // rfind with position 0 only matches at the start, so this picks names that begin with the
    // kept-aside prefix; the rest of the name is not fixed by the test.
    for (const auto& name : TestSupport::listFolder(dir.path()))
        if (name.rfind("syncclientconfig.xml.unreadable-", 0) == 0)
            kept.push_back(name);
    ASSERT_EQ(1u, kept.size());
    // Exactly one copy is set aside, and it holds the original bytes unchanged, while a fresh
    // default file takes the original name.
    EXPECT_EQ("<not a settings file", readFile(dir / kept.front()));
}

TEST_F(FSAppSettingsTest, FileValuesReachTheMap)
{
    // Values are written as ints, bools and strings to show each one reaches the map as text: 45
    // as "45", true as "1", false as "0".
    writeConfigFile([](Ombrix::Data::VariantRow& f) {
        f["httpproxyhost"] = std::string("proxy.lan");
        f["httpproxyport"] = std::string("3128");
        f["httpproxyuser"] = std::string("pu");
        f["syncfrequency"] = 45;
        f["maxthreads"] = 3;
        f["removeunshared"] = true;
        f["skipnewfolders"] = false;
        f["skipdeleteapproval"] = true;
        f["checkmodtime"] = std::string("0");
        f["checkcrc"] = std::string("1");
        f["deleteapprovalpct"] = std::string("");   // empty keeps the default
        f["excludepaths"] = std::string("/a|/b");
        f["ignorefilechangenotifications"] = true;
        f["disablenotifications"] = true;
    });
    settings->readFile();
    const RecordMap map = settings->getSettings().front();
    EXPECT_EQ("proxy.lan", recordValue(map, "httpproxyhost"));
    EXPECT_EQ("3128", recordValue(map, "httpproxyport"));
    EXPECT_EQ(0u, map->count("httpproxyuser"));   // user without password is not passed on
    EXPECT_EQ("45", recordValue(map, "syncfrequency"));
    EXPECT_EQ("3", recordValue(map, "maxthreads"));
    EXPECT_EQ("1", recordValue(map, "removeunshared"));
    EXPECT_EQ("0", recordValue(map, "skipnewfolders"));
    EXPECT_EQ("1", recordValue(map, "skipdeleteapproval"));
    EXPECT_EQ("0", recordValue(map, "checkmodtime"));
    EXPECT_EQ("1", recordValue(map, "checkcrc"));
    EXPECT_EQ("10", recordValue(map, "deleteapprovalpct"));
    EXPECT_EQ("/a|/b", recordValue(map, "excludepaths"));
    EXPECT_EQ("1", recordValue(map, "ignorefilechangenotifications"));
    // disablenotifications never shows in the map; it is only seen through
    // notificationsDisabled().
    EXPECT_TRUE(settings->notificationsDisabled());
}

TEST_F(FSAppSettingsTest, ClientIdIsCreatedOnceWhenManyThreadsAskAtOnce)
{
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { ids[i] = recordValue(settings->getSettings().front(), "RMC_CLIENT_ID"); });
    for (auto& t : threads)
        t.join();
    // The set has size 1 only if every thread saw the same id, and that id must be the one in the
    // row.
    EXPECT_EQ(1u, std::set<std::string>(ids.begin(), ids.end()).size());
    EXPECT_EQ(ids.front(), row("RMC_CLIENT_ID"));
}

TEST_F(FSAppSettingsTest, PasswordIsStoredSaltedAndReadBackByANewRun)
{
    settings->storeLogin(loginMap("https://cloud.example", "alice", "s3cret!"));
    const std::string salt1 = row("SALT");
    const std::string enc1 = row("ENC");
    EXPECT_EQ(36u, salt1.size());
    EXPECT_FALSE(enc1.empty());
    // The secret lives only in the SALT and ENC rows; no "password" row is written.
    EXPECT_EQ("<absent>", row("password"));
    // Until a checkpoint the newest rows are in the database's write-ahead log beside it.
    EXPECT_EQ(std::string::npos,
              (readFile(dir / "syncclient.db") + readFile(dir / "syncclient.db-wal")).find("s3cret!"));
    EXPECT_EQ("s3cret!", recordValue(make()->getSettings().front(), "password"));

    // Storing the same password again makes a new salt and new ciphertext, so equal passwords
    // never leave equal rows.
    settings->storeLogin(loginMap("https://cloud.example", "alice", "s3cret!"));
    EXPECT_NE(salt1, row("SALT"));
    EXPECT_NE(enc1, row("ENC"));
    EXPECT_EQ("s3cret!", decryptAES(row("ENC"), row("SALT")));

    // A device code goes through the same encrypted store, and the map then carries "devauthcode"
    // and no "password" key.
    settings->storeLogin(loginMap("https://cloud.example", "alice", "code-123", "1"));
    const RecordMap map = make()->getSettings().front();
    EXPECT_EQ("code-123", recordValue(map, "devauthcode"));
    EXPECT_EQ(0u, map->count("password"));
}

TEST_F(FSAppSettingsTest, EmptyPasswordStoresEmptySecretAndFallsBackToThePlainRow)
{
    // An empty password writes empty SALT and ENC rows, and the map's password is empty as well.
    settings->storeLogin(loginMap("https://cloud.example", "alice", ""));
    EXPECT_EQ("", row("SALT"));
    EXPECT_EQ("", row("ENC"));
    EXPECT_EQ("", value("password"));
}

TEST_F(FSAppSettingsTest, PlainPasswordRowIsReadOnceAndMovedOutOfTheClear)
{
    // Rows as they would stand with the password kept in the clear.
    db->setConfigValue("config", "url", "https://cloud.example");
    db->setConfigValue("config", "password", "old-plain");
    // The first read returns the plain value, deletes the row, and writes it back encrypted under
    // a new salt, as the next two checks show.
    EXPECT_EQ("old-plain", value("password"));
    EXPECT_EQ("<absent>", row("password"));
    EXPECT_EQ("old-plain", decryptAES(row("ENC"), row("SALT")));
    EXPECT_EQ("old-plain", recordValue(make()->getSettings().front(), "password"));
}

TEST_F(FSAppSettingsTest, DamagedStoredSecretGivesAnEmptyPassword)
{
    // ENC is encrypted under a different salt from the one stored in SALT, so decrypting with SALT
    // cannot give back "secret".
    db->setConfigValue("config", "SALT", newSecretSalt());
    db->setConfigValue("config", "ENC", encryptAES("secret", newSecretSalt()));
    std::string password = "unset";
    EXPECT_NO_THROW(password = value("password"));
    EXPECT_NE("secret", password);
    // Text that is not a ciphertext at all must also give an empty password rather than an
    // exception.
    db->setConfigValue("config", "ENC", "@@@ damaged @@@");
    EXPECT_EQ("", recordValue(make()->getSettings().front(), "password"));
}

TEST_F(FSAppSettingsTest, SecretsNeverReachTheLog)
{
    // Captures the "Sync" logger and the root logger, so a line logged through either one is
    // checked.
    TestSupport::LevelLogCapture sync("Sync");
    TestSupport::LevelLogCapture root("");
    settings->storeLogin(loginMap("https://cloud.example", "alice", "pw-in-log?"));
    settings->setAdvancedData("proxy", "8080", "pu", "proxy-pw-in-log?", 60, false, false);
    make()->getSettings();
    make()->readFile();
    // Every path that handles a secret has run by now: store, proxy save, map build and file read.
    for (const auto* capture : {&sync, &root})
        for (const auto& line : capture->all()) {
            EXPECT_EQ(std::string::npos, line.find("pw-in-log?")) << line;
        }
}

TEST_F(FSAppSettingsTest, ProxyPasswordIsNeverInTheFileInTheClear)
{
    int frequency = 0;
    bool notifications = false;
    bool white = true;
    // Outputs are preset to "x" and true so the test can see which ones the call overwrites.
    std::string host = "x", port = "x", user = "x", password = "x";
    settings->getAdvancedData(host, port, user, password, frequency, notifications, white);
    // With nothing set, the frequency comes back as 120 and the proxy strings are cleared.
    EXPECT_EQ(120, frequency);
    EXPECT_EQ("", host + port + user + password);
    EXPECT_TRUE(white);   // kept as the caller gave it

    settings->setAdvancedData("proxy.lan", "3128", "pu", "proxy-secret", 77, true, true);
    EXPECT_TRUE(settings->notificationsDisabled());
    EXPECT_EQ(std::string::npos, readFile(configPath()).find("proxy-secret"));
    // 0600 grants read and write to the owner only, with no access for group or others.
    EXPECT_EQ(0600u, AppTest::modeOf(configPath()));
    settings->getAdvancedData(host, port, user, password, frequency, notifications, white);
    EXPECT_EQ("proxy.lan", host);
    EXPECT_EQ("3128", port);
    EXPECT_EQ("pu", user);
    EXPECT_EQ("proxy-secret", password);
    EXPECT_EQ(77, frequency);
    EXPECT_TRUE(notifications);

    auto next = make();
    next->readFile();
    // A later run recovers the proxy password from the salted form in the file.
    EXPECT_EQ("proxy-secret", recordValue(next->getSettings().front(), "httpproxypassword"));
    EXPECT_EQ("pu", recordValue(next->getSettings().front(), "httpproxyuser"));

    // Clearing the proxy leaves both the password field and its salt empty in the file.
    settings->setAdvancedData("", "", "", "", 120, false, false);
    Ombrix::Data::VariantRow file;
    ASSERT_TRUE(file.read(configPath()));
    EXPECT_EQ("", file["httpproxypassword"].getString());
    EXPECT_EQ("", file["httpproxysalt"].getString());
}

TEST_F(FSAppSettingsTest, PlainProxyPasswordOfAnOlderFileIsReadAndRewrittenSalted)
{
    // A settings file holding the proxy password in the clear, with no salt.
    writeConfigFile([](Ombrix::Data::VariantRow& f) {
        f["httpproxyhost"] = std::string("proxy.lan");
        f["httpproxyport"] = std::string("3128");
        f["httpproxyuser"] = std::string("pu");
        f["httpproxypassword"] = std::string("plain-proxy-pw");
    });
    settings->readFile();
    EXPECT_EQ("plain-proxy-pw", value("httpproxypassword"));
    // readFile has already rewritten the file without the clear text.
    EXPECT_EQ(std::string::npos, readFile(configPath()).find("plain-proxy-pw"));
    auto next = make();
    next->readFile();
    EXPECT_EQ("plain-proxy-pw", recordValue(next->getSettings().front(), "httpproxypassword"));
}

TEST_F(FSAppSettingsTest, NetworkFolderNameIsOnlyEverOneFolderName)
{
    // A name is valid only as one path component: not empty, not "." or "..", no slash or NUL, and
    // not one of the two reserved names. "..." is allowed. The three-argument string keeps the
    // embedded NUL, which a plain literal would cut off.
    const std::pair<std::string, bool> names[] = {
        {"Team Folders", true}, {"Netz", true}, {"", false}, {".", false}, {"..", false}, {"a/b", false},
        {"/", false}, {std::string("a\0b", 3), false}, {"My Files", false}, {"Shared with Me", false},
        {"...", true},
    };
    for (const auto& [name, valid] : names)
        EXPECT_EQ(valid, FSAppSettings::isValidNetworkFolderName(name)) << name;

    // From the server's status record: missing, empty or unusable keeps the stored name.
    db->setConfigValue("config", "networkfoldername", "Stored");
    for (const auto& [name, valid] : names) {
        RecordMap status = makeRecordMap();
        (*status)["networkfoldername"] = name;
        settings->storeServerStatus(status);
        // A valid name from the status record replaces the stored one; any other keeps "Stored".
        EXPECT_EQ(valid ? name : "Stored", settings->getNetworkFolderName()) << name;
        // Resets the row so each case starts from "Stored", whatever the previous case left.
        db->setConfigValue("config", "networkfoldername", "Stored");
    }
    settings->storeServerStatus(makeRecordMap());
    EXPECT_EQ("Stored", settings->getNetworkFolderName());

    // A bad row written by an older run reads as the default, and so does one from the login.
    db->setConfigValue("config", "networkfoldername", "..");
    // An unusable stored row is never handed out; both readers fall back to the default name.
    EXPECT_EQ("Network Folders", settings->getNetworkFolderName());
    EXPECT_EQ("Network Folders", value("networkfoldername"));
    RecordMap login = loginMap("https://cloud.example", "alice", "pw");
    (*login)["networkfoldername"] = "../../etc";
    settings->storeLogin(login);
    // storeLogin does not write the login's name: the row still holds the ".." set above.
    EXPECT_EQ("..", row("networkfoldername"));
}

TEST_F(FSAppSettingsTest, ServerStatusFlagsAreStoredWhenPresent)
{
    RecordMap status = makeRecordMap();
    (*status)["disablemyfiles"] = "1";
    (*status)["uploadrestrictions"] = "exe";
    settings->storeServerStatus(status);
    EXPECT_EQ("1", value("disablemyfiles"));
    EXPECT_EQ("exe", value("uploadrestrictions"));
    // A flag absent from the status record keeps its default "1", and no row is written for it.
    EXPECT_EQ("1", value("disabledotdot"));
    EXPECT_EQ("<absent>", row("disabledotdot"));
}

TEST_F(FSAppSettingsTest, DeviceNamesAreMadeOnceAndKept)
{
    // Creates both device names on the first call.
    settings->updateIDs();
    const std::string friendly = row("friendlyname");
    const std::string host = row("hostname");
    ASSERT_FALSE(friendly.empty());
    for (char c : friendly)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << friendly;
    Poco::UUID parsed;
    // The hostname must parse as a UUID.
    EXPECT_TRUE(parsed.tryParse(host));
    settings->updateIDs();
    settings->storeLogin(loginMap("https://cloud.example", "alice", "pw"));
    // Neither a second updateIDs nor a login replaces the names made the first time.
    EXPECT_EQ(friendly, row("friendlyname"));
    EXPECT_EQ(host, row("hostname"));
}

TEST_F(FSAppSettingsTest, AccountChangeIsAnotherProfileOrServerThanTheDataOwner)
{
    // Before any login is stored there is no owner, so no login counts as a change.
    EXPECT_FALSE(settings->isAccountChange(loginMap("https://a", "alice", "pw")));
    settings->storeLogin(loginMap("https://a", "alice", "pw"));
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"https://a", "alice", false},      {"https://a/", "alice", false}, {"HTTPS://A:443//", "alice", false},
        {"https://a", "bob", true},         {"https://b", "alice", true},   {"http://a", "alice", true},
        {"https://a:8443", "alice", true},  {"https://a/cloud", "alice", true},
        {"https://a", "", false},   // no account: nobody logs in
    };
    for (const auto& [url, profile, changed] : cases)
        EXPECT_EQ(changed, settings->isAccountChange(loginMap(url, profile, "pw"))) << url << " " << profile;

    // The owner is kept apart from the login: a login stored without an account forgets neither.
    settings->storeLogin(loginMap("", "", ""));
    // Storing an empty login leaves the owner as it was.
    EXPECT_EQ("alice", settings->dataOwner().profile);
    EXPECT_TRUE(settings->isAccountChange(loginMap("https://a", "bob", "pw")));
}

TEST_F(FSAppSettingsTest, DataOfAnOlderVersionBelongsToItsStoredLogin)
{
    // Rows as a version that did not remember the owner left them.
    db->setConfigValue("config", "url", "https://a/");
    db->setConfigValue("config", "profile", "alice");
    EXPECT_EQ("alice", settings->dataOwner().profile);
    EXPECT_FALSE(settings->isAccountChange(loginMap("https://a", "alice", "pw")));
    EXPECT_TRUE(settings->isAccountChange(loginMap("https://a", "bob", "pw")));
}

} // namespace
