#pragma once

#include <Poco/Types.h>

#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace Ombrix::Sql {

// A prepared statement and, once stepped, the cursor over its rows. Values are only ever bound,
// never spliced into the statement text. Columns are read by name or index; a NULL reads as 0
// or as empty text. Reading a column while the cursor stands on no row throws SqlException.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, const std::string& sql);
    SqlStatement(SqlStatement&&) noexcept;
    SqlStatement& operator=(SqlStatement&&) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    ~SqlStatement();

    // Parameters are numbered from 1, as in SQLite.
    SqlStatement& bind(int index, const std::string& value);
    SqlStatement& bind(int index, const char* value);
    SqlStatement& bind(int index, int value);
    SqlStatement& bind(int index, Poco::Int64 value);
    SqlStatement& bind(int index, bool value) { return bind(index, value ? 1 : 0); }
    // The other integer widths, so that any integer binds without a cast; an unsigned value
    // beyond the signed 64-bit range throws SqlException rather than wrapping.
    SqlStatement& bind(int index, long long value);
    SqlStatement& bind(int index, unsigned int value);
    SqlStatement& bind(int index, unsigned long value);
    SqlStatement& bind(int index, unsigned long long value);
    SqlStatement& bind(int index, double value);
    SqlStatement& bindNull(int index);

    template <typename... Args>
    SqlStatement& bindAll(Args&&... args)
    {
        int index = 1;
        (bind(index++, std::forward<Args>(args)), ...);
        return *this;
    }

    // Runs to completion; returns the number of rows changed.
    int execute();
    // Steps to the next row; false when there is none (and stays false until reset()).
    bool next();
    // Rewinds for another run with new bindings.
    void reset();

    int columnCount() const;
    int columnIndex(const std::string& name) const;   // throws SqlException when unknown
    std::string columnName(int column) const;
    bool isNull(int column) const;
    // The value in the column is stored as a whole number.
    bool isInteger(int column) const;
    bool isNull(const std::string& column) const { return isNull(columnIndex(column)); }
    std::string getString(int column) const;
    std::string getString(const std::string& column) const { return getString(columnIndex(column)); }
    int getInt(int column) const;
    int getInt(const std::string& column) const { return getInt(columnIndex(column)); }
    Poco::Int64 getInt64(int column) const;
    Poco::Int64 getInt64(const std::string& column) const { return getInt64(columnIndex(column)); }
    bool getBool(int column) const { return getInt(column) != 0; }
    bool getBool(const std::string& column) const { return getInt(column) != 0; }
    double getDouble(int column) const;
    double getDouble(const std::string& column) const { return getDouble(columnIndex(column)); }

private:
    void check(int rc) const;
    [[noreturn]] void fail(int rc) const;
    void requireRow(int column) const;
    SqlStatement& bindUnsigned(int index, unsigned long long value);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::unordered_map<std::string, int> columns_;
    bool onRow_ = false;   // the cursor stands on a row that the getters may read
    bool done_ = false;    // stepped past the last row; next() answers false until reset()
};

} // namespace Ombrix::Sql
