/*
 * Wraps one SQLite prepared statement and throws each failure as SqlException with SQLite's
 * message and result code. The constructor prepares the statement and the bind overloads fill its
 * parameters. Then either execute() runs it to the end, or next() moves a cursor whose current row
 * the getters read. reset() rewinds the statement and clears its bindings for another run. onRow_
 * and done_ carry the cursor state between calls: the getters require onRow_, and done_ keeps
 * next() returning false once the rows have run out or a step has failed.
 */
#include "SqlStatement.h"

#include "SqlException.h"

#include <Poco/String.h>

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <utility>

namespace Ombrix::Sql {

SqlStatement::SqlStatement(sqlite3* db, const std::string& sql) : db_(db)
{
    if (!db_)
        throw SqlException("database is not open", SQLITE_MISUSE);
    const char* tail = nullptr;
    // The length counts the NUL from c_str(), which SQLite accepts as the end of the text. If the
    // text holds only whitespace or comments, SQLite returns SQLITE_OK with no statement, and
    // stmt_ stays null. execute() then returns 0, next() returns false, and every bind throws.
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_, &tail);
    if (rc != SQLITE_OK) {
        // The message is copied first, because a later call on the connection can replace it.
        std::string message = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw SqlException(message, rc);
    }
    // One statement per prepare: text after the first would silently never run.
    for (const char* p = tail; p && *p; ++p) {
        // Only blanks and semicolons may follow, so a trailing SQL comment after the statement is
        // refused as well.
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw SqlException("more than one statement in: " + sql, SQLITE_MISUSE);
        }
    }
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      columns_(std::move(other.columns_)),
      onRow_(std::exchange(other.onRow_, false)),
      done_(std::exchange(other.done_, false))
{
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far is finalized before this object takes over the other's.
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        columns_ = std::move(other.columns_);
        onRow_ = std::exchange(other.onRow_, false);
        done_ = std::exchange(other.done_, false);
    }
    return *this;
}

SqlStatement::~SqlStatement()
{
    sqlite3_finalize(stmt_);
}

void SqlStatement::fail(int rc) const
{
    // With no connection there is no per-connection message, so the generic text for the code is
    // used.
    throw SqlException(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc), rc);
}

void SqlStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        fail(rc);
}

SqlStatement& SqlStatement::bind(int index, const std::string& value)
{
    // SQLite takes the length as an int, so a longer string is refused here instead of being cut
    // by the cast.
    if (value.size() > static_cast<std::size_t>(INT_MAX))
        throw SqlException("text value too large to bind", SQLITE_TOOBIG);
    // A bad index is left to SQLite, and its SQLITE_RANGE reaches the caller through check(). With
    // SQLITE_TRANSIENT below, SQLite copies the bytes, so the string may be destroyed as soon as
    // this returns.
    if (!stmt_)
        throw SqlException("bind on an empty statement", SQLITE_RANGE);
    // Exact byte length: embedded quotes, '%' and multi-byte characters are stored as given.
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

SqlStatement& SqlStatement::bind(int index, const char* value)
{
    // A null pointer binds SQL NULL, not empty text.
    if (!value)
        return bindNull(index);
    return bind(index, std::string(value));
}

SqlStatement& SqlStatement::bind(int index, int value)
{
    if (!stmt_)
        throw SqlException("bind on an empty statement", SQLITE_RANGE);
    check(sqlite3_bind_int(stmt_, index, value));
    return *this;
}

SqlStatement& SqlStatement::bind(int index, Poco::Int64 value)
{
    if (!stmt_)
        throw SqlException("bind on an empty statement", SQLITE_RANGE);
    check(sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)));
    return *this;
}

SqlStatement& SqlStatement::bind(int index, long long value)
{
    return bind(index, static_cast<Poco::Int64>(value));
}

SqlStatement& SqlStatement::bindUnsigned(int index, unsigned long long value)
{
    // Example: 9223372036854775807 binds as it is, while 9223372036854775808 throws instead of
    // turning negative.
    if (value > static_cast<unsigned long long>(LLONG_MAX))
        throw SqlException("unsigned value beyond the 64-bit integer range", SQLITE_RANGE);
    return bind(index, static_cast<Poco::Int64>(value));
}

SqlStatement& SqlStatement::bind(int index, unsigned int value)
{
    return bindUnsigned(index, value);
}

SqlStatement& SqlStatement::bind(int index, unsigned long value)
{
    return bindUnsigned(index, value);
}

