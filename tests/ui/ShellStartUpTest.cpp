// The toolkit-free steps of start-up: branding, the location table and the settings bootstrap,
// the folder step, the stored-login predicate and the tray override.

#include "Custom.h"
#include "InstanceLock.h"
#include "ShellBranding.h"
#include "FSUtil.h"
#include "ShellLocations.h"
#include "ShellStartSettings.h"
#include "StoredLogin.h"
#include "TrayHost.h"

#include "TempDir.h"
#include "VariantRow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

using namespace Ombrix::Sync;
using TestSupport::TempDir;

namespace {

// Permission bits of a path, masked with 07777 so the file type drops out; a folder made
// owner-only gives 0700. A failed stat is a test failure and yields 0.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Writes a one-row settings file; a failed write is fatal only to this helper.
void writeRow(const std::string& path, const std::map<std::string, Ombrix::Data::VariantField>& fields)
{
    Ombrix::Data::VariantRow row;
    for (const auto& [key, value] : fields)
        row[key] = value;
    ASSERT_TRUE(row.write(path));
}

// Reads a row file; a failed read is reported and the row is returned as it stands.
Ombrix::Data::VariantRow readRow(const std::string& path)
{
    Ombrix::Data::VariantRow row;
    EXPECT_TRUE(row.read(path)) << path;
    return row;
}

} // namespace

TEST(ShellBranding, TheFileReplacesOnlyTheKeysItHolds)
{
    TempDir dir;
    // Each case writes its own file named after the case, so no case reads another's. The "no
    // file" case reads a path that was never written, which fails and keeps every default.
    struct Case {
        const char* name;
        std::optional<std::map<std::string, Ombrix::Data::VariantField>> file;   // nothing: no file
        std::string product, store, user, update;
        bool read;
    };
    // The defaults are product Ombrix, store OmbrixSyncData, user folder OmbrixSync and no update
    // URL. A key present in the file replaces its default even when empty. Unknown keys change
    // nothing but still count as a file read.
    const Case cases[] = {
        {"no file", std::nullopt, "Ombrix", "OmbrixSyncData", "OmbrixSync", "", false},
        {"product only", std::map<std::string, Ombrix::Data::VariantField>{{"productname", "Acme"}}, "Acme",
         "OmbrixSyncData", "OmbrixSync", "", true},
        {"all four",
         std::map<std::string, Ombrix::Data::VariantField>{{"productname", "Acme"},
                                                           {"storedata", "AcmeData"},
                                                           {"userdata", "Acme Files"},
                                                           {"updateurl", "https://acme.test/v.xml"}},
         "Acme", "AcmeData", "Acme Files", "https://acme.test/v.xml", true},
        {"a present empty value replaces too",
         std::map<std::string, Ombrix::Data::VariantField>{{"userdata", ""}}, "Ombrix", "OmbrixSyncData", "", "",
         true},
        {"other keys are ignored", std::map<std::string, Ombrix::Data::VariantField>{{"colour", "red"}}, "Ombrix",
         "OmbrixSyncData", "OmbrixSync", "", true},
    };
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".xml");
        if (c.file)
            writeRow(path, *c.file);
        ShellBranding branding;
        EXPECT_EQ(branding.readFile(path), c.read) << c.name;
        EXPECT_EQ(branding.productName, c.product) << c.name;
        EXPECT_EQ(branding.storeData, c.store) << c.name;
        EXPECT_EQ(branding.userData, c.user) << c.name;
        EXPECT_EQ(branding.updateURL, c.update) << c.name;
    }
}

TEST(ShellBranding, AnUnreadableFileKeepsTheDefaultsAndPublishSetsTheGlobals)
{
    TempDir dir;
    // A cut-off row that cannot be parsed, so readFile fails and the defaults stay.
    TestSupport::writeFile(dir / "custom.xml", "<row><field name=\"productname\"");
    ShellBranding branding;
    EXPECT_FALSE(branding.readFile(dir / "custom.xml"));
    EXPECT_EQ(branding.productName, "Ombrix");

    branding.productName = "Acme";
    branding.updateURL = "http://127.0.0.1:1/v.xml";
    // publish copies the fields into the process-wide Custom globals; publishing a default
    // branding afterwards puts the product name back.
    branding.publish();
    EXPECT_EQ(Custom::gProductName, "Acme");
    EXPECT_EQ(Custom::gUpdateURL, "http://127.0.0.1:1/v.xml");
    ShellBranding().publish();
    EXPECT_EQ(Custom::gProductName, "Ombrix");
}

