/*
 * Shared helpers for the database tests: random ids, a factory for file records of a sync folder,
 * and a gtest fixture that opens an FSSyncDB file in a fresh temporary folder before each test.
 * Tests write records through save, which goes through saveDataStore. They call reopen to close
 * and reopen the same file, and use path() to reach that file for raw SQL checks.
 */
#pragma once

#include "FSSyncDB.h"
#include "FSSyncRecord.h"
#include "LevelLogCapture.h"
#include "RawDb.h"
#include "TempDir.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace DbTest {

using LogCapture = TestSupport::LevelLogCapture;
using TestSupport::RawDb;

inline Poco::UUID newId()
{
    return Poco::UUIDGenerator::defaultGenerator().createRandom();
}

// A live file record of a sync folder, local path under "My Files".
inline Ombrix::Sync::FSSyncRecordPtr makeRecord(const std::string& syncFolder, const std::string& localFullPath,
                                                int type = 1, Poco::Int64 size = 1, int isDeleted = 0,
                                                const std::string& flags = "")
{
    const Ombrix::DataSync::DataSyncRecord base(newId(), 7, "server", 3, "server", isDeleted);
    // Everything after the last '/' becomes the name, so "My Files/docs/a.txt" gives "a.txt". With
    // no '/', rfind returns npos, npos + 1 wraps to 0, and the whole path is the name.
    const std::string name = localFullPath.substr(localFullPath.rfind('/') + 1);
    return std::make_shared<Ombrix::Sync::FSSyncRecord>(
        base, type, name, "/user/parent", "/user/" + localFullPath, size, 0, "", flags, "dev",
        syncFolder, "My Files", localFullPath, "", "");
}

// An open database in a temp folder.
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    void open()
    {
        db = std::make_unique<Ombrix::Sync::FSSyncDB>();
        db->openDB(path(), "");
    }
    void reopen()
    {
        // The old connection is closed explicitly; open then replaces the object and opens the
        // same path on the new one.
        db->closeDB();
        open();
    }
    std::string path() const { return dir / "syncclient.db"; }

    // Saves records as changes of one folder; fails the test when the save fails.
    void save(const std::string& folder, const std::vector<Ombrix::Sync::FSSyncRecordPtr>& records,
              const std::string& statusSet = "")
    {
        Ombrix::DataSync::DataSyncStore store;
        store.statusSet = Ombrix::DataSync::DataSyncStatusSet(statusSet);
        for (const auto& r : records)
            store.addNewRecord(r);
        // Starts at -1 so that a save which never sets the count also fails the size check.
        int count = -1;
        // A fatal assertion in a void helper returns from save only; the calling test goes on but
        // is marked failed.
        ASSERT_TRUE(db->saveDataStore(folder, store, count));
        ASSERT_EQ(static_cast<int>(records.size()), count);
    }

    // Declared before db, so db is destroyed first and closes the database before the temporary
    // folder's own destructor runs.
    TestSupport::TempDir dir;
    std::unique_ptr<Ombrix::Sync::FSSyncDB> db;
};

} // namespace DbTest
