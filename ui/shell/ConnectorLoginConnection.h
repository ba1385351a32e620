#pragma once

#include "LoginConnection.h"

#include "ombrixcbfs_Network.h"

// The real server connector as a login connection. The login dialogs use the user agent
// "Ravev Avazavaro" and register the URI stream factories, as every connector of the desktop does.
class ConnectorLoginConnection : public LoginConnection {
public:
    explicit ConnectorLoginConnection(const RecordList& settings);

    // The factory the dialogs use outside tests.
    static LoginConnectionFactory factory();

    bool authenticate() override { return m_connector.Authenticate(true); }
    bool is2FARequired() const override { return m_connector.is2FARequired(); }
    bool isBadLogin() const override { return m_connector.isBadLogin(); }
    bool isDevAuthCodeRequired() const override { return m_connector.isDevAuthCodeRequired(); }
    bool isDevAuthInvalidCode() const override { return m_connector.isDevAuthInvalidCode(); }
    bool isDevAuthSessionTimeout() const override { return m_connector.isDevAuthSessionTimeout(); }
    std::string getLastError() override { return m_connector.getLastError(); }
    bool do2FAVerification(const std::string& code) override { return m_connector.do2FAVerification(code); }
    bool requestDeviceAccess() override { return m_connector.requestDeviceAccess(); }
    bool getServerStatus(RecordList& status) override { return m_connector.getServerStatus(status, true); }
    Ombrix::OmbrixOutcome getLastOutcome() const override { return m_connector.getLastOutcome(); }

private:
    Ombrix::OmbrixConnector m_connector;
};
