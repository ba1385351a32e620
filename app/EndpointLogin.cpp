/*
 * Logs an endpoint request in with a connector made for that request, and sorts the outcome into
 * Ok, Refused, Expired or NoAnswer. login builds the connector into the caller's pointer, hands it
 * the shared cancel flag and passes it to authenticate. authenticate asks the connector's failure
 * checks in a fixed order, logging and posting a UI event for the two known kinds. loginOrRefuse
 * sits on top and turns every result but Ok into a forbidden reply.
 */
#include "EndpointLogin.h"

#include "EndpointReply.h"
#include "FSWebServerWorker.h"
#include "UiEventSink.h"

#include "FSAppRunner.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

std::atomic<bool>& EndpointLogin::cancelFlag()
{
    // A function-local static: one flag shared by every connector built here, made on first use
    // and alive until the program ends, so the address handed out stays valid.
    static std::atomic<bool> flag{false};
    return flag;
}

EndpointLogin::Result EndpointLogin::login(std::unique_ptr<Ombrix::OmbrixConnector>& connector,
                                           const std::string& userAgent, const std::string& refusedLine,
                                           const std::string& noAnswerLine)
{
    // Replaces whatever the caller's pointer held, so the connector outlives this call and stays
    // with the request.
    connector = std::make_unique<Ombrix::OmbrixConnector>(gAppRunner->getSettings(), true, userAgent);
    connector->setCancelFlag(&cancelFlag());
    const Result result = authenticate(*connector, refusedLine);
    // Refused and Expired were already logged and posted by authenticate, so they pass straight
    // back.
    if (result != Result::NoAnswer)
        return result;
    if (!noAnswerLine.empty())
        Poco::Logger::root().error(noAnswerLine);
    return Result::NoAnswer;
}

EndpointLogin::Result EndpointLogin::authenticate(Ombrix::OmbrixConnector& connector, const std::string& refusedLine)
{
    if (connector.Authenticate(false))
        return Result::Ok;
    Poco::Logger& root = Poco::Logger::root();
    // The refusal checks come before the timeout check, so a connector that reports both is
    // treated as Refused.
    if (connector.is2FARequired() || connector.isBadLogin() || connector.isDevAuthCodeRequired() ||
        connector.isDevAuthInvalidCode()) {
        root.error(refusedLine);
        uiPostEvent(SHOW_2FA_DIALOG, "", 0);
        return Result::Refused;
    }
    if (connector.isDevAuthSessionTimeout()) {
        root.error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
        return Result::Expired;
    }
    // Any failure that matches none of the checks is NoAnswer, with nothing logged or posted here.
    return Result::NoAnswer;
}

bool EndpointLogin::loginOrRefuse(std::unique_ptr<Ombrix::OmbrixConnector>& connector, const std::string& refusedLine,
                                  Poco::Net::HTTPServerResponse& response)
{
    if (login(connector, "Ravev Avazavaro", refusedLine, "Login Failed") == Result::Ok)
        return true;
    // A failure while writing the reply is only logged, so the caller still gets false.
    EndpointReply::guarded("handleRequest", [&] { EndpointReply::sendForbidden(response); });
    return false;
}

} // namespace Ombrix::Sync
