#pragma once

#include "OmbrixReplyBody.h"

#include <cstdint>
#include <vector>

namespace Ombrix {

// A body of announced length, read in pieces of the size the HTTP library's own stream uses.
// Made once for a session and started again for each reply.
class OmbrixFixedBody : public OmbrixReplyBody {
public:
    explicit OmbrixFixedBody(Source& source) : m_source(source) {}

    void start(std::int64_t length);

    std::streamsize takeSome(char* data, std::streamsize size) override;
    bool complete() const override { return m_count == m_length && gptr() == egptr(); }

protected:
    int_type underflow() override;

private:
    static constexpr std::size_t BUFFER = 4096;
    // Bytes kept before new ones for a put-back, as the library's streams do.
    static constexpr std::size_t PUT_BACK = 4;

    Source& m_source;
    std::vector<char> m_buffer;
    std::int64_t m_length = 0;
    std::int64_t m_count = 0;
};

} // namespace Ombrix
