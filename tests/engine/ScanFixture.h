/*
 * Gives scan tests a temporary sync folder, a real sync database and a settings list, with helpers
 * to write files, set their times and build folder and file records. Further helpers seed those
 * records, run one full FolderCacheActivity pass and read back what it stored. SetUp installs a
 * ManualClock and registers "/alice" with its "My Files" record; TearDown uninstalls the clock and
 * closes the database. Every scan() builds a new activity over the current settings and database
 * and packs its findings into a Result. skips and skipsWith read the skip activities left in the
 * database.
 */
#pragma once

#include "FolderCacheActivity.h"

#include "TempDir.h"

#include <AttributeManager.h>
#include <Clock.h>
#include <FSActivity.h>
#include <FSSyncDB.h>
#include <FSSyncRecord.h>
#include <ManualClock.h>
#include <RecordMap.h>
#include <Util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace EngineTest {

// "café" composed and decomposed, and the two ways a record and the disk can spell a name.
inline const std::string kNFC = "caf\xC3\xA9";
inline const std::string kNFD = "cafe\xCC\x81";
// what labels the case in traces; recordName is the seeded record's spelling, diskName the
// spelling of the file on disk.
struct SpellingCase {
    const char* what;
    std::string recordName;
    std::string diskName;
};
// Both directions, so a test can loop over them and cover each mismatch.
inline const SpellingCase kSpellingCases[] = {{"decomposed record, composed on disk", kNFD, kNFC},
                                              {"composed record, decomposed on disk", kNFC, kNFD}};

// A sync folder "sync" with "My Files" for the account "alice", a real "syncclient.db" beside it
// that knows the sync folder "/alice" and its top folder's record, and a clock that makes the
// scan's pause cost nothing.
class ScanFixture : public ::testing::Test {
protected:
    // Holds one scan's findings; each change's localFullPath is relative to the sync folder, as
    // the paths the tests pass are.
    struct Result {
        std::vector<Ombrix::Sync::FSSyncRecordPtr> changes;
        bool limited = false;
        int conflicts = 0;
        std::vector<Ombrix::Sync::EmptiedFolder> emptied;
        std::map<std::string, std::string> diskPaths;

        Ombrix::Sync::FSSyncRecordPtr change(const std::string& localPath) const
        {
            for (const auto& c : changes) {
                if (c->localFullPath == localPath)
                    return c;
            }
            return nullptr;
        }
        // Counts records of type 1, the type fileRecord gives files, while folderRecord gives 0.
        std::size_t files() const
        {
            std::size_t n = 0;
            for (const auto& c : changes)
                n += c->type == 1 ? 1 : 0;
            return n;
        }
    };

    void SetUp() override
    {
        clock = std::make_shared<Ombrix::ManualClock>();
        // Installed process-wide; TearDown installs nullptr in its place, so the manual clock does
        // not outlive the test.
        Ombrix::Clock::install(clock);
        syncPath = dir / "sync";
        ::mkdir(syncPath.c_str(), 0755);
        ::mkdir(path("My Files").c_str(), 0755);
        db = std::make_shared<Ombrix::Sync::FSSyncDB>();
        db->openDB(dir / "syncclient.db", "");
        db->setStatusSet("/alice", "");
        seed({folderRecord("My Files")});

        // settings wraps the same map that settingsMap points to, so a key a test changes through
        // settingsMap reaches every later scan.
        settingsMap = makeRecordMap();
        (*settingsMap)["uploadrestrictions"] = "php|php5";
        (*settingsMap)["disabledotdot"] = "1";
        (*settingsMap)["skipinusecheck"] = "0";
        settings = RecordList{settingsMap};
    }

    void TearDown() override
    {
        Ombrix::Clock::install(nullptr);
        db->closeDB();
    }

    std::string path(const std::string& rel) const { return syncPath + "/" + rel; }

    void write(const std::string& rel, const std::string& content) { TestSupport::writeFile(path(rel), content); }

