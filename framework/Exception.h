#pragma once

#include <stdexcept>
#include <string>

namespace Ombrix {

// The framework's own error: carries a message and nothing else.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message);
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

} // namespace Ombrix
