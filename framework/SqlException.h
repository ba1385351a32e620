#pragma once

#include <stdexcept>
#include <string>

namespace Ombrix::Sql {

// Any SQLite failure: SQLite's own message and result code.
class SqlException : public std::runtime_error {
public:
    SqlException(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    std::string message() const { return what(); }

private:
    int code_;
};

} // namespace Ombrix::Sql
