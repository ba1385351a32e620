#pragma once

#include "OmbrixReplyLimits.h"

#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>

#include "RecordMap.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrix {

// One request through OmbrixConnector::sendRequest, the connector's single hardened exchange.
struct OmbrixRequest {
    using Fields = std::vector<std::pair<std::string, std::string>>;

    std::string method = Poco::Net::HTTPRequest::HTTP_POST;     // HTTP_POST or HTTP_GET
    std::string version = Poco::Net::HTTPMessage::HTTP_1_1;     // HTTP_1_0 for the sync API's own requests
    std::string path;       // the API path with its query (query values already encoded)
    Fields form;            // a POST's form fields in order; each value is percent-encoded when sent
    bool standardHeaders = true; // User-Agent, Device-Info and the login cookies
    bool acceptGzip = false; // ask for a gzip body (inflated on the way in, its inflated size capped)
    // The records to read from the reply. Empty: the reply is kept as text instead (at most
    // limits' TEXT_BYTES; more is a BadReply).
    std::string recordName;
    // When set, each record named by recordName goes here as soon as it is read instead of into
    // the reply's records, so a long reply never sits in memory whole (the reply's recordCount
    // counts them all the same). The reply may still fail after some were handed over: they are
    // the caller's to drop unless the reply is ok.
    std::function<void(RecordMap)> recordSink;
    int timeoutSeconds = 120; // each connect, read and write, and the whole exchange (replaced by
                              // the connector's time-out override when one is set)
    bool needLogin = true;    // without a login nothing is sent (outcome Unauthorized)
    // A reply announcing a longer body is refused unread (BadReply); -1: only the caps apply.
    std::int64_t maxDeclaredLength = -1;
    // Also read the records of a reply whose status is not 2xx (an error page need not be XML).
    bool readErrorReplies = false;
    // Read the reply even when its status is not 2xx and say nothing about the status: the caller
    // judges the records (the logins, whose replies carry their own result codes).
    bool statusIsCallers = false;
    // Also keep the reply's text (at most TEXT_BYTES of the limits; more is a BadReply) beside its records.
    bool keepText = false;
    // Trace lines of the target and the body (never for requests carrying secrets).
    bool trace = true;
    OmbrixReplyLimits limits;
};

} // namespace Ombrix
