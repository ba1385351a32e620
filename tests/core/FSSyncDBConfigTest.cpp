/*
 * Checks the configuration side of FSSyncDB: key/value settings, the limit and external path
 * lists, per-folder status sets, the reset calls, and how a server's folder list is merged with
 * the stored folders. Each test runs on the fixture's fresh database. Some tests add SQLite
 * triggers through a second raw connection to force inserts to fail, then check the outcome
 * through the FSSyncDB calls. Server folder entries are built as RecordMaps by folderRecord, where
 * a null pointer leaves a field out entirely rather than storing it empty.
 */
#include "DbTestSupport.h"

#include <algorithm>

using namespace DbTest;
using Ombrix::Sync::FSSyncDB;

namespace {

class FSSyncDBConfig : public DbFixture {
protected:
    // The path getters' order is not under test, so lists are sorted before they are compared.
    std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> limitPaths()
    {
        std::vector<std::string> out;
        EXPECT_TRUE(db->getLimitPaths(out));
        return sorted(out);
    }
    std::vector<std::string> externalPaths()
    {
        std::vector<std::string> out;
        EXPECT_TRUE(db->getExternalPaths(out));
        return sorted(out);
    }
};

// A null pointer omits the key altogether; this is what lets the tests tell a missing statusset or
// skipdetect field apart from an empty one.
RecordMap folderRecord(const std::string& name, const std::string* statusSet, const std::string* skipDetect)
{
    RecordMap r = makeRecordMap();
    (*r)["name"] = name;
    if (statusSet)
        (*r)["statusset"] = *statusSet;
    if (skipDetect)
        (*r)["skipdetect"] = *skipDetect;
    return r;
}

RecordMap folderRecord(const std::string& name, const std::string& statusSet)
{
    return folderRecord(name, &statusSet, nullptr);
}

} // namespace

TEST_F(FSSyncDBConfig, ValuesAreStoredPerExactKeyAndName)
{
    // A missing key yields the given default, and reading it does not create it.
    EXPECT_EQ("default", db->getConfigValue("config", "url", "default"));
    EXPECT_FALSE(db->doesConfigExist("config", "url"));
    db->setConfigValue("config", "url", "https://one");
    db->setConfigValue("config", "url", "https://two");
    // Keys are case-sensitive and a repeated set overwrites. The table ends with three rows:
    // config/url, config/URL and APP/LIMITSYNC.
    db->setConfigValue("config", "URL", "upper");
    db->setConfigValue("APP", "LIMITSYNC", "1");
    EXPECT_EQ("https://two", db->getConfigValue("config", "url", ""));
    EXPECT_EQ("upper", db->getConfigValue("config", "URL", ""));
    EXPECT_EQ("1", db->getConfigValue("APP", "LIMITSYNC", "0"));
    EXPECT_TRUE(db->doesConfigExist("config", "URL"));
    EXPECT_EQ(3, RawDb(path()).count("SELECT COUNT(*) FROM CONFIG;"));
}

// The configuration holds the login secret: a failed write must not put it into the log.
TEST_F(FSSyncDBConfig, FailedWriteNeverLogsTheValue)
{
    const std::string secret = "s3cr3t-Passw0rd";
    // The trigger aborts every CONFIG insert, so setConfigValue fails, logs an error, and stores
    // nothing.
    RawDb(path()).exec("CREATE TRIGGER refuse BEFORE INSERT ON CONFIG BEGIN SELECT RAISE(ABORT, 'no'); END;");
    LogCapture log;
    db->setConfigValue("config", "ENC", secret);
    EXPECT_FALSE(log.errors().empty());
    for (const auto& line : log.all())
        EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    EXPECT_FALSE(db->doesConfigExist("config", "ENC"));
}

