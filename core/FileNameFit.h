#pragma once

#include <cstddef>
#include <string>

namespace Ombrix::Sync {

// The longest name most Linux file systems take, in bytes.
constexpr std::size_t kFileNameMax = 255;

// prefix + stem + suffix, with `stem` cut short at a UTF-8 character boundary so the whole name
// fits in `limit` bytes. Every name the client makes from a user's or the server's name (conflict
// copies, temporary files) goes through here: the marker and extension it adds are what make the
// name recognisable and unique, so they are kept whole and the stem gives way. Returns an empty
// string when prefix and suffix alone do not fit (or would leave no stem at all when `stem` had
// some), so a caller never gets a name that the file system will refuse or one that lost its
// stem.
std::string fitFileName(const std::string& prefix, const std::string& stem, const std::string& suffix,
                        std::size_t limit = kFileNameMax);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a UTF-8 character
// boundary (a cut never leaves half a character behind).
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

} // namespace Ombrix::Sync
