#pragma once

#include "OmbrixOutcome.h"
#include "RecordMap.h"

#include <functional>
#include <memory>
#include <string>

// The login calls that the login dialog makes on one connector, behind an interface so that the
// dialog's decisions run in tests against a scripted server as well as the real one.
class LoginConnection {
public:
    virtual ~LoginConnection() = default;

    virtual bool authenticate() = 0;
    virtual bool is2FARequired() const = 0;
    virtual bool isBadLogin() const = 0;
    virtual bool isDevAuthCodeRequired() const = 0;
    virtual bool isDevAuthInvalidCode() const = 0;
    virtual bool isDevAuthSessionTimeout() const = 0;
    virtual std::string getLastError() = 0;
    virtual bool do2FAVerification(const std::string& code) = 0;
    virtual bool requestDeviceAccess() = 0;
    // The server's status records; needs the login made through this connection.
    virtual bool getServerStatus(RecordList& status) = 0;
    virtual Ombrix::OmbrixOutcome getLastOutcome() const = 0;
};

// Makes a connection from (a copy of) a settings list.
using LoginConnectionFactory = std::function<std::unique_ptr<LoginConnection>(const RecordList& settings)>;
