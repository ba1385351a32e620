#include "SqliteDB.h"

#include "Exception.h"
#include "SqlException.h"

#include <Poco/Logger.h>

#include <sqlite3.h>

namespace Ombrix::Misc {

SqliteDB::~SqliteDB()
{
    try {
        closeDB();
    } catch (...) {
    }
}

void SqliteDB::openDB(const std::string& path, const std::string& key)
{
    Poco::Mutex::ScopedLock lock(mutex_);
    if (!key.empty())
        throw Ombrix::Exception("Cannot open database " + path + ": encrypted databases are not supported");
    closeDB();

    auto connection = std::make_unique<Sql::SqlConnection>();
    try {
        connection->open(path);
    } catch (const Sql::SqlException& e) {
        throw Ombrix::Exception("Cannot open database " + path + ": " + e.what());
    }
    db_ = std::move(connection);
    path_ = path;

    std::string failure;
    try {
        if (!initDB())
            failure = "table set-up failed";
    } catch (const std::exception& e) {
        failure = std::string("table set-up failed: ") + e.what();
    } catch (...) {
        failure = "table set-up failed with an unknown error";
    }
    if (!failure.empty()) {
        closeDB();
        throw Ombrix::Exception("Cannot open database " + path + ": " + failure);
    }
}

void SqliteDB::closeDB()
{
    Poco::Mutex::ScopedLock lock(mutex_);
    if (db_) {
        db_->close();
        db_.reset();
    }
    path_.clear();
}

bool SqliteDB::isOpen() const
{
    Poco::Mutex::ScopedLock lock(mutex_);
    return db_ && db_->isOpen();
}

void SqliteDB::setBusyTimeout(int milliseconds)
{
    Poco::Mutex::ScopedLock lock(mutex_);
    if (db_ && db_->isOpen())
        sqlite3_busy_timeout(db_->handle(), milliseconds);
}

Sql::SqlConnection& SqliteDB::db()
{
    if (!db_)
        throw Sql::SqlException("database is not open", SQLITE_MISUSE);
    return *db_;
}

} // namespace Ombrix::Misc
