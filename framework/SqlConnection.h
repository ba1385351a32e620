#pragma once

#include "SqlStatement.h"

#include <Poco/Types.h>

#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;

namespace Ombrix::Sql {

// One SQLite connection. Every failure throws SqlException with SQLite's message.
class SqlConnection {
public:
    SqlConnection() = default;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    ~SqlConnection();

    // Who may use the connection: threads one after another (each call then takes the
    // connection's lock), or only one thread at a time, which the owner makes sure of (no lock).
    enum class Threads { Many, One };
    static constexpr int kBusyTimeoutMs = 5000;
    void open(const std::string& path, int busyTimeoutMs = kBusyTimeoutMs, Threads threads = Threads::Many);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Statements without values (schema work). Never build this text from data.
    void executeScript(const std::string& sql);

    SqlStatement prepare(const std::string& sql);

    // A statement of fixed text that runs often, prepared once per open connection and kept for
    // the next call; rewound, its values cleared, when the lease ends. A text that is leased
    // already (a nested call) gets a statement of its own. Never build this text from data.
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        SqlStatement& operator*() { return *statement_; }
        SqlStatement* operator->() { return statement_; }

    private:
        friend class SqlConnection;
        Lease(SqlStatement* kept, bool* busy) : statement_(kept), busy_(busy) {}
        explicit Lease(SqlStatement own);
        std::unique_ptr<SqlStatement> own_;
        SqlStatement* statement_ = nullptr;
        bool* busy_ = nullptr;
    };
    Lease keep(const std::string& sql);

    // execute and scalarInt64 through a kept statement.
    template <typename... Args>
    int executeKept(const std::string& sql, Args&&... args)
    {
        Lease stmt = keep(sql);
        stmt->bindAll(std::forward<Args>(args)...);
        return stmt->execute();
    }
    template <typename... Args>
    Poco::Int64 scalarInt64Kept(const std::string& sql, Args&&... args)
    {
        Lease stmt = keep(sql);
        stmt->bindAll(std::forward<Args>(args)...);
        return stmt->next() && !stmt->isNull(0) ? stmt->getInt64(0) : 0;
    }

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
    struct Kept {
        SqlStatement statement;
        bool busy = false;
    };

    sqlite3* db_ = nullptr;
    // Node-based: a lease's pointer stays valid while others are added.
    std::unordered_map<std::string, Kept> kept_;
};

} // namespace Ombrix::Sql
