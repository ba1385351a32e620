#pragma once

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace Ombrix::Util {

// Writes all bytes to the descriptor, going on after short writes and interruptions; false on an
// error (errno tells which).
bool writeAll(int fd, const char* data, std::size_t size);

// Checksum text (SHA-1 hex) of length bytes from offset (length < 0: to the end). False when
// the file cannot be read, is shorter than the range, or cancel reads true meanwhile. Compared
// only with its own results.
bool getFileCRC(const std::string& path, std::string& out, Poco::Int64 offset, Poco::Int64 length,
                const std::atomic<bool>* cancel = nullptr);

// Name-based UUID: the same text always gives the same UUID.
Poco::UUID createUUIDFromString(const std::string& text);

// False for names the platform never synchronises (empty, ".", "..", names holding "/" or NUL,
// editor lock and swap files).
bool isAllowedFile(const std::string& name);

std::string trim(const std::string& text);

// The number that a text begins with (blanks first, an optional sign, then decimal digits, the
// rest ignored: "3128x" gives 3128); `fallback` when no digit comes first. Saturates at the
// limits of int instead of wrapping.
int leadingInt(const std::string& text, int fallback = 0);

// Splits at "/" only ("a\b" is a legal Linux name): name := last component, parent := the rest
// with its trailing "/". A path without "/" gives name = path, parent empty. Trailing "/" of the
// path itself are ignored ("a/b/" gives "b" and "a/"); "/" alone gives name empty, parent "/".
void splitFolder(const std::string& path, std::string& name, std::string& parent);

// "/" appended unless already there; an empty text stays empty (never turns into the root).
std::string addEndingSeparator(const std::string& path);
std::string addSeparatorToURL(const std::string& url);      // same for URLs

// True when `inner` is the folder `outer` itself or lies below it, compared component by
// component after resolving ".", ".." and the links of the parts that exist ("/a/b2" is not
// inside "/a/b"). True as well when either path cannot be resolved: callers use it to refuse.
bool isSameOrInside(const std::string& inner, const std::string& outer);

std::string getUserHomePath();      // with trailing "/"
std::string getCurrentExePath();    // folder of the executable, with trailing "/"
std::string setWorkingDirectoryToExePath();

// "1.50 MB" style with the given number of decimals.
std::string readableFileSize(Poco::Int64 bytes, int precision = 2);
// "3 minutes" style text of a span in seconds.
std::string readableTimeSpan(Poco::Int64 seconds);
// Local-time display of a UTC moment given as a UTC time value (100 ns since 1582-10-15).
std::string localTimeStrFromUTCTime(Poco::Int64 utcTime);
// Local-time display of a sortable UTC text ("%Y-%m-%d %H:%M:%S"); the input back when unreadable.
std::string localTimeStrFromUTCStr(const std::string& utcText);

// True when second is a newer dotted version than first (when newerOnly) or differs from it.
bool compareVersions(const std::string& first, const std::string& second, bool newerOnly);

std::string sha1Text(const std::string& text);

// Opens with the desktop's default handler (DesktopOpener::current()).
bool launchDefaultBrowser(const std::string& pathOrUrl);

std::string xmlEscape(const std::string& text);

namespace HTTP {
// The local endpoint's command-result document; type and message are XML-escaped.
std::string getXMLResult(const std::string& type, bool result, const std::string& message);
}

} // namespace Ombrix::Util