TEST_F(FSSyncDBConfig, ResetsEmptyTheSyncStateAndOptionallyTheConfiguration)
{
    // Each mode gets its own temporary folder and database, so the two runs never see each other's
    // rows.
    for (const bool keepConfig : {true, false}) {
        SCOPED_TRACE(keepConfig ? "keep config" : "drop config");
        TestSupport::TempDir caseDir;
        FSSyncDB caseDb;
        caseDb.openDB(caseDir / "syncclient.db", "");
        caseDb.setConfigValue("config", "url", "u");
        caseDb.addLimitPaths({"/bob/limited"});
        caseDb.updateExternalPaths({"/EXTERNAL/x"});
        caseDb.activityAdd(std::make_shared<Ombrix::Sync::FSActivity>(2, 1, "m", "p", "w"));
        Ombrix::DataSync::DataSyncStore store;
        store.addNewRecord(makeRecord("/bob", "My Files/a", 1, 10));
        int n = 0;
        ASSERT_TRUE(caseDb.saveDataStore("/bob", store, n));
        ASSERT_EQ(1, caseDb.getTotalFSFiles());

        // Afterwards ACTIVITY, OBJECT, SYNCFOLDERS and EXTERNALPATHS are empty and the totals are
        // zero. CONFIG survives only when keepConfig is true, while LIMITPATHS and VERSION survive
        // either way.
        caseDb.resetSyncData(keepConfig);

        EXPECT_EQ(0, caseDb.getTotalFSFiles());
        EXPECT_EQ(0, caseDb.getTotalFSSize());
        RawDb raw(caseDir / "syncclient.db");
        for (const char* table : {"ACTIVITY", "OBJECT", "SYNCFOLDERS", "EXTERNALPATHS"})
            EXPECT_EQ(0, raw.count(std::string("SELECT COUNT(*) FROM ") + table)) << table;
        EXPECT_EQ(keepConfig ? 1 : 0, raw.count("SELECT COUNT(*) FROM CONFIG"));
        EXPECT_EQ(1, raw.count("SELECT COUNT(*) FROM LIMITPATHS"));
        EXPECT_EQ(1, raw.count("SELECT COUNT(*) FROM VERSION"));
    }
    db->setConfigValue("config", "url", "u");
    db->resetConfigData();
    EXPECT_FALSE(db->doesConfigExist("config", "url"));
}

TEST_F(FSSyncDBConfig, LimitPathsStoreEveryDistinctPathAllOrNothing)
{
    // A path repeated within one call is stored once.
    db->addLimitPaths({"/bob/x", "/bob/x", "/bob/y"});
    EXPECT_EQ((std::vector<std::string>{"/bob/x", "/bob/y"}), limitPaths());

    // Already stored paths are skipped, the rest still go in.
    db->addLimitPaths({"/bob/y", "/bob/z"});
    EXPECT_EQ((std::vector<std::string>{"/bob/x", "/bob/y", "/bob/z"}), limitPaths());

    // One path the table refuses: none of the list is stored.
    RawDb(path()).exec("CREATE TRIGGER refuse BEFORE INSERT ON LIMITPATHS WHEN NEW.PATH='/bad' "
                       "BEGIN SELECT RAISE(ABORT, 'no'); END;");
    db->addLimitPaths({"/bob/w", "/bad"});
    EXPECT_EQ((std::vector<std::string>{"/bob/x", "/bob/y", "/bob/z"}), limitPaths());

    db->clearAllLimitPaths();
    EXPECT_TRUE(limitPaths().empty());
}

TEST_F(FSSyncDBConfig, ExternalPathsEndUpExactlyAsGiven)
{
    db->updateExternalPaths({"b", "c"});
    // The call replaces the stored set: 'c' from the previous call is gone, and the doubled 'a' is
    // stored once.
    db->updateExternalPaths({"a", "b", "a"});
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), externalPaths());
    EXPECT_TRUE(db->doesExternalPathExist("a"));
    EXPECT_FALSE(db->doesExternalPathExist("c"));

    // getExternalPaths appends, so the preset "kept" plus 'a' and 'b' makes three.
    std::vector<std::string> appended = {"kept"};
    ASSERT_TRUE(db->getExternalPaths(appended));
    EXPECT_EQ(3u, appended.size());

    db->updateExternalPaths({});
    EXPECT_TRUE(externalPaths().empty());
    db->updateExternalPaths({"a"});
    db->clearAllExternalPaths();
    EXPECT_TRUE(externalPaths().empty());
}

TEST_F(FSSyncDBConfig, StatusSetsAreReadWrittenAndDropped)
{
    // An unknown folder still succeeds and overwrites the preset "stale" with an empty string.
    std::string status = "stale";
    ASSERT_TRUE(db->getStatusSet("/bob", status));
    EXPECT_EQ("", status);
    ASSERT_TRUE(db->setStatusSet("/bob", "one"));
    ASSERT_TRUE(db->setStatusSet("/bob", "two"));
    ASSERT_TRUE(db->getStatusSet("/bob", status));
    EXPECT_EQ("two", status);

    // getSyncFolders appends after "kept"; setting a status set alone is enough to list the
    // folder.
    std::vector<std::string> names = {"kept"};
    ASSERT_TRUE(db->getSyncFolders(names));
    EXPECT_EQ((std::vector<std::string>{"kept", "/bob"}), names);

    ASSERT_TRUE(db->dropStatusSet("/bob"));
    // Dropping a folder that is already gone still succeeds.
    ASSERT_TRUE(db->dropStatusSet("/bob"));
    names.clear();
    ASSERT_TRUE(db->getSyncFolders(names));
    EXPECT_TRUE(names.empty());
}

