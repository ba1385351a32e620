#pragma once

#include "OmbrixOutcome.h"
#include "RecordMap.h"

#include <Poco/Net/HTTPCookie.h>

#include <string>
#include <vector>

namespace Ombrix {

// The answer of OmbrixConnector::sendRequest.
struct OmbrixReply {
    OmbrixOutcome outcome = OmbrixOutcome::Transport;
    std::string error;       // why, when outcome is not Ok (a refusing server's own message when it gave one)
    std::string errorClass;  // the type of the exception behind `error`, when one was
    int status = 0;          // HTTP status; 0 when no reply head arrived
    std::string reason;
    std::string location;    // the reply's Location header, when it has one
    bool parsed = false;     // the body was read as XML to its end
    bool tooLarge = false;   // refused unread: it announced more than the request's maxDeclaredLength
    RecordList records;      // the records named by the request (none when they went to its recordSink)
    std::size_t recordCount = 0; // how many of them the reply held
    RecordList meta;         // its "meta" records
    RecordList commands;     // "command" records of a reply read for another record name
    std::string text;        // the reply text, for a request without a record name
    std::vector<Poco::Net::HTTPCookie> cookies;
    std::string origin;      // scheme://host:port the reply came from

    bool ok() const { return outcome == OmbrixOutcome::Ok; }
};

} // namespace Ombrix
