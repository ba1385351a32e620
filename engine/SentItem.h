#pragma once

#include <Poco/Types.h>

#include <string>

namespace Ombrix::Sync {

// What the upload step sent of one path, kept until the server's echo of it arrives: the echo's
// record then stores the file time, size and checksum of the bytes that went up, not whatever
// the file holds by then. A file that changed while it was being sent is recorded so that the
// next scan sees it changed and sends it again.
struct SentItem {
    // False: only the path is known (a folder, or a path named without details); the echo then
    // takes the file as it lies on disk.
    bool known = false;
    Poco::Int64 size = 0;
    // The file time as the scan compares it (UTC, sortable form) and the checksum ("checkcrc").
    std::string fileTime;
    std::string crc;
    bool changedWhileSent = false;

    // Stands in for the time and checksum of a file that changed while it was sent: it never
    // equals a real one.
    static constexpr const char* kChangedWhileSent = "changed while sent";
};

} // namespace Ombrix::Sync