// New, equal, changed and dropped folders in one server list.
TEST_F(FSSyncDBConfig, FolderListUpdateListsChangedFoldersAndDropsVanishedOnes)
{
    // File sizes 10, 20, 40 and 80 are distinct powers of two, so the remaining total size tells
    // exactly which folders' rows survived.
    save("/bob", {makeRecord("/bob", "My Files/a", 1, 10)}, "bob-v1");
    save("/SHARED/same", {makeRecord("/SHARED/same", "Shared with Me/same/b", 1, 20)}, "same-v1");
    save("/SHARED/gone", {makeRecord("/SHARED/gone", "Shared with Me/gone/c", 1, 40)}, "gone-v1");
    save("/Case", {makeRecord("/Case", "x/d", 1, 80)}, "case-v1");
    ASSERT_EQ(4, db->getTotalFSFiles());

    const std::string one = "1";
    const RecordList server = {
        folderRecord("/bob", "bob-V1"),                       // differs in letter case only
        folderRecord("/SHARED/same", "same-v1"),              // equal
        folderRecord("/SHARED/new", nullptr, &one),           // new, no status set field
        folderRecord("/case", "case-v1"),                     // the stored "/Case" is not this one
        nullptr,                                              // a hole in the reply
    };
    FSSyncDB::FolderList toSync;
    ASSERT_TRUE(db->updateSyncFolderList(server, toSync));
    // Each pair's second value is the skipdetect flag. /bob is listed because its status set
    // differs in letter case; /SHARED/same is equal and left out. /SHARED/new comes with true from
    // "1", and /case is treated as new. The null entry is skipped.
    EXPECT_EQ((FSSyncDB::FolderList{{"/bob", false}, {"/SHARED/new", true}, {"/case", false}}), toSync);

    RawDb raw(path());
    // /SHARED/gone and /Case vanished from SYNCFOLDERS along with their OBJECT rows; names match
    // exactly, so "/case" did not keep "/Case". Upper case sorts first in this ordering.
    EXPECT_EQ("/SHARED/same,/bob", raw.text("SELECT group_concat(NAME) FROM (SELECT NAME FROM SYNCFOLDERS ORDER BY NAME);"));
    EXPECT_EQ("/SHARED/same,/bob",
              raw.text("SELECT group_concat(SYNCFOLDER) FROM (SELECT DISTINCT SYNCFOLDER FROM OBJECT ORDER BY 1);"));
    // Only the files of /bob (10) and /SHARED/same (20) remain, which gives a total size of 30.
    EXPECT_EQ(2, db->getTotalFSFiles());
    EXPECT_EQ(30, db->getTotalFSSize());

    // A new folder stays listed until its first exchange stores a row for it.
    toSync.clear();
    // The update stores neither new folders nor new status sets (only two names remained above),
    // so /bob, /SHARED/new and /case are listed again.
    ASSERT_TRUE(db->updateSyncFolderList(server, toSync));
    EXPECT_EQ(3u, toSync.size());
}

TEST_F(FSSyncDBConfig, SkipDetectIsTrueOnlyForOne)
{
    struct Case {
        const char* value;   // nullptr: no field
        bool expected;
    };
    // Only the exact text "1" turns skipdetect on.
    const Case cases[] = {{"1", true}, {"0", false}, {"true", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "<none>");
        const std::string value = c.value ? c.value : "";
        FSSyncDB::FolderList toSync;
        // The update call stores no status set for "/f", so the folder is listed again in every
        // round.
        ASSERT_TRUE(db->updateSyncFolderList({folderRecord("/f", nullptr, c.value ? &value : nullptr)}, toSync));
        ASSERT_EQ(1u, toSync.size());
        EXPECT_EQ(c.expected, toSync[0].second);
    }
    // A record without a status set matches a stored empty one.
    ASSERT_TRUE(db->setStatusSet("/f", ""));
    FSSyncDB::FolderList toSync;
    ASSERT_TRUE(db->updateSyncFolderList({folderRecord("/f", nullptr, nullptr)}, toSync));
    EXPECT_TRUE(toSync.empty());
}