    // Sets a file's modification time (seconds since 1970).
    void setMTime(const std::string& rel, time_t seconds)
    {
        // utimes takes the access time then the modification time; both get the same whole second
        // with no microseconds.
        timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimes(path(rel).c_str(), times), 0);
    }

    // Maps "My Files" to "/alice" and "My Files/x/y" to "/alice/x/y". Every other path must start
    // with "My Files/".
    static std::string remoteOf(const std::string& localPath)
    {
        if (localPath == "My Files")
            return "/alice";
        return "/alice/" + localPath.substr(std::string("My Files/").size());
    }

    static std::string parentOf(const std::string& localPath)
    {
        const auto slash = localPath.rfind('/');
        // Empty for a path without a slash, which folderRecord takes as a top folder with no
        // parent.
        return slash == std::string::npos ? std::string() : localPath.substr(0, slash);
    }

    static std::string nameOf(const std::string& localPath)
    {
        const auto slash = localPath.rfind('/');
        return slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    }

    // A folder record of type 0 with zero size and time; its parent remote path is left empty for
    // a top folder.
    Ombrix::Sync::FSSyncRecordPtr folderRecord(const std::string& localPath, const std::string& syncFolder = "/alice")
    {
        const std::string parent = parentOf(localPath);
        return std::make_shared<Ombrix::Sync::FSSyncRecord>(
            Ombrix::Util::createUUIDFromString("seed:" + localPath), 0, nameOf(localPath),
            parent.empty() ? std::string() : remoteOf(parent), remoteOf(localPath), 0, 0, "", "", "server", syncFolder,
            parent, localPath);
    }

    // A file's record as the sync worker leaves it after a download: its size and time, with the
    // recorded file time and checksum of the file on disk now. diskRel names the file on disk
    // when the record spells its path differently.
    Ombrix::Sync::FSSyncRecordPtr fileRecord(const std::string& localPath, const std::string& diskRel = std::string())
    {
        const std::string onDisk = path(diskRel.empty() ? localPath : diskRel);
        struct stat st {};
        EXPECT_EQ(::stat(onDisk.c_str(), &st), 0) << onDisk;
        // Converts the stat time to microseconds, dropping the rest: 1577836800 s and 500000999 ns
        // give 1577836800500000.
        const Poco::Timestamp mtime(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                    st.st_mtim.tv_nsec / 1000);
        const std::string parent = parentOf(localPath);
        auto record = std::make_shared<Ombrix::Sync::FSSyncRecord>(
            Ombrix::Util::createUUIDFromString("seed:" + localPath), 1, nameOf(localPath), remoteOf(parent),
            remoteOf(localPath), static_cast<Poco::Int64>(st.st_size), mtime.utcTime(), "", "", "server", "/alice",
            parent, localPath);
        // Time, size and checksum all come from the one stat, so the record matches the disk until
        // a test changes the file.
        record->fileModTime = Ombrix::Sync::AttributeManager::getUTCTimeStrFromUTCTimestamp(mtime.utcTime());
        Ombrix::Util::getFileCRC(onDisk, record->fileCRC, 0, st.st_size);
        return record;
    }

    // Saves every record in one data store under syncFolder; the count it fills is not used.
    void seed(const std::vector<Ombrix::Sync::FSSyncRecordPtr>& records, const std::string& syncFolder = "/alice")
    {
        Ombrix::DataSync::DataSyncStore store;
        for (const auto& r : records)
            store.addNewRecord(r);
        int count = 0;
        ASSERT_TRUE(db->saveDataStore(syncFolder, store, count));
    }

    // A new activity per call, bound to the fixture's stop flag and the current settings. The
    // scope is applied before the activity starts, and the run is waited for before any result is
    // read.
    Result scan(Ombrix::Sync::DirectoryListerPtr lister = Ombrix::Sync::DirectoryLister::system(),
                const Ombrix::Sync::ScanScope& scope = Ombrix::Sync::ScanScope::everything())
    {
        Ombrix::Sync::FolderCacheActivity fca(syncPath, db, "client-1", "laptop", "linux", "alice", "Network Folders",
                                              true, settings, stop, lister);
        fca.limitTo(scope);
        fca.activity().start();
        fca.activity().wait();
        Result result;
        std::vector<Ombrix::DataSync::DataSyncRecordPtr> changes;
        fca.getChangeList(changes);
        for (const auto& c : changes)
            result.changes.push_back(std::dynamic_pointer_cast<Ombrix::Sync::FSSyncRecord>(c));
        result.limited = fca.changesLimited();
        result.conflicts = fca.numConflictsDetected();
        result.emptied = fca.emptiedFolders();
        result.diskPaths = fca.diskPaths();
        // Runs on every scan: the activity's own flag must agree with whether the change list is
        // empty.
        EXPECT_EQ(fca.changesDetected(), !changes.empty());
        return result;
    }

    std::vector<Ombrix::Sync::FSActivityPtr> skips()
    {
        std::vector<Ombrix::Sync::FSActivityPtr> list;
        db->activityCollectionGet(list, Ombrix::Sync::FSActivity::SKIP);
        return list;
    }

    // message matches as a substring; an empty path matches entries for any path.
    std::size_t skipsWith(const std::string& message, const std::string& path = std::string())
    {
        std::size_t n = 0;
        for (const auto& a : skips())
            n += a->message.find(message) != std::string::npos && (path.empty() || a->fullPath == path) ? 1 : 0;
        return n;
    }

    TestSupport::TempDir dir;
    std::string syncPath;
    std::shared_ptr<Ombrix::ManualClock> clock;
    std::shared_ptr<Ombrix::Sync::FSSyncDB> db;
    RecordMap settingsMap;
    RecordList settings;
    // Never set by the fixture; it is passed to every activity scan() makes.
    std::atomic<bool> stop{false};
};

} // namespace EngineTest