SqlStatement& SqlStatement::bind(int index, unsigned long long value)
{
    return bindUnsigned(index, value);
}

SqlStatement& SqlStatement::bind(int index, double value)
{
    if (!stmt_)
        throw SqlException("bind on an empty statement", SQLITE_RANGE);
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

SqlStatement& SqlStatement::bindNull(int index)
{
    if (!stmt_)
        throw SqlException("bind on an empty statement", SQLITE_RANGE);
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

int SqlStatement::execute()
{
    if (!stmt_)
        return 0;
    // Rows that the run produces are stepped over and dropped; the cursor stands on none of them.
    onRow_ = false;
    for (;;) {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            continue;
        if (rc == SQLITE_DONE)
            break;
        const std::string message = sqlite3_errmsg(db_);
        // The statement is rewound before the throw, so it can run again with its bindings kept.
        sqlite3_reset(stmt_);
        throw SqlException(message, rc);
    }
    const int changed = sqlite3_changes(db_);
    // Rewound at once so that the statement holds no lock while it waits for its next run.
    sqlite3_reset(stmt_);
    // The rewind keeps the bindings, so a second execute() repeats the same values. done_ is
    // cleared so next() can step a fresh run.
    done_ = false;
    return changed;
}

bool SqlStatement::next()
{
    // Once the rows have run out or a step has failed, this returns false without stepping until
    // reset() or execute() clears done_.
    if (!stmt_ || done_) {
        onRow_ = false;
        return false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        onRow_ = true;
        return true;
    }
    onRow_ = false;
    if (rc == SQLITE_DONE) {
        done_ = true;
        return false;
    }
    // done_ is set along with the rewind, so later next() calls return false instead of stepping
    // again.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    done_ = true;
    throw SqlException(message, rc);
}

void SqlStatement::reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_);
        // Unlike execute(), this clears the bindings, so any parameter not bound again reads as
        // NULL.
        sqlite3_clear_bindings(stmt_);
    }
    onRow_ = false;
    done_ = false;
}

int SqlStatement::columnCount() const
{
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

std::string SqlStatement::columnName(int column) const
{
    // No current row is needed here, because column names are known as soon as the statement is
    // prepared.
    if (column < 0 || column >= columnCount())
        throw SqlException("column index " + std::to_string(column) + " out of range", SQLITE_RANGE);
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

int SqlStatement::columnIndex(const std::string& name) const
{
    // The map is built on the first lookup, which is why columns_ is mutable in this const method.
    // An empty statement leaves the map empty, so every name is then unknown.
    if (columns_.empty()) {
        const int count = columnCount();
        for (int i = 0; i < count; ++i) {
            const char* n = sqlite3_column_name(stmt_, i);
            if (n)
                columns_.emplace(n, i);   // the first of two equal names wins, as in SQL
        }
    }
    auto it = columns_.find(name);
    if (it != columns_.end())
        return it->second;
    // SQL names are case-insensitive; so is the lookup when the exact spelling is not there.
    for (const auto& entry : columns_) {
        if (Poco::icompare(entry.first, name) == 0)
            return entry.second;
    }
    throw SqlException("no such column: " + name, SQLITE_RANGE);
}

void SqlStatement::requireRow(int column) const
{
    // Only next() returning true sets onRow_; execute(), reset() and a false next() all clear it.
    if (!onRow_)
        throw SqlException("no current row to read", SQLITE_MISUSE);
    if (column < 0 || column >= columnCount())
        throw SqlException("column index " + std::to_string(column) + " out of range", SQLITE_RANGE);
}

bool SqlStatement::isNull(int column) const
{
    requireRow(column);
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

bool SqlStatement::isInteger(int column) const
{
    requireRow(column);
    return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
}

std::string SqlStatement::getString(int column) const
{
    requireRow(column);
    // A NULL column gives a null pointer and so empty text. The byte count is read after the text,
    // which gives the length of the converted value, and embedded NUL bytes are kept.
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text)
        return std::string();
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

int SqlStatement::getInt(int column) const
{
    requireRow(column);
    // A NULL column reads as 0.
    return sqlite3_column_int(stmt_, column);
}

Poco::Int64 SqlStatement::getInt64(int column) const
{
    requireRow(column);
    return static_cast<Poco::Int64>(sqlite3_column_int64(stmt_, column));
}

double SqlStatement::getDouble(int column) const
{
    requireRow(column);
    return sqlite3_column_double(stmt_, column);
}

} // namespace Ombrix::Sql
