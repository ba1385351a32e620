/*
 * Small helpers for uploads and downloads: splitting a path, a bounded stream copy, the upload
 * date text, a logger looked up once, and seeks to large offsets. All three seek functions go
 * through steppedSeek and differ only in whether the lambda moves the put or the get position.
 */
#include "OmbrixTransferUtil.h"

#include "OmbrixUrlEncoder.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace Ombrix {

namespace {
// 2^31 - 1, the largest step that fits a signed 32-bit offset.
constexpr std::int64_t MAX_SEEK_STEP = 0x7FFFFFFF;

// Rewinds to the start, then moves forward from the current position in steps of at most
// MAX_SEEK_STEP. For example, 5368709120 takes steps of 2147483647, 2147483647 and 1073741826. Any
// failed step or caught exception returns false, and exceptions are logged with `name` in front. A
// negative offset skips the loop and returns false after the rewind.
template <typename Stream, typename Move>
bool steppedSeek(Stream& stream, std::int64_t offset, const std::string& name, Move move)
{
    try {
        // Clears earlier eof or fail bits, which would otherwise make the seek fail.
        stream.clear();
        move(stream, 0, std::ios::beg);
        if (!stream)
            return false;
        std::int64_t left = offset;
        while (left > 0) {
            const std::int64_t step = std::min(left, MAX_SEEK_STEP);
            move(stream, static_cast<std::streamoff>(step), std::ios::cur);
            if (stream.fail() || stream.bad())
                return false;
            left -= step;
        }
        return offset >= 0;
    } catch (const Poco::Exception& exc) {
        Poco::Logger::get("root").error(name + "Exception " + exc.displayText());
    } catch (const std::exception&) {
        Poco::Logger::get("root").error(name + "std::exception ");
    }
    return false;
}
} // namespace

// Both results are appended to, not replaced. A trailing separator leaves `name` empty. For
// example, "a/b\c" appends "a/b/" to `parent` and sets `name` to "c".
void splitFolder(const std::string& path, std::string& name, std::string& parent)
{
    if (path.empty())
        return;
    std::string piece;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            parent += piece;
            parent += '/';
            piece.clear();
        } else {
            piece += c;
        }
    }
    name = piece;
}

void copyStream64(std::istream& in, std::ostream& out, std::int64_t count)
{
    if (count <= 0)
        return;
    std::vector<char> buffer(8192);
    std::int64_t left = count;
    while (left > 0) {
        const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(left, 8192));
        in.read(buffer.data(), want);
        // gcount() also counts a short read at the end of input, so `left` drops only by what
        // actually arrived.
        const std::streamsize got = in.gcount();
        if (got > 0)
            out.write(buffer.data(), got);
        left -= got;
        if (in.fail() || in.bad() || out.fail() || out.bad())
            break;
    }
}

Poco::Logger& ombrixcbfs_rootLog()
{
    // A function-local static is initialised once, even with concurrent first calls.
    static Poco::Logger& log = Poco::Logger::get("root");
    return log;
}

std::string UtilGetUTCTimeStrFromUTCTimestamp(std::int64_t utcTime)
{
    // fromUtcTime takes the 100-nanosecond UTC time value described in the header.
    const Poco::Timestamp ts = Poco::Timestamp::fromUtcTime(utcTime);
    return OmbrixUrlEncoder::encode(Poco::DateTimeFormatter::format(ts, Poco::DateTimeFormat::SORTABLE_FORMAT));
}

bool ombrixcbfs_largeFileSeekgOut(Poco::FileOutputStream& out, std::int64_t offset)
{
    return steppedSeek(out, offset, "ombrixcbfs_largeFileSeekgOut",
                       [](Poco::FileOutputStream& s, std::streamoff off, std::ios::seekdir dir) { s.seekp(off, dir); });
}

bool ombrixcbfs_largeFileSeekgOut(std::ostream& out, std::int64_t offset)
{
    return steppedSeek(out, offset, "ombrixcbfs_largeFileSeekgOut",
                       [](std::ostream& s, std::streamoff off, std::ios::seekdir dir) { s.seekp(off, dir); });
}

bool ombrixcbfs_largeFileSeekg(Poco::FileInputStream& in, std::int64_t offset)
{
    return steppedSeek(in, offset, "ombrixcbfs_largeFileSeekg",
                       [](Poco::FileInputStream& s, std::streamoff off, std::ios::seekdir dir) { s.seekg(off, dir); });
}

} // namespace Ombrix
