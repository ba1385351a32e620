/*
 * Helpers for job-database tests. OpenOfflineDB makes the inherited SQLite connection public, so a
 * test can hold a statement open on it. makeEntry and makeJob build a row and a job with fixed
 * defaults. OfflineDbFixture opens a new database file in a temp folder before each test, and
 * count queries that file through its own RawDb connection.
 */
#pragma once

#include "FOOfflineDB.h"
#include "LevelLogCapture.h"
#include "RawDb.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace OfflineTest {

using LogCapture = TestSupport::LevelLogCapture;
using TestSupport::RawDb;

// The job database with its connection in reach, so a test can hold a statement open on it.
class OpenOfflineDB : public Ombrix::Sync::FOOfflineDB {
public:
    using Ombrix::Misc::SqliteDB::db;
};

inline Ombrix::Sync::FOOfflineEntry makeEntry(const std::string& fullPath, int type = 1, Poco::Int64 size = 1,
                                              const std::string& job = "/j")
{
    // For "/j/a.txt" the name is "a.txt" and the parent is "/j".
    const auto slash = fullPath.rfind('/');
    return Ombrix::Sync::FOOfflineEntry(fullPath, type, fullPath.substr(slash + 1), fullPath.substr(0, slash), size,
                                        135000000000000000LL, job, "", "");
}

inline Ombrix::Sync::FOOfflineJobData makeJob(const std::string& local, const std::string& remote = "/bob/remote",
                                              int syncType = 0)
{
    Ombrix::Sync::FOOfflineJobData job;
    job.localLinkPath = local;
    job.remotePath = remote;
    job.syncType = syncType;
    job.recurse = true;
    // Job runs that must not be scheduled set "manual" in place of this default.
    job.schedule = "1h";
    return job;
}

// An open job database in a temp folder.
class OfflineDbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<OpenOfflineDB>();
        db->openDB(path(), "");
    }
    std::string path() const { return dir / "offline.db"; }
    // Each call opens a RawDb on the file by path rather than using db.
    long long count(const std::string& sql) { return RawDb(path()).count(sql); }

    TestSupport::TempDir dir;
    std::unique_ptr<OpenOfflineDB> db;
};

} // namespace OfflineTest
