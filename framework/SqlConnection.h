#pragma once

#include "SqlStatement.h"

#include <Poco/Types.h>

#include <string>

struct sqlite3;

namespace Ombrix::Sql {

// One SQLite connection. Every failure throws SqlException with SQLite's message.
class SqlConnection {
public:
    SqlConnection() = default;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    ~SqlConnection();

    void open(const std::string& path, int busyTimeoutMs = 5000);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Statements without values (schema work). Never build this text from data.
    void executeScript(const std::string& sql);

    SqlStatement prepare(const std::string& sql);

    template <typename... Args>
    int execute(const std::string& sql, Args&&... args)
    {
        SqlStatement stmt = prepare(sql);
        stmt.bindAll(std::forward<Args>(args)...);
        return stmt.execute();
    }

    template <typename... Args>
    SqlStatement query(const std::string& sql, Args&&... args)
    {
        SqlStatement stmt = prepare(sql);
        stmt.bindAll(std::forward<Args>(args)...);
        return stmt;
    }

    // First column of the first row; the fallback when there is no row or it is NULL.
    template <typename... Args>
    Poco::Int64 scalarInt64(const std::string& sql, Args&&... args)
    {
        SqlStatement stmt = query(sql, std::forward<Args>(args)...);
        return stmt.next() && !stmt.isNull(0) ? stmt.getInt64(0) : 0;
    }

    Poco::Int64 lastRowId() const;
    int changes() const;
    bool tableExists(const std::string& table);
    bool columnExists(const std::string& table, const std::string& column);
    bool inTransaction() const;

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

} // namespace Ombrix::Sql
