/*
 * Builds the target of the server's checksum request and reads the checksum out of the reply to
 * it; the two are independent static helpers.
 */
#include "OmbrixChecksumQuery.h"

#include "OmbrixUrlEncoder.h"

#include "OmbrixConstants.h"

namespace Ombrix {

std::string OmbrixChecksumQuery::target(const std::string& friendlyName, const std::string& clientId,
                                        const std::string& serverPath, std::int64_t length, bool download)
{
    // The start is always 0, so the checksum covers the bytes [0, length); `download` goes out as
    // 1 or 0.
    return "/app/sync/getchecksum?friendly=" + OmbrixUrlEncoder::encode(friendlyName) +
           (download ? "&download=1" : "&download=0") + "&fullpath=" + OmbrixUrlEncoder::encode(serverPath) +
           "&name=" + OmbrixUrlEncoder::encode(clientId) + "&start=0&length=" + std::to_string(length);
}

bool OmbrixChecksumQuery::read(const OmbrixReply& reply, std::string& checksum)
{
    if (reply.records.empty())
        return false;
    const std::string result = recordValue(reply.records.front(), RESULT_KEY);
    // The first record's result must be "true" or "1"; any other value returns false and leaves
    // `checksum` as it was.
    if (result != "true" && result != "1")
        return false;
    checksum = recordValue(reply.records.front(), MESSAGE_KEY);
    return true;
}

} // namespace Ombrix
