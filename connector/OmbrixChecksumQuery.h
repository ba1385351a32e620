#pragma once

#include "OmbrixReply.h"

#include <cstdint>
#include <string>

namespace Ombrix {

// The server's checksum of a file's first `length` bytes ("/app/sync/getchecksum"), asked by the
// sync worker and by folder jobs. The server's kind of checksum is its own: an answer equal to a
// local checksum means equal contents, a different one proves nothing.
class OmbrixChecksumQuery {
public:
    // The request's target; every value goes percent-encoded, so none can add a field.
    static std::string target(const std::string& friendlyName, const std::string& clientId,
                              const std::string& serverPath, std::int64_t length, bool download);
    // The checksum a read reply gives, when it gives one.
    static bool read(const OmbrixReply& reply, std::string& checksum);
};

} // namespace Ombrix
