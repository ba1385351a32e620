/*
 * Helpers used across the program: a loop that writes a whole buffer, a hex SHA-1 digest of a file
 * or a byte range, a filter for file names worth sending, and formatting for numbers, sizes, time
 * spans and times. The file also provides dotted-version comparison, path containment, and XML
 * escaping with a fixed result envelope for replies. Each exported function stands alone. The
 * pieces in the unnamed namespaces are shared only within this file.
 */
#include "Util.h"

#include "DesktopOpener.h"

#include <cstdint>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/DigestEngine.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/SHA1Engine.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Util {

bool writeAll(int fd, const char* data, std::size_t size)
{
    // A write may take only part of the buffer, so the loop moves past what was taken and writes
    // the rest. A signal that interrupts the call before anything is written restarts it. Any
    // other error returns false with errno as write left it.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that takes nothing would repeat for ever: the disk has no room left.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

const char* const kLocalTimeFormat = "%Y-%m-%d %H:%M:%S";
const std::size_t kReadBlock = 1024 * 1024;

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Closes the descriptor on every way out of getFileCRC.
struct FileDescriptor {
    // May be negative, as ::open returns on failure; the destructor then closes nothing.
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string withUnit(Poco::Int64 count, const char* unit)
{
    // Example: 1 gives "1 minute", while 0 and 5 give "0 minutes" and "5 minutes".
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

std::string formatLocal(const Poco::DateTime& utc)
{
    // The value is taken as UTC and shown in this machine's time zone.
    return Poco::DateTimeFormatter::format(Poco::LocalDateTime(utc), kLocalTimeFormat);
}

std::vector<Poco::Int64> versionParts(const std::string& version)
{
    std::vector<Poco::Int64> parts;
    // TOK_TRIM strips blanks around each piece, so "1. 2 .10" gives 1, 2 and 10.
    Poco::StringTokenizer tokens(version, ".", Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& token : tokens) {
        Poco::Int64 n = 0;
        // Digits only: a piece like "2b" or "beta" counts as 0.
        const bool digits = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // A digit run too long for 64 bits also fails from_chars and counts as 0.
        if (!digits || std::from_chars(token.data(), token.data() + token.size(), n).ec != std::errc())
            n = 0;
        parts.push_back(n);
    }
    return parts;
}

} // namespace

// The digest is SHA-1, given as hex, and out is written only on success. A negative length means
// from the offset to the end of the file; a non-negative length must be covered in full. The
// result is false for a negative offset, an unopenable or non-regular file, a read error, a file
// too short for the range, or cancellation.
bool getFileCRC(const std::string& path, std::string& out, Poco::Int64 offset, Poco::Int64 length,
                const std::atomic<bool>* cancel)
{
    if (offset < 0)
        return false;
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return false;
    struct stat st {};
    // Directories, devices and pipes are refused; only a regular file has a size to plan the
    // buffer by.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    Poco::SHA1Engine engine;
    // A buffer the size of what is to be read, up to a block: most files are small, and a whole
    // block would be allocated and cleared for each of them (one byte more sees the end at once).
    const Poco::Int64 expected = length >= 0 ? length : std::max<Poco::Int64>(0, st.st_size - offset) + 1;
    // Example: hashing a 100-byte file from 0 to its end gets a 101-byte buffer. With length 0 the
    // clamp still gives 1 byte, and the loop stops before any read.
    const std::size_t block =
        static_cast<std::size_t>(std::clamp<Poco::Int64>(expected, 1, static_cast<Poco::Int64>(kReadBlock)));
    std::vector<char> buffer(block);
    Poco::Int64 position = offset;
    Poco::Int64 left = length;   // < 0: up to the end of the file
    for (;;) {
        // Checked before every read, so a cancel stops a long hash within one block.
        if (cancel && cancel->load())
            return false;
        if (length >= 0 && left == 0)
            break;
        // With a length, no read asks for more than is left, so bytes past the range are never
        // hashed.
        const std::size_t want = length < 0 ? block : static_cast<std::size_t>(std::min<Poco::Int64>(left, block));
        // Reading at an explicit position needs no seek and leaves the descriptor's own offset
        // alone.
        const ssize_t got = ::pread(file.fd, buffer.data(), want, static_cast<off_t>(position));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0) {
            if (length >= 0)
                return false;   // the file is shorter than the range asked for
            // To the end, but an offset past the end is no range of this file.
            if (position > static_cast<Poco::Int64>(st.st_size))
                return false;
            // An offset exactly at the end reaches here too, and the digest then covers no bytes.
            break;
        }
        engine.update(buffer.data(), static_cast<std::size_t>(got));
        position += got;
        if (length >= 0)
            left -= got;
    }
    out = Poco::DigestEngine::digestToHex(engine.digest());
    return true;
}

Poco::UUID createUUIDFromString(const std::string& text)
{
    // Name-based, so the same text always gives the same UUID within the DNS namespace.
    return Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::dns(), text);
}

