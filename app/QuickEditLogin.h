#pragma once

#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

enum class QuickEditLoginResult {
    Ok,
    Refused,        // the stored login was refused: the user was sent to the login dialog
    SessionExpired, // the device session ran out: the user was sent to the device-session dialog
    Failed          // no usable answer (server unreachable and the like): nothing told yet
};

// Logs the connector in for a quick edit. A refused login is logged on the root logger with
// `refusedLine` and UI event 7 is posted; an expired device session logs "Device Auth Code
// Session Timeout" and posts UI event 8; any other failure is left to the caller.
QuickEditLoginResult quickEditLogin(Ombrix::OmbrixConnector& connector, const std::string& refusedLine);

} // namespace Ombrix::Sync
