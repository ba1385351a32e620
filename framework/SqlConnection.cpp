#include "SqlConnection.h"

#include "SqlException.h"

#include <sqlite3.h>

#include <mutex>

namespace Ombrix::Sql {

namespace {
[[noreturn]] void throwNotOpen()
{
    throw SqlException("database is not open", SQLITE_MISUSE);
}

// SQLite counts the memory it takes under one lock for the whole process unless told not to
// (before it starts): connections reading on several threads would wait on each other at every
// allocation, for figures nothing here reads.
void configureOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
} // namespace

SqlConnection::~SqlConnection()
{
    close();
}

void SqlConnection::open(const std::string& path, int busyTimeoutMs, Threads threads)
{
    close();
    configureOnce();
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                      (threads == Threads::One ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw SqlException(message + ": " + path, rc);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // SQLite reads the file lazily; touch the schema now so that a file that is no database (or
    // cannot be read) fails here with its reason rather than at some later statement.
    char* error = nullptr;
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        sqlite3_close_v2(db);
        throw SqlException(message + ": " + path, rc);
    }
    db_ = db;
}

void SqlConnection::close()
{
    kept_.clear();
    if (db_) {
        // close_v2 defers the release while statements are still alive; their owners finalise
        // them later, so an outstanding statement never blocks closing.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqlConnection::executeScript(const std::string& sql)
{
    if (!db_)
        throwNotOpen();
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw SqlException(message, rc);
    }
}

SqlStatement SqlConnection::prepare(const std::string& sql)
{
    if (!db_)
        throwNotOpen();
    return SqlStatement(db_, sql);
}

SqlConnection::Lease::Lease(SqlStatement own)
    : own_(std::make_unique<SqlStatement>(std::move(own))), statement_(own_.get())
{
}

SqlConnection::Lease::~Lease()
{
    statement_->reset();
    if (busy_)
        *busy_ = false;
}

SqlConnection::Lease SqlConnection::keep(const std::string& sql)
{
    if (!db_)
        throwNotOpen();
    auto found = kept_.find(sql);
    if (found == kept_.end())
        found = kept_.emplace(sql, Kept{SqlStatement(db_, sql)}).first;
    if (found->second.busy)
        return Lease(SqlStatement(db_, sql));
    found->second.busy = true;
    return Lease(&found->second.statement, &found->second.busy);
}

Poco::Int64 SqlConnection::lastRowId() const
{
    if (!db_)
        throwNotOpen();
    return static_cast<Poco::Int64>(sqlite3_last_insert_rowid(db_));
}

int SqlConnection::changes() const
{
    if (!db_)
        throwNotOpen();
    return sqlite3_changes(db_);
}

bool SqlConnection::tableExists(const std::string& table)
{
    Lease stmt = keep("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE");
    stmt->bind(1, table);
    return stmt->next();
}

bool SqlConnection::columnExists(const std::string& table, const std::string& column)
{
    SqlStatement stmt =
        query("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE", table, column);
    return stmt.next();
}

bool SqlConnection::inTransaction() const
{
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

} // namespace Ombrix::Sql
