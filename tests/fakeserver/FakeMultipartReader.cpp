#include "FakeMultipartReader.h"

#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/String.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace {
// The connector's piece size: one socket read and one write into the data folder each.
constexpr std::size_t READ_PIECE = 128 * 1024;
constexpr std::size_t MAX_HEADER_BLOCK = 16 * 1024;
constexpr std::size_t PART_MEMORY_LIMIT = 1 << 20;

// The parameters of a Content-Disposition value. A quoted value ends at the next '"' and is kept
// exactly as sent: no escape of any kind is undone, so a name arrives as the client wrote it.
std::map<std::string, std::string> dispositionParameters(const std::string& value)
{
    std::map<std::string, std::string> params;
    std::size_t at = value.find(';');
    while (at != std::string::npos && at < value.size()) {
        ++at;
        const std::size_t equals = value.find('=', at);
        if (equals == std::string::npos)
            break;
        const std::string name = Poco::toLower(Poco::trim(value.substr(at, equals - at)));
        std::size_t start = value.find_first_not_of(" \t", equals + 1);
        if (start == std::string::npos) {
            params[name] = std::string();
            break;
        }
        if (value[start] == '"') {
            const std::size_t close = value.find('"', start + 1);
            const std::size_t end = close == std::string::npos ? value.size() : close;
            params[name] = value.substr(start + 1, end - start - 1);
            at = close == std::string::npos ? std::string::npos : value.find(';', close);
        } else {
            const std::size_t end = value.find(';', start);
            params[name] = Poco::trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
            at = end;
        }
    }
    return params;
}

} // namespace

FakeMultipartReader::FakeMultipartReader(std::string boundary, std::string spillFolder, std::size_t captureLimit)
    : m_delimiter("\r\n--" + boundary), m_folder(std::move(spillFolder)), m_captureLimit(captureLimit),
      m_partMemoryLimit(PART_MEMORY_LIMIT)
{
    // The first delimiter may open the body without a line break before it.
    m_pending = "\r\n";
}

std::string FakeMultipartReader::boundaryOf(const std::string& contentType)
{
    std::string type;
    Poco::Net::NameValueCollection params;
    Poco::Net::MessageHeader::splitParameters(contentType, type, params);
    if (Poco::icompare(Poco::trim(type), "multipart/form-data") != 0)
        return std::string();
    return params.get("boundary", "");
}

bool FakeMultipartReader::read(std::istream& in)
{
    std::vector<char> buffer(READ_PIECE);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        feed(buffer.data(), static_cast<std::size_t>(got));
    }
    return finish();
}

