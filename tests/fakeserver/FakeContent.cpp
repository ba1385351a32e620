/*
 * Keeps content as an ordered list of shared pieces, each either an in-memory string or a blob
 * file of a known size, with the total size cached. Joining splices piece lists without touching
 * any bytes. Reading maps the requested range onto the pieces in order and streams it to a sink in
 * slices of at most READ_PIECE bytes. str, equality and printing are all built on read.
 */
#include "FakeContent.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace {
// Upper bound on each sink call and the size of the read buffer for file pieces, so read never
// holds a large content whole in memory.
constexpr std::size_t READ_PIECE = 1 << 20;
}

FakeContent::FakeContent() = default;

FakeContent::FakeContent(std::string bytes)
{
    // An empty string adds no piece, so no zero-sized piece is stored and the result matches a
    // default content.
    if (bytes.empty())
        return;
    m_size = static_cast<std::int64_t>(bytes.size());
    m_pieces.push_back(Piece{std::make_shared<const std::string>(std::move(bytes)), nullptr, m_size});
}

FakeContent::FakeContent(const char* bytes) : FakeContent(std::string(bytes)) {}

FakeContent::FakeContent(std::shared_ptr<const FakeBlobFile> file, std::int64_t size) : m_size(size)
{
    // A zero size leaves the piece list empty, as the string constructor does for empty bytes.
    if (size > 0)
        m_pieces.push_back(Piece{nullptr, std::move(file), size});
}

FakeContent FakeContent::join(const std::vector<FakeContent>& parts)
{
    FakeContent joined;
    for (const auto& part : parts) {
        // Only the shared handles are copied and order is kept: parts of 3 and 5 bytes give 8
        // bytes, the second part starting at offset 5.
        joined.m_pieces.insert(joined.m_pieces.end(), part.m_pieces.begin(), part.m_pieces.end());
        joined.m_size += part.m_size;
    }
    return joined;
}

bool FakeContent::inMemory() const
{
    // A content with no pieces counts as in memory.
    return std::all_of(m_pieces.begin(), m_pieces.end(), [](const Piece& p) { return p.memory != nullptr; });
}

std::string FakeContent::str() const
{
    std::string all;
    // The sink always returns true, so read stops early only when a file piece cannot be read; the
    // string then holds the bytes read up to that point.
    all.reserve(static_cast<std::size_t>(m_size));
    read(0, m_size, [&](const char* data, std::size_t size) {
        all.append(data, size);
        return true;
    });
    return all;
}

bool FakeContent::readPiece(const Piece& piece, std::int64_t offset, std::int64_t length, const Sink& sink)
{
    if (piece.memory) {
        std::int64_t done = 0;
        while (done < length) {
            // Memory pieces are also handed out in READ_PIECE slices, so a sink sees the same
            // slice sizes whatever backs the content.
            const auto size = static_cast<std::size_t>(std::min<std::int64_t>(length - done, READ_PIECE));
            if (!sink(piece.memory->data() + offset + done, size))
                return false;
            done += static_cast<std::int64_t>(size);
        }
        return true;
    }
    // Each call opens the file anew, so reads of the same blob for several replies share no stream
    // position.
    std::ifstream in(piece.file->path(), std::ios::binary);
    if (!in)
        return false;
    in.seekg(offset);
    std::vector<char> buffer(READ_PIECE);
    std::int64_t done = 0;
    while (done < length) {
        const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(length - done, READ_PIECE));
        in.read(buffer.data(), want);
        // A short read, a file holding fewer bytes than the piece claims, ends with false instead
        // of passing partial data on.
        if (in.gcount() != want || !sink(buffer.data(), static_cast<std::size_t>(want)))
            return false;
        done += want;
    }
    return true;
}

bool FakeContent::read(std::int64_t offset, std::int64_t length, const Sink& sink) const
{
    // Written as length > m_size - offset so offset + length cannot overflow; with size 10, offset
    // 8 and length 3 fail, offset 10 and length 0 pass and read nothing.
    if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
        return false;
    std::int64_t start = 0; // where the piece begins in the content
    for (const Piece& piece : m_pieces) {
        if (length == 0)
            break;
        const std::int64_t end = start + piece.size;
        // Pieces wholly before the offset are skipped; after a read the offset sits at the next
        // piece's start. Pieces of 4 and 6 bytes, offset 2, length 5: take 2 from the first at 2,
        // then 3 from the second at 0.
        if (offset < end) {
            const std::int64_t from = offset - start;
            const std::int64_t take = std::min(length, piece.size - from);
            if (!readPiece(piece, from, take, sink))
                return false;
            offset += take;
            length -= take;
        }
        start = end;
    }
    return true;
}

bool operator==(const FakeContent& content, const std::string& bytes)
{
    // Sizes are checked first, so the compare below never runs past the end of bytes.
    if (content.m_size != static_cast<std::int64_t>(bytes.size()))
        return false;
    std::size_t at = 0;
    return content.read(0, content.m_size, [&](const char* data, std::size_t size) {
        // A false on the first mismatch stops read early.
        const bool same = bytes.compare(at, size, data, size) == 0;
        at += size;
        return same;
    });
}

std::ostream& operator<<(std::ostream& out, const FakeContent& content)
{
    constexpr std::int64_t SHOWN = 200;
    // Larger contents print only their size, keeping failure messages short and leaving large
    // files unread.
    if (content.size() > SHOWN)
        return out << "<" << content.size() << " bytes>";
    return out << '"' << content.str() << '"';
}
