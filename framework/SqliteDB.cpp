#include "SqliteDB.h"

#include "Exception.h"
#include "SqlException.h"

#include <Poco/Logger.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Misc {

namespace {

// A database may hold a stored login: only its owner may read it. The file is made (empty, which
// SQLite takes as a new database) with owner-only permissions before SQLite opens it, and SQLite
// gives its journal and write-ahead files the permissions of the database file. An existing file
// that others could read is narrowed to its owner.
void restrictToOwner(const std::string& path)
{
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0)
        return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return; // SQLite reports why it cannot open the file
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        if (::fchmod(fd, st.st_mode & ~(S_IRWXG | S_IRWXO) & 07777) == 0)
            Poco::Logger::get("root").warning("Database " + path + " was readable by others; now by its owner only");
    }
    ::close(fd);
}

} // namespace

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

    restrictToOwner(path);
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