class ShellSettingsBootstrap : public ::testing::Test {
protected:
    // The default locations for the temp home, with a fixed application folder and an optional
    // branding.
    ShellLocations locations(const ShellBranding& branding = ShellBranding())
    {
        return ShellLocations::defaults(home.path(), "/opt/app", branding);
    }
    std::string settingsFile() const { return home / "syncclientconfig.xml"; }

    TempDir home;
};

TEST_F(ShellSettingsBootstrap, AMissingFileIsCreatedOwnerOnlyWithBothLocationsDefault)
{
    ShellLocations l = locations();
    ShellStartSettings start;
    // No settings file exists yet in the fresh home.
    ASSERT_TRUE(start.bootstrap(l));

    const auto row = readRow(settingsFile());
    ASSERT_EQ(row.fields().size(), 2u) << "the application object writes nothing else";
    EXPECT_EQ(row.find("syncclientlocation")->getString(), "DEFAULT");
    EXPECT_EQ(row.find("syncfolderlocation")->getString(), "DEFAULT");
    // Owner read and write only.
    EXPECT_EQ(modeOf(settingsFile()), 0600u);

    EXPECT_EQ(l.settingsFile, settingsFile());
    // The default folders come from the home and the branding. The data folder is
    // home/OmbrixSyncData/client, the quick-edit and temp folders sit under it, and the sync
    // folder is home/OmbrixSync.
    EXPECT_EQ(l.dataFolder, home.path() + "/OmbrixSyncData/client");
    EXPECT_EQ(l.syncFolder, home.path() + "/OmbrixSync");
    EXPECT_EQ(l.quickEditFolder(), home.path() + "/OmbrixSyncData/client/webedit");
    EXPECT_EQ(l.tempFolder(), home.path() + "/OmbrixSyncData/client/temp");
    EXPECT_EQ(l.appFolder, "/opt/app");

    EXPECT_EQ(start.logLevel, "information") << "request detail is logged only when asked for";
    EXPECT_EQ(start.tlsLevel, "TLSV1_CLIENT_USE");
    EXPECT_TRUE(start.checkUpdates);
}

TEST_F(ShellSettingsBootstrap, BrandedNamesMoveTheDefaultFolders)
{
    ShellBranding branding;
    branding.storeData = "AcmeData";
    branding.userData = "Acme";
    ShellLocations l = locations(branding);
    ShellStartSettings().bootstrap(l);
    // The branded store name feeds the data folder, and the branded user name feeds the sync
    // folder.
    EXPECT_EQ(l.dataFolder, home.path() + "/AcmeData/client");
    EXPECT_EQ(l.syncFolder, home.path() + "/Acme");
}

TEST_F(ShellSettingsBootstrap, LocationValuesAndLevelsAreTakenAsTheFileGivesThem)
{
    struct Case {
        const char* name;
        std::map<std::string, Ombrix::Data::VariantField> file;
        std::string data, sync, log, tls;
        bool updates;
    };
    const std::string defData = home.path() + "/OmbrixSyncData/client";
    const std::string defSync = home.path() + "/OmbrixSync";
    // Each case overwrites the settings file and starts from fresh locations and settings, so no
    // case carries another's values.
    const Case cases[] = {
        {"empty values count as DEFAULT", {{"syncclientlocation", ""}, {"syncfolderlocation", ""}}, defData, defSync,
         "information", "TLSV1_CLIENT_USE", true},
        {"a named data folder is used as it is (no client appended)",
         {{"syncclientlocation", "/srv/data"}, {"syncfolderlocation", "/srv/sync"}}, "/srv/data", "/srv/sync",
         "information", "TLSV1_CLIENT_USE", true},
        {"levels and the update switch",
         {{"syncclientlocation", "DEFAULT"},
          {"syncfolderlocation", "DEFAULT"},
          {"loglevel", "trace"},
          {"ssllevel", "TLSV1_2_CLIENT_USE"},
          {"checkupdates", false}},
         defData, defSync, "trace", "TLSV1_2_CLIENT_USE", false},
        {"an empty log level is no level", {{"loglevel", ""}}, defData, defSync, "information", "TLSV1_CLIENT_USE",
         true},
    };
    for (const Case& c : cases) {
        writeRow(settingsFile(), c.file);
        ShellLocations l = locations();
        ShellStartSettings start;
        // bootstrap succeeds in every case; only the resulting values differ.
        ASSERT_TRUE(start.bootstrap(l)) << c.name;
        EXPECT_EQ(l.dataFolder, c.data) << c.name;
        EXPECT_EQ(l.syncFolder, c.sync) << c.name;
        EXPECT_EQ(start.logLevel, c.log) << c.name;
        EXPECT_EQ(start.tlsLevel, c.tls) << c.name;
        EXPECT_EQ(start.checkUpdates, c.updates) << c.name;
    }
}

