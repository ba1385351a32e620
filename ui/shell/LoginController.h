#pragma once

#include "LoginConnection.h"
#include "LoginForm.h"
#include "LoginHost.h"
#include "LoginView.h"
#include "DesktopPrompts.h"

#include <optional>
#include <string>

// The decisions of the login dialog, free of any window: what the form shows from the stored
// login, and the login itself (checks of the typed values, device access and code, second factor,
// the server's status, the account mapping, and handing the login to the runner). The dialog is a
// thin view over it.
class LoginController {
public:
    enum class Result {
        Stored,         // logged in; the login went to the runner and the dialog is hidden
        Failed,         // the user was told why; the dialog is back with the typed values
        Cancelled,      // the user stepped back (device code dialog, unencrypted warning); no message
        SessionExpired, // the device session expired: the session dialog takes over
        Abandoned,      // the application began to exit during a nested loop: nothing more was done
    };

    // Second-factor codes tried in one login before it gives up.
    static constexpr int kMaxSecurityCodeAttempts = 5;

    LoginController(LoginHost& host, LoginView& view, Ombrix::DesktopPrompts& prompts, LoginConnectionFactory connections);

    // The form as the stored login fills it; nothing without a runner or settings. The stored
    // secret is never shown: the password is always empty.
    static std::optional<LoginForm> formFromSettings(LoginHost& host);

    // The login of the typed form (the dialog's OK).
    Result login(const LoginForm& form);

private:
    class Busy;

    // Runs the login of the prepared settings in the given mode.
    Result connect(RecordList& settings, const std::string& typedUrl, bool useCode);
    // Asks the server for device access and the user for the code; nothing when the code is set.
    std::optional<Result> obtainDeviceCode(RecordList& settings, const std::string& typedUrl);
    Result secondFactor(LoginConnection& connection, RecordList& settings, const std::string& account);
    // The server's status on a made login, then the login is stored.
    Result checkStatusAndStore(LoginConnection& connection, RecordList& settings, const std::string& account,
                               Busy* busy);
    Result store(RecordList& settings);
    Result fail(const std::string& message);
    // The stored password when the form names the stored password account (empty otherwise).
    static std::string storedPasswordFor(const RecordMap& stored, const std::string& url, const std::string& account);
    std::string connectFailure(const std::string& detail) const;

    LoginHost& m_host;
    LoginView& m_view;
    Ombrix::DesktopPrompts& m_prompts;
    LoginConnectionFactory m_connections;
};
