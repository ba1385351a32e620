#pragma once

#include <cstddef>
#include <cstdint>

namespace Ombrix {

// Caps on what one server reply may cost. The defaults lie far above any real reply (a listing of
// a folder with a hundred thousand entries stays well below each of them); a reply that passes
// one is refused with a clear error instead of taking the process's memory.
struct OmbrixReplyLimits {
    static constexpr std::size_t FIELD_TEXT = 1 << 20;              // the text of one field
    static constexpr std::size_t RECORDS = 500000;                  // records and meta records of one reply
    static constexpr std::size_t RECORD_MEMORY = 256u << 20;        // what the kept records hold, roughly
    static constexpr std::int64_t REPLY_BYTES = 256ll << 20;        // a reply body, after gzip inflation
    static constexpr std::int64_t DISCARD_BYTES = 64 << 10;         // read from a body that is thrown away
    static constexpr std::int64_t TEXT_BYTES = 64 << 10;            // a reply kept as text (upload, recheck)
    static constexpr std::uint64_t MIN_TRANSFER_RATE = 1024;        // bytes a second a transfer body must keep

    std::size_t fieldText = FIELD_TEXT;
    std::size_t records = RECORDS;
    std::size_t recordMemory = RECORD_MEMORY;
    std::int64_t replyBytes = REPLY_BYTES;
};

} // namespace Ombrix
