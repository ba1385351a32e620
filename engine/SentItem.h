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
    // The file time to the microsecond, as a record keeps it (empty: not known).
    std::string fineTime;
    bool changedWhileSent = false;
    // The file time the upload gave the server (UTC time value; 0: not known). The server keeps it
    // as the time of the version our upload made, so an echo carries it back; another device's
    // upload of the same size to the same path does not.
    Poco::Int64 modified = 0;

    // Whether a server record of this path (type 0 a folder, with its size and time) is the echo
    // of what was sent.
    bool echoedBy(int type, Poco::Int64 echoSize, Poco::Int64 echoModified) const
    {
        if (type == 0 || !known)
            return true;
        if (echoSize != size)
            return false;
        // The server keeps whole seconds. A file that changed while it was sent may have given the
        // server a later time than the one read before; its next upload follows anyway.
        constexpr Poco::Int64 kSecond = 10000000;
        return modified == 0 || changedWhileSent || modified / kSecond == echoModified / kSecond;
    }

    // Stands in for the time and checksum of a file that changed while it was sent: it never
    // equals a real one.
    static constexpr const char* kChangedWhileSent = "changed while sent";
};

} // namespace Ombrix::Sync