bool FakeMultipartReader::read(std::istream& in, Poco::Net::StreamSocket& socket, std::int64_t length)
{
    std::vector<char> buffer(READ_PIECE);
    std::int64_t done = 0;
    // A body too large for memory goes to the data folder from its first byte: gathered in memory
    // first, every chunk of a chunked upload would copy its first megabyte over and over.
    if (length > static_cast<std::int64_t>(PART_MEMORY_LIMIT))
        m_partMemoryLimit = 0;
    // The stream's first refill passes on what the session read along with the request head (or
    // one read from the socket); after that, the rest of the body is on the socket alone.
    if (length > 0 && in.peek() != std::char_traits<char>::eof()) {
        const std::streamsize held = std::min<std::streamsize>(in.rdbuf()->in_avail(), length);
        if (held > 0) {
            in.read(buffer.data(), held);
            done = in.gcount();
            feed(buffer.data(), static_cast<std::size_t>(done));
        }
        while (done < length) {
            const int got = socket.receiveBytes(buffer.data(), static_cast<int>(std::min<std::int64_t>(
                                                                   length - done, static_cast<std::int64_t>(READ_PIECE))));
            if (got <= 0)
                break;
            done += got;
            feed(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return finish();
}

bool FakeMultipartReader::finish()
{
    process(true);
    if (m_error.empty() && m_state != State::Epilogue)
        fail("the body ends before its closing delimiter");
    return m_error.empty();
}

void FakeMultipartReader::feed(const char* data, std::size_t size)
{
    m_bodySize += static_cast<std::int64_t>(size);
    if (m_captured.size() < m_captureLimit)
        m_captured.append(data, std::min(size, m_captureLimit - m_captured.size()));
    if (!m_error.empty() || m_state == State::Epilogue)
        return;
    // Inside a part's content (nearly all of a large body) the data is searched where it lies
    // instead of being copied behind the bytes kept from the piece before.
    const std::size_t overlap = m_delimiter.size() - 1;
    if (m_state == State::Content && m_pending.size() <= overlap && size > overlap) {
        const std::string_view piece(data, size);
        std::string seam = m_pending;
        seam.append(data, overlap);
        if (seam.find(m_delimiter) == std::string::npos && piece.find(m_delimiter) == std::string_view::npos) {
            if ((!m_pending.empty() && !m_builder->append(m_pending.data(), m_pending.size())) ||
                !m_builder->append(data, size - overlap)) {
                fail("the data folder cannot take the part");
                return;
            }
            m_pending.assign(data + size - overlap, overlap);
            return;
        }
    }
    m_pending.append(data, size);
    process(false);
}

void FakeMultipartReader::process(bool atEnd)
{
    std::size_t at = 0;
    while (m_error.empty()) {
        if (m_state == State::Preamble || m_state == State::Content) {
            const std::size_t found = m_pending.find(m_delimiter, at);
            if (found == std::string::npos) {
                // Keep what could still be the start of a delimiter.
                const std::size_t keep = std::min(m_pending.size() - at, m_delimiter.size() - 1);
                const std::size_t usable = m_pending.size() - at - keep;
                if (m_state == State::Content && usable > 0 && !m_builder->append(m_pending.data() + at, usable))
                    fail("the data folder cannot take the part");
                at += usable;
                break;
            }
            if (m_state == State::Content) {
                if (found > at && !m_builder->append(m_pending.data() + at, found - at))
                    fail("the data folder cannot take the part");
                finishPart();
            }
            at = found + m_delimiter.size();
            m_state = State::AfterDelimiter;
        } else if (m_state == State::AfterDelimiter) {
            if (m_pending.size() - at < 2)
                break;
            if (m_pending.compare(at, 2, "--") == 0) {
                m_state = State::Epilogue;
                at = m_pending.size();
                break;
            }
            // Transport padding may follow the delimiter before its line break.
            const std::size_t lineEnd = m_pending.find("\r\n", at);
            if (lineEnd == std::string::npos) {
                if (m_pending.size() - at > 256)
                    fail("garbage after a delimiter");
                break;
            }
            if (m_pending.find_first_not_of(" \t", at) != lineEnd) {
                fail("garbage after a delimiter");
                break;
            }
            at = lineEnd + 2;
            m_state = State::Headers;
        } else if (m_state == State::Headers) {
            const std::size_t blockEnd = m_pending.find("\r\n\r\n", at);
            const std::size_t emptyBlock = m_pending.compare(at, 2, "\r\n") == 0 ? at : std::string::npos;
            if (emptyBlock != std::string::npos) {
                at += 2;
                if (!parseHeaders(std::string()))
                    break;
            } else if (blockEnd != std::string::npos) {
                if (!parseHeaders(m_pending.substr(at, blockEnd - at)))
                    break;
                at = blockEnd + 4;
            } else {
                if (m_pending.size() - at > MAX_HEADER_BLOCK)
                    fail("part headers too long");
                break;
            }
            m_state = State::Content;
        } else {
            at = m_pending.size();
            break;
        }
    }
    m_pending.erase(0, at);
    if (atEnd && m_state == State::Epilogue)
        m_pending.clear();
}

bool FakeMultipartReader::parseHeaders(const std::string& block)
{
    FakeFormPart part;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find("\r\n", start);
        if (end == std::string::npos)
            end = block.size();
        const std::string line = block.substr(start, end - start);
        start = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            fail("a part header line without a colon");
            return false;
        }
        part.headers.emplace_back(Poco::trim(line.substr(0, colon)), Poco::trim(line.substr(colon + 1)));
    }
    for (const auto& [name, value] : part.headers) {
        if (Poco::icompare(name, "Content-Disposition") == 0) {
            const auto params = dispositionParameters(value);
            const auto fileName = params.find("filename");
            part.name = params.count("name") ? params.at("name") : std::string();
            part.hasFileName = fileName != params.end();
            part.fileName = part.hasFileName ? fileName->second : std::string();
        } else if (Poco::icompare(name, "Content-Type") == 0) {
            part.contentType = value;
        }
    }
    m_parts.push_back(std::move(part));
    // Part contents beyond a small size go to the data folder at once: a chunk that stays in
    // memory would keep a whole chunked upload in memory.
    m_builder = std::make_unique<FakeContentBuilder>(m_folder, m_partMemoryLimit);
    return true;
}

void FakeMultipartReader::finishPart()
{
    FakeFormPart& part = m_parts.back();
    part.content = m_builder->finish();
    part.size = part.content.size();
    m_builder.reset();
}

void FakeMultipartReader::fail(const std::string& why)
{
    if (m_error.empty())
        m_error = why;
}
