#pragma once

#include "OmbrixReplyBody.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ombrix {

// A chunked body (RFC 9112, 7.1), decoded strictly: a chunk size is one to sixteen hex digits,
// optionally followed by extensions of the grammar's form; every chunk's data ends with its line
// end; the body ends with the zero-size chunk, trailer lines that are field lines, and the empty
// line. Anything else ("0x10", "+5", "5 ", a NUL, a trailer line without a colon) is refused rather than guessed at, and a connection that ends before
// the empty line leaves the body incomplete. Made once for a session and started for each reply.
class OmbrixChunkedBody : public OmbrixReplyBody {
public:
    explicit OmbrixChunkedBody(Source& source) : m_source(source) {}

    void start();

    std::streamsize takeSome(char* data, std::streamsize size) override;
    bool complete() const override { return m_state == State::Done && gptr() == egptr(); }

protected:
    int_type underflow() override;

private:
    enum class State { Size, Data, DataEnd, Done, Cut };
    static constexpr std::size_t BUFFER = 4096;
    static constexpr std::size_t MAX_LINE = 4096;
    static constexpr std::size_t MAX_TRAILER = 64 * 1024;

    // Reads up to the next chunk's data (or the body's end); false when the connection ended first.
    bool nextData();
    // One line without its line end; false when the connection ended first.
    bool readLine(std::string& line, std::size_t limit);
    static std::uint64_t chunkSize(const std::string& line);
    // Refuses a trailer line that is no field line (`first`: no field before it to fold into).
    static void checkTrailer(const std::string& line, bool first);

    Source& m_source;
    State m_state = State::Size;
    std::uint64_t m_left = 0;
    std::vector<char> m_buffer;
    std::string m_line;
};

} // namespace Ombrix
