/*
 * Wraps a byte vector sized at construction, exposed as a writable pointer or copied out as a
 * string.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Ombrix::Data {

// A record's serialised bytes.
class RawData {
public:
    RawData() = default;
    explicit RawData(std::size_t size);

    std::size_t size() const { return bytes_.size(); }
    char* data() { return bytes_.data(); }
    const char* data() const { return bytes_.data(); }
    // Copies every byte, embedded zeros included, so the text need not be printable.
    std::string toString() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    std::vector<char> bytes_;
};

using RawDataPtr = std::shared_ptr<RawData>;

} // namespace Ombrix::Data