bool isAllowedFile(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // A slash or an embedded NUL byte refuses the name, so only a single plain name can pass.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    // Lock, swap and temporary files of editors and office programs come and go while a
    // document is open; they are never worth sending.
    if (startsWith(name, "~$"))
        return false;
    // Matches names such as ".~lock.report.odt#".
    if (startsWith(name, ".~lock.") && endsWith(name, "#"))
        return false;
    if (endsWith(name, ".swp") || endsWith(name, "~"))
        return false;
    if (startsWith(name, ".goutputstream-"))
        return false;
    return true;
}

std::string trim(const std::string& text)
{
    return Poco::trim(text);
}

int leadingInt(const std::string& text, int fallback)
{
    // Only spaces and tabs are skipped, and text after the digits is ignored. So " -12abc" gives
    // -12, while "abc" and "" give fallback.
    std::size_t pos = text.find_first_not_of(" \t");
    if (pos == std::string::npos)
        return fallback;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        return fallback;
    long long value = 0;
    // The negative limit is one more than INT_MAX, so "-2147483648" fits. A longer digit run stops
    // at the limit: "99999999999" gives 2147483647.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

void splitFolder(const std::string& path, std::string& name, std::string& parent)
{
    std::string p = path;
    // Trailing slashes are dropped, but a lone "/" is kept. Examples: "/a/b/" gives name "b" and
    // parent "/a/"; "/" gives an empty name and parent "/"; "b" gives name "b" and no parent.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos) {
        name = p;
        parent.clear();
        return;
    }
    name = p.substr(slash + 1);
    parent = p.substr(0, slash + 1);
}

std::string addEndingSeparator(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return path;
    return path + "/";
}

std::string addSeparatorToURL(const std::string& url)
{
    // Same rule as addEndingSeparator: empty text stays empty.
    if (url.empty() || url.back() == '/')
        return url;
    return url + "/";
}

std::string getUserHomePath()
{
    return addEndingSeparator(Poco::Path::home());
}

std::string getCurrentExePath()
{
    char buffer[PATH_MAX];
    // readlink adds no NUL, so its returned length marks the end of the string. The result is
    // empty when the link cannot be read.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    return Poco::Path(std::string(buffer, static_cast<std::size_t>(n))).parent().toString();
}

std::string setWorkingDirectoryToExePath()
{
    const std::string folder = getCurrentExePath();
    if (folder.empty() || ::chdir(folder.c_str()) != 0) {
        Poco::Logger::get("root").error("Cannot change to the program folder " + folder + ": " +
                                        std::strerror(errno));
        // An empty result tells the caller that the working folder is unchanged.
        return std::string();
    }
    return folder;
}

std::string readableFileSize(Poco::Int64 bytes, int precision)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 0) {
        // The most negative value has no positive counterpart, so it is shown as the largest
        // positive one.
        if (bytes == std::numeric_limits<Poco::Int64>::min())
            bytes = std::numeric_limits<Poco::Int64>::max();
        else
            bytes = -bytes;
        return "-" + readableFileSize(bytes, precision);
    }
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    precision = std::clamp(precision, 0, 9);
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    const std::size_t lastUnit = sizeof(units) / sizeof(units[0]) - 1;
    // Example with precision 0: 1048575 bytes is 1023.999 KB, which formats as "1024", so it moves
    // up to "1 MB". With precision 1, 1536 bytes gives "1.5 KB".
    while (unit < lastUnit) {
        value /= 1024.0;
        ++unit;
        // Move up once more when rounding would show 1024 of this unit.
        const std::string shown = Poco::NumberFormatter::format(value, precision);
        if (unit == lastUnit || Poco::NumberParser::parseFloat(shown) < 1024.0)
            return shown + " " + units[unit];
    }
    return Poco::NumberFormatter::format(value, precision) + " " + units[unit];
}

