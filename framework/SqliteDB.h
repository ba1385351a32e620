#pragma once

#include "SqlConnection.h"

#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace Ombrix::Misc {

// Base of the local databases: owns the connection (none until opened) and the recursive mutex
// that every operation of a derived database takes.
class SqliteDB {
public:
    SqliteDB() = default;
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;
    virtual ~SqliteDB();

    // Opens or creates the file and runs initDB. Throws Ombrix::Exception when the file cannot be
    // opened or initDB fails; the connection is closed again in that case. The key is accepted for
    // the interface's sake; encryption at rest is not supported and a non-empty key is refused.
    void openDB(const std::string& path, const std::string& key);
    void closeDB();
    bool isOpen() const;
    const std::string& path() const { return path_; }
    // How long a statement waits for another connection's lock before it fails.
    void setBusyTimeout(int milliseconds);

    // POCO's Mutex is recursive: an operation may call another under the same lock.
    Poco::Mutex& mutex() { return mutex_; }

protected:
    // Table set-up of the derived database; false or an exception makes openDB fail.
    virtual bool initDB() = 0;

    // The open connection; throws SqlException (never crashes) when the database is not open, so
    // an operation on a closed database fails the way any SQL error does.
    Sql::SqlConnection& db();
    bool hasDB() const { return db_ != nullptr; }

    mutable Poco::Mutex mutex_;

private:
    std::unique_ptr<Sql::SqlConnection> db_;
    std::string path_;
};

} // namespace Ombrix::Misc
