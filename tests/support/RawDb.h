/*
 * Wraps one plain SQLite connection and throws std::runtime_error when opening, executing or
 * preparing fails, with the SQL appended to the message. exec runs statements that return nothing;
 * rows reads a query's whole result as strings, and text and count narrow that to its first cell.
 */
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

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
        // sqlite3_exec runs every semicolon-separated statement in the string; its error text is
        // allocated by SQLite and freed here, with "?" when none was given.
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
        // Any step result other than a row ends the loop, completion and error alike, and the rows
        // read so far are returned.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                // Taking the byte count after the text keeps the whole value, including any
                // embedded NUL bytes.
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
        // A query with no rows or no columns gives an empty string.
        return r.empty() || r[0].empty() ? std::string() : r[0][0];
    }
    // std::stoll throws on an empty string or "<null>", so a query returning no row or a NULL
    // makes this throw.
    long long count(const std::string& sql) { return std::stoll(text(sql)); }

    // Exposes the connection for calls the class does not wrap.
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

} // namespace TestSupport