TEST_F(ShellSettingsBootstrap, AMissingLocationKeyIsAddedAndEveryOtherKeyKept)
{
    // A file holding only the sync location plus unrelated keys, one of them an integer.
    writeRow(settingsFile(), {{"syncfolderlocation", "/srv/sync"}, {"httpproxyhost", "proxy.lan"}, {"maxthreads", 4}});
    ShellLocations l = locations();
    ASSERT_TRUE(ShellStartSettings().bootstrap(l));
    // The missing client location is written as DEFAULT, and the other keys survive with their
    // values and types, maxthreads still an integer.
    const auto row = readRow(settingsFile());
    EXPECT_EQ(row.find("syncclientlocation")->getString(), "DEFAULT");
    EXPECT_EQ(row.find("syncfolderlocation")->getString(), "/srv/sync");
    EXPECT_EQ(row.find("httpproxyhost")->getString(), "proxy.lan");
    EXPECT_EQ(row.find("maxthreads")->getInt(), 4);
}

TEST_F(ShellSettingsBootstrap, AnUnreadableFileIsKeptAsideNotOverwritten)
{
    // An unterminated row, so the file cannot be read.
    const std::string broken = "<row><field name=\"httpproxyhost\" type=\"string\">proxy.lan";
    TestSupport::writeFile(settingsFile(), broken);
    ShellLocations l = locations();
    ShellStartSettings start;
    // bootstrap still succeeds and writes a fresh file with only the two location keys.
    ASSERT_TRUE(start.bootstrap(l));

    EXPECT_EQ(readRow(settingsFile()).fields().size(), 2u);
    std::vector<std::string> kept;
    // rfind at position 0 is a prefix test: only names that start with the kept-aside prefix
    // count.
    for (const std::string& name : TestSupport::listFolder(home.path()))
        if (name.rfind("syncclientconfig.xml.unreadable-", 0) == 0)
            kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(TestSupport::readFile(home / kept.front()), broken) << "the user's values are still there";
    // The user is told where; a second start, on the fresh file, says nothing.
    EXPECT_NE(start.damageNotice().find(kept.front()), std::string::npos) << start.damageNotice();
    ShellStartSettings again;
    ASSERT_TRUE(again.bootstrap(l));
    EXPECT_EQ(again.damageNotice(), "");
}

TEST(ShellFolders, CreatedFoldersAreOwnerOnlyAndExistingOnesKeepTheirMode)
{
    TempDir dir;
    // Gives the parent a known mode, so the test can show that an existing parent is left alone.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string error;

    const std::string data = dir / "Store/client";
    // One call creates both Store and Store/client.
    ASSERT_TRUE(ensureOwnerFolder(data, error)) << error;
    EXPECT_EQ(modeOf(dir / "Store"), 0700u) << "a parent made by the step";
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(dir.path()), 0755u) << "an existing parent is not touched";

    const std::string shared = dir / "shared";
    // An existing folder with group access and a file inside, both given modes that are not
    // owner-only.
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0750), 0);
    TestSupport::writeFile(shared + "/inside.txt", "x");
    ASSERT_EQ(::chmod((shared + "/inside.txt").c_str(), 0644), 0);
    ASSERT_TRUE(ensureOwnerFolder(shared, error));
    EXPECT_EQ(modeOf(shared), 0750u) << "an existing folder keeps its permissions";
    EXPECT_EQ(modeOf(shared + "/inside.txt"), 0644u);

    // A new folder under an existing one is still created 0700.
    ASSERT_TRUE(ensureOwnerFolder(data + "/webedit", error));
    EXPECT_EQ(modeOf(data + "/webedit"), 0700u);
}

