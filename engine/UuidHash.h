#pragma once

#include <Poco/UUID.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Ombrix::Sync {

// A hash of an item's id, for tables looked up once per item of a large round: an ordered map
// compares ids a dozen times per look-up.
struct UuidHash {
    std::size_t operator()(const Poco::UUID& id) const noexcept
    {
        char bytes[16];
        id.copyTo(bytes);
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::memcpy(&high, bytes, sizeof high);
        std::memcpy(&low, bytes + 8, sizeof low);
        return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
    }
};

} // namespace Ombrix::Sync
