#pragma once

#include <string>

namespace Poco::Net {
class HTTPServerResponse;
}

namespace Ombrix::Sync {

// The page the browser shows after a "/webedit" request: "Load OK" (and the page closes its own
// window) or "Load FAILED".
std::string quickEditPage(bool result);

// Sends that page (status left as it is, "text/html"). An exception while writing is only logged.
void sendEditHTMLResponse(bool result, Poco::Net::HTTPServerResponse& response);

} // namespace Ombrix::Sync