TEST(ShellFolders, AFileInTheWayFailsWithAReason)
{
    TempDir dir;
    TestSupport::writeFile(dir / "Store", "not a folder");
    std::string error;
    // Store is a file, so no folder can be made below it, and the error text is filled.
    EXPECT_FALSE(ensureOwnerFolder(dir / "Store/client", error));
    EXPECT_FALSE(error.empty());
    // The file's own path fails too, since it is not a folder.
    EXPECT_FALSE(ensureOwnerFolder(dir / "Store", error));
}

TEST(StoredLogin, CredentialsNeedUrlProfileAndAPasswordOrADeviceCode)
{
    struct Case {
        std::map<std::string, std::string> map;
        bool stored;
    };
    // A login counts as stored only with a non-empty url, a non-empty profile and at least one
    // non-empty secret, password or device code. A missing key counts as empty.
    const Case cases[] = {
        {{{"url", "http://h"}, {"profile", "a"}, {"password", "p"}}, true},
        {{{"url", "http://h"}, {"profile", "a"}, {"devauthcode", "123"}}, true},
        {{{"url", "http://h"}, {"profile", "a"}, {"password", ""}, {"devauthcode", "123"}}, true},
        {{{"url", "http://h"}, {"profile", "a"}}, false},
        {{{"url", "http://h"}, {"profile", "a"}, {"password", ""}, {"devauthcode", ""}}, false},
        {{{"url", ""}, {"profile", "a"}, {"password", "p"}}, false},
        {{{"url", "http://h"}, {"profile", ""}, {"password", "p"}}, false},
        {{{"profile", "a"}, {"password", "p"}}, false},
    };
    for (const Case& c : cases) {
        // A list of one fresh record whose map is then replaced by the case's pairs.
        RecordList list{makeRecordMap()};
        *list.front() = c.map;
        // The failure message prints the four values, so a failing row can be told apart.
        EXPECT_EQ(hasStoredCredentials(list), c.stored)
            << recordValue(list.front(), "url") << "|" << recordValue(list.front(), "profile") << "|"
            << recordValue(list.front(), "password") << "|" << recordValue(list.front(), "devauthcode");
    }
    // An empty list and a list holding a null record both count as nothing stored.
    EXPECT_FALSE(hasStoredCredentials(RecordList{}));
    EXPECT_FALSE(hasStoredCredentials(RecordList{nullptr}));
}

TEST(TrayHostOverride, OnlyTheTwoWordsOverride)
{
    EXPECT_EQ(Ombrix::TrayHost::parseOverride("present"), std::optional<bool>(true));
    // Surrounding spaces are trimmed and case is ignored; a null pointer, an empty value and any
    // other word give no override.
    EXPECT_EQ(Ombrix::TrayHost::parseOverride(" Absent "), std::optional<bool>(false));
    EXPECT_EQ(Ombrix::TrayHost::parseOverride(nullptr), std::nullopt);
    EXPECT_EQ(Ombrix::TrayHost::parseOverride(""), std::nullopt);
    EXPECT_EQ(Ombrix::TrayHost::parseOverride("1"), std::nullopt);
}

TEST(InstanceLock, ASecondHolderOfTheSameDataFolderIsRefusedAndToldWho)
{
    TempDir dir;
    std::string holder, error;
    InstanceLock first;
    // The first holder creates the lock file in the data folder.
    ASSERT_TRUE(first.acquire(dir.path(), holder, error)) << error;
    EXPECT_EQ(modeOf(dir / InstanceLock::kFileName), 0600u);

    {
        InstanceLock second;
        // A second lock on the same folder is refused even within one process. The refusal is not
        // an error, and holder names the process id of the current owner.
        EXPECT_FALSE(second.acquire(dir.path(), holder, error));
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_EQ(holder, std::to_string(::getpid()));
    }
    InstanceLock elsewhere;
    TempDir other;
    EXPECT_TRUE(elsewhere.acquire(other.path(), holder, error)) << "another data folder is another client";

    InstanceLock missing;
    error.clear();
    // A folder that does not exist cannot be locked; that is an error and comes with a message.
    EXPECT_FALSE(missing.acquire(dir / "no/such/folder", holder, error));
    EXPECT_FALSE(error.empty());
}

TEST(InstanceLock, TheLockGoesWithItsHolder)
{
    TempDir dir;
    std::string holder, error;
    {
        // The end of this scope destroys the first holder and releases the lock, so the next
        // acquire on the same folder succeeds.
        InstanceLock first;
        ASSERT_TRUE(first.acquire(dir.path(), holder, error));
    }
    InstanceLock next;
    EXPECT_TRUE(next.acquire(dir.path(), holder, error));
}
