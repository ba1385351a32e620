#pragma once

#include "LoginConnection.h"
#include "LoginHost.h"
#include "DesktopPrompts.h"

#include <string>

// What the session-expired dialog decides when the user says the web login is done: log in again
// with the stored settings and restart the workers, keep waiting, or hand over to the login dialog.
class DeviceSessionRenewal {
public:
    enum class Result {
        Renewed,      // logged in; the runner has the login again (hide the dialog)
        StillExpired, // the server still reports the session expired; the user was told (stay open)
        Failed,       // any other failure; the login dialog takes over (hide the dialog)
    };

    DeviceSessionRenewal(LoginHost& host, Ombrix::DesktopPrompts& prompts, LoginConnectionFactory connections);

    Result renew();

    // The session dialog's message for an account.
    static std::string messageFor(const std::string& account);
    // The web page on which the code dialog's user approves the device: the address as typed,
    // then "#sets-devi.".
    static std::string devicesPage(const std::string& typedUrl);

private:
    LoginHost& m_host;
    Ombrix::DesktopPrompts& m_prompts;
    LoginConnectionFactory m_connections;
};
