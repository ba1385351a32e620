#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace Ombrix {

class OmbrixCallGuard;

// Reads a reply body from another stream and ends it early (as if the body ended there) when
// more than `limit` bytes arrive, when the call guard trips or when `stop` says so. The reader of
// the stream then sees a short document; its owner asks capExceeded() and the guard why.
class OmbrixBoundedReader : public std::streambuf {
public:
    OmbrixBoundedReader(std::istream& source, std::int64_t limit, OmbrixCallGuard* guard,
                        std::function<bool()> stop = std::function<bool()>());

    bool capExceeded() const { return m_capExceeded; }
    std::int64_t bytesRead() const { return m_total; }

    // Reads at most `limit` bytes of `source` into a text; `capExceeded` tells whether more was there.
    static std::string readText(std::istream& source, std::int64_t limit, OmbrixCallGuard* guard, bool& capExceeded);

protected:
    int_type underflow() override;

private:
    std::istream& m_source;
    std::int64_t m_limit;
    OmbrixCallGuard* m_guard;
    std::function<bool()> m_stop;
    std::vector<char> m_buffer;
    std::int64_t m_total = 0;
    bool m_capExceeded = false;
    bool m_ended = false;
};

} // namespace Ombrix
