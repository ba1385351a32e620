#pragma once

#include "ombrixcbfs_Network.h"

#include <Poco/Net/HTTPServerResponse.h>

#include <atomic>
#include <memory>
#include <string>

namespace Ombrix::Sync {

// The login of an endpoint request: a connector of its own, built from the runner's settings,
// that lives for the one request.
class EndpointLogin {
public:
    enum class Result {
        Ok,
        Refused,   // second factor, bad login, device code needed or refused: UI event 7 posted
        Expired,   // device session timed out: UI event 8 posted
        NoAnswer,  // the server could not be asked
    };

    // Builds the connector (with the endpoint's cancel flag) and logs in. A refused login logs
    // `refusedLine` and an expired session "Device Auth Code Session Timeout" on the root logger;
    // `noAnswerLine`, when not empty, is logged for any other failure.
    static Result login(std::unique_ptr<Ombrix::OmbrixConnector>& connector, const std::string& userAgent,
                        const std::string& refusedLine, const std::string& noAnswerLine);

    // Logs in a connector built by the caller (the quick-edit worker's own), with the same
    // refusal and expiry handling as `login`; nothing is logged for a server that gave no answer.
    static Result authenticate(Ombrix::OmbrixConnector& connector, const std::string& refusedLine);

    // The login of a request that answers a refused or failed login with the refused reply (403):
    // the user agent "Ravev Avazavaro" and the log line "Login Failed" for a server that gave no
    // answer. False when the reply has been sent.
    static bool loginOrRefuse(std::unique_ptr<Ombrix::OmbrixConnector>& connector, const std::string& refusedLine,
                              Poco::Net::HTTPServerResponse& response);

    // Raised while the endpoint shuts down: every endpoint connector's call under way ends at once.
    static std::atomic<bool>& cancelFlag();
};

} // namespace Ombrix::Sync
