/*
 * Tries the stored login once and sorts a failure by the connector's flags, sending the user to
 * the dialog that matches the failure.
 */
#include "QuickEditLogin.h"

#include "UiEventSink.h"
#include "ombrixcbfs_Network.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

QuickEditLoginResult quickEditLogin(Ombrix::OmbrixConnector& connector, const std::string& refusedLine)
{
    if (connector.Authenticate(false))
        return QuickEditLoginResult::Ok;
    // The refusal flags are checked before the session timeout, so a connector that shows both is
    // reported as Refused.
    if (connector.is2FARequired() || connector.isBadLogin() || connector.isDevAuthCodeRequired() ||
        connector.isDevAuthInvalidCode()) {
        Poco::Logger::root().error(refusedLine);
        uiPostEvent(SHOW_2FA_DIALOG, "", 0);
        return QuickEditLoginResult::Refused;
    }
    if (connector.isDevAuthSessionTimeout()) {
        Poco::Logger::root().error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
        return QuickEditLoginResult::SessionExpired;
    }
    return QuickEditLoginResult::Failed;
}

} // namespace Ombrix::Sync
