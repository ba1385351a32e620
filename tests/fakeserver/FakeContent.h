#pragma once

#include "FakeBlobFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// The bytes of one file version on the fake server. Immutable and shared, so versions, copies and
// replies cost no copy of the bytes. Small contents live in memory, large ones in a file of the
// server's data folder (see FakeContentBuilder); a chunked upload's content is its chunks one
// after the other, joined without copying them.
class FakeContent {
public:
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    FakeContent();
    FakeContent(std::string bytes); // NOLINT: implicit, so tests write putFile(path, "text")
    FakeContent(const char* bytes);  // NOLINT
    FakeContent(std::shared_ptr<const FakeBlobFile> file, std::int64_t size);
    // The contents one after the other.
    static FakeContent join(const std::vector<FakeContent>& parts);

    std::int64_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // True when no byte of it is kept in a file.
    bool inMemory() const;

    // All bytes at once: for tests and small files.
    std::string str() const;
    // Hands the bytes of [offset, offset + length) to `sink` in pieces. False when the range is not
    // inside the content, a backing file cannot be read or the sink returned false.
    bool read(std::int64_t offset, std::int64_t length, const Sink& sink) const;

    friend bool operator==(const FakeContent& content, const std::string& bytes);
    friend bool operator!=(const FakeContent& content, const std::string& bytes) { return !(content == bytes); }
    friend std::ostream& operator<<(std::ostream& out, const FakeContent& content);

private:
    struct Piece {
        std::shared_ptr<const std::string> memory;
        std::shared_ptr<const FakeBlobFile> file;
        std::int64_t size = 0;
    };
    static bool readPiece(const Piece& piece, std::int64_t offset, std::int64_t length, const Sink& sink);

    std::vector<Piece> m_pieces;
    std::int64_t m_size = 0;
};