std::string readableTimeSpan(Poco::Int64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    // Each step truncates: 7199 seconds gives "1 hour", 90 gives "1 minute", and a negative span
    // reads "0 seconds".
    if (seconds < 60)
        return withUnit(seconds, "second");
    if (seconds < 3600)
        return withUnit(seconds / 60, "minute");
    if (seconds < 86400)
        return withUnit(seconds / 3600, "hour");
    return withUnit(seconds / 86400, "day");
}

std::string localTimeStrFromUTCTime(Poco::Int64 utcTime)
{
    return formatLocal(Poco::DateTime(Poco::Timestamp::fromUtcTime(utcTime)));
}

std::string localTimeStrFromUTCStr(const std::string& utcText)
{
    // Blanks are trimmed only for parsing, so a text that is not a time comes back exactly as
    // given.
    const std::string text = Poco::trim(utcText);
    Poco::DateTime parsed;
    int tzd = 0;
    // POCO's parser accepts almost anything; only a text that formats back to itself is a time.
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, parsed, tzd) ||
        Poco::DateTimeFormatter::format(parsed, Poco::DateTimeFormat::SORTABLE_FORMAT) != text)
        return utcText;
    // The parsed time is taken as UTC; the parsed zone differential tzd plays no part.
    return formatLocal(parsed);
}

bool compareVersions(const std::string& first, const std::string& second, bool newerOnly)
{
    std::vector<Poco::Int64> a = versionParts(first);
    std::vector<Poco::Int64> b = versionParts(second);
    // The shorter list is padded with zeros, so "1.2" and "1.2.0" are equal. The lists then
    // compare piece by piece as numbers, so "1.10" is newer than "1.9". With newerOnly the answer
    // is whether second is newer than first; otherwise it is whether the two differ.
    const std::size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    return newerOnly ? b > a : b != a;
}

std::string sha1Text(const std::string& text)
{
    Poco::SHA1Engine engine;
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

bool isSameOrInside(const std::string& inner, const std::string& outer)
{
    namespace fs = std::filesystem;
    std::error_code e1;
    std::error_code e2;
    const fs::path in = fs::weakly_canonical(inner, e1);
    const fs::path out = fs::weakly_canonical(outer, e2);
    // If either path cannot be resolved, the answer is true.
    if (e1 || e2)
        return true;
    // weakly_canonical resolves ".." and the symlinks of existing parts. Comparing whole
    // components means "/a/bc" is not inside "/a/b", and a path counts as inside itself.
    auto i = in.begin();
    for (auto o = out.begin(); o != out.end(); ++o) {
        // A trailing separator shows as an empty last component.
        if (o->empty())
            continue;
        while (i != in.end() && i->empty())
            ++i;
        if (i == in.end() || *i != *o)
            return false;
        ++i;
    }
    return true;
}

bool launchDefaultBrowser(const std::string& pathOrUrl)
{
    return DesktopOpener::current().open(pathOrUrl);
}

namespace {

// Length of the well-formed UTF-8 sequence at `at` whose code point XML 1.0 allows; 0 when the
// bytes there are no such sequence.
std::size_t xmlCharLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Tab, newline and carriage return are the only control characters allowed; DEL passes, being
    // 0x20 or above.
    if (lead < 0x80)
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    // Bytes 0x80 to 0xBF are continuation bytes and cannot start a sequence. A lead above 0xF4
    // would go past U+10FFFF.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    // The mask 0x7F >> length keeps the lead's payload bits: 5 for a two-byte lead, 4 for three, 3
    // for four. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, such as C0 80 for 0, fall below the least value for their length.
    // Surrogates, U+FFFE and U+FFFF are not XML characters.
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return length;
}

} // namespace

std::string xmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = xmlCharLength(text, at);
        if (length == 0) {
            // No XML document can hold it (a control character, a broken UTF-8 sequence).
            out += "\xEF\xBF\xBD";
            // Each replacement skips one byte, so a three-byte sequence cut off after two bytes
            // gives two replacements.
            ++at;
            continue;
        }
        const char c = text[at];
        // The five markup characters are single bytes, so their length is 1. Quotes are escaped
        // too, so the result may also stand inside a quoted attribute value.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

namespace HTTP {

std::string getXMLResult(const std::string& type, bool result, const std::string& message)
{
    // type and message are escaped; result is written as 1 or 0.
    return "<commands><command><type>" + xmlEscape(type) + "</type><result>" + (result ? "1" : "0") +
           "</result><message>" + xmlEscape(message) + "</message></command></commands>";
}

} // namespace HTTP

} // namespace Ombrix::Util
