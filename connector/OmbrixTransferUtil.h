#pragma once

#include <Poco/FileStream.h>
#include <Poco/Logger.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// Small helpers of the uploads and downloads.
namespace Ombrix {

// Cuts a local path at every '/' and '\' into `name` (the last piece) and `parent` (each other
// piece followed by '/', appended). An empty path leaves both as they are.
void splitFolder(const std::string& path, std::string& name, std::string& parent);

// Copies up to `count` bytes through one 8 KiB buffer; stops early when either stream fails
// (the end of the input included). The streams' states tell whether everything was copied.
void copyStream64(std::istream& in, std::ostream& out, std::int64_t count);

// The upload date text: a UTC time value (100 ns units since 1582-10-15) as the sortable
// "%Y-%m-%d %H:%M:%S" in UTC, percent-encoded for a query.
std::string UtilGetUTCTimeStrFromUTCTimestamp(std::int64_t utcTime);

// The connector's logger ("root"), looked up once: each look-up takes the loggers' process-wide
// lock, which parallel transfers would otherwise queue on for every line.
Poco::Logger& ombrixcbfs_rootLog();

// Moves the write (or read) position to `offset` from the start in steps that each fit in 31
// bits, so offsets beyond 2 GiB work on every stream implementation.
bool ombrixcbfs_largeFileSeekgOut(Poco::FileOutputStream& out, std::int64_t offset);
bool ombrixcbfs_largeFileSeekgOut(std::ostream& out, std::int64_t offset);
bool ombrixcbfs_largeFileSeekg(Poco::FileInputStream& in, std::int64_t offset);

} // namespace Ombrix
