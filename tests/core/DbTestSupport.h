#pragma once

#include "FSSyncDB.h"
#include "FSSyncRecord.h"
#include "TempDir.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace DbTest {

// A second, plain SQLite connection on the same file: builds hand-made files, looks behind the
// class's back and holds locks.
class RawDb {
public:
    explicit RawDb(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }

    // Every row of a query, each column as text (NULL as "<null>").
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row.push_back(text ? std::string(reinterpret_cast<const char*>(text),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
                                   : "<null>");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::string text(const std::string& sql)
    {
        const auto r = rows(sql);
        return r.empty() || r[0].empty() ? std::string() : r[0][0];
    }
    long long count(const std::string& sql) { return std::stoll(text(sql)); }

    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Collects what a logger writes, at every level, for the life of the object.
class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName = "Sync")
        : logger_(Poco::Logger::get(loggerName)), oldChannel_(logger_.getChannel(), true),
          oldLevel_(logger_.getLevel()), channel_(new Channel)
    {
        logger_.setChannel(channel_);
        logger_.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~LogCapture()
    {
        logger_.setChannel(oldChannel_);
        logger_.setLevel(oldLevel_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Messages at error level or worse.
    std::vector<std::string> errors() const { return channel_->select(Poco::Message::PRIO_ERROR); }
    std::vector<std::string> all() const { return channel_->select(Poco::Message::PRIO_TRACE); }
    bool contains(const std::string& part) const
    {
        for (const auto& m : all())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    class Channel : public Poco::Channel {
    public:
        void log(const Poco::Message& msg) override
        {
            Poco::FastMutex::ScopedLock lock(mutex_);
            messages_.emplace_back(msg.getPriority(), msg.getText());
        }
        std::vector<std::string> select(Poco::Message::Priority worst) const
        {
            Poco::FastMutex::ScopedLock lock(mutex_);
            std::vector<std::string> out;
            for (const auto& [priority, text] : messages_)
                if (priority <= worst)
                    out.push_back(text);
            return out;
        }

    private:
        mutable Poco::FastMutex mutex_;
        std::vector<std::pair<Poco::Message::Priority, std::string>> messages_;
    };

    Poco::Logger& logger_;
    Poco::AutoPtr<Poco::Channel> oldChannel_;
    int oldLevel_;
    Poco::AutoPtr<Channel> channel_;
};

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
        int count = -1;
        ASSERT_TRUE(db->saveDataStore(folder, store, count));
        ASSERT_EQ(static_cast<int>(records.size()), count);
    }

    TestSupport::TempDir dir;
    std::unique_ptr<Ombrix::Sync::FSSyncDB> db;
};

} // namespace DbTest
