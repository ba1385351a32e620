#pragma once

#include <string>

namespace Ombrix {

// What became of a connector operation, beside its bool and error text, so that a caller can
// decide what to do next without reading messages.
enum class OmbrixOutcome {
    Ok,
    Unauthorized, // no login, or the server no longer takes it: log in again
    Transport,    // no connection, a dropped one, a server error status: retry later
    TimedOut,     // the operation's deadline passed (or its transfer crawled below the minimum rate)
    BadReply,     // the server's reply could not be used (not XML, over a size cap): retry later
    Refused,      // the server said no (quota, permission, a failing command record): skip and alert
    Local,        // a local problem: the file cannot be read or written, the disk is full, no memory
    Incomplete,   // a transfer ended before all its bytes arrived
    Cancelled,    // the caller's cancel flag was raised
};

// "ok", "unauthorized", ... for log lines and test output.
std::string outcomeName(OmbrixOutcome outcome);

} // namespace Ombrix
