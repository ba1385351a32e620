/*
 * Runs a login as a chain of steps that each end in a Result. login() checks the form and prepares
 * a private copy of the settings; connect() optionally gets a device code, then authenticates
 * through a fresh connection from the factory and branches on its flags. Success goes through
 * checkStatusAndStore() to store(), which hands the settings to the host, and every error goes
 * through fail(), which tells the user and brings the dialog back. After each prompt or modal
 * dialog, isExiting() is checked, and the chain stops with Abandoned once exit has begun.
 */
#include "LoginController.h"

#include "Custom.h"
#include "OmbrixConstants.h"
#include "ServerAddress.h"
#include "UiEventSink.h"

#include <Poco/Logger.h>

using Ombrix::OmbrixOutcome;

namespace {

const std::string kFailedTitle = "Failed To Connect";
const std::string kOsKey = "os";

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The status record's "OS" must match one of these three exactly; any other value, an empty one
// included, rejects the server.
bool isAcceptedServerOs(const std::string& os)
{
    return os == "OMBRIX_WIN32" || os == "OMBRIX_LINUX" || os == "OMBRIX_DARWIN";
}

// A list whose maps are copies: a connector never sees later changes to the login's map.
RecordList copyOf(const RecordList& list)
{
    RecordList copy;
    for (const auto& map : list)
        copy.push_back(map ? std::make_shared<std::map<std::string, std::string>>(*map) : makeRecordMap());
    return copy;
}

// A failed request that never had the server's answer: no code or password was judged.
bool noAnswer(OmbrixOutcome outcome)
{
    // On these outcomes secondFactor stops at once with the transport error, instead of counting
    // an attempt or saying the code was wrong.
    return outcome == OmbrixOutcome::Transport || outcome == OmbrixOutcome::TimedOut ||
           outcome == OmbrixOutcome::Cancelled || outcome == OmbrixOutcome::Local;
}

} // namespace

// Keeps the busy notice up for a scope; closing it early is allowed.
class LoginController::Busy {
public:
    // The notice shows on construction; the destructor hides it only if close() has not already
    // done so, so it is hidden exactly once.
    Busy(LoginView& view, const std::string& text) : m_view(view) { m_view.showBusy(text); }
    ~Busy() { close(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    void close()
    {
        if (m_open)
            m_view.hideBusy();
        m_open = false;
    }

private:
    LoginView& m_view;
    bool m_open = true;
};

LoginController::LoginController(LoginHost& host, LoginView& view, Ombrix::DesktopPrompts& prompts, LoginConnectionFactory connections)
    : m_host(host), m_view(view), m_prompts(prompts), m_connections(std::move(connections))
{
}

std::optional<LoginForm> LoginController::formFromSettings(LoginHost& host)
{
    if (!host.hasRunner())
        return std::nullopt;
    const RecordList settings = host.getSettings();
    if (settings.empty() || !settings.front())
        return std::nullopt;
    const RecordMap& map = settings.front();
    LoginForm form;
    form.url = recordValue(map, Ombrix::URL_KEY);
    if (form.url.empty())
        form.url = "https://";
    form.account = recordValue(map, Ombrix::PROFILE_KEY);
    form.useCode = recordValue(map, Ombrix::LOGINMODE_KEY) == "1";
    return form;
}

std::string LoginController::storedPasswordFor(const RecordMap& stored, const std::string& url,
                                               const std::string& account)
{
    // The stored password goes only to the server and account it was stored for.
    if (recordValue(stored, Ombrix::LOGINMODE_KEY) == "1" || recordValue(stored, Ombrix::PROFILE_KEY) != account ||
        !ServerAddress::sameServer(recordValue(stored, Ombrix::URL_KEY), url))
        return std::string();
    return recordValue(stored, Ombrix::PASSWORD_KEY);
}

LoginController::Result LoginController::login(const LoginForm& form)
{
    // The scheme is checked before the account, and the account is lowercased before every later
    // comparison and before it is stored as the profile.
    if (!ServerAddress::hasAcceptedScheme(form.url))
        return fail("Invalid Device URL specified");
    const std::string account = lowerAscii(form.account);
    if (account.empty())
        return fail("Invalid account specified");

    // Every change below is made on this copy, so the host's settings stay as they were until
    // store() hands the list over; an empty list gets one map so front() exists.
    RecordList settings = copyOf(m_host.getSettings());
    if (settings.empty())
        settings.push_back(makeRecordMap());
    RecordMap& map = settings.front();

    std::string password = form.password;
    // Only a password-mode login with an empty field falls back on the stored password;
    // device-code mode needs none.
    if (!form.useCode && password.empty()) {
        password = storedPasswordFor(map, form.url, account);
        if (password.empty())
            return fail("Invalid password specified");
    }

    if (ServerAddress::isUnencryptedRemote(form.url)) {
        const bool goOn = m_prompts.askYesNo(
            "Unencrypted Connection",
            "The server address begins with \"http://\": your password and your files would travel over the "
            "network unencrypted, readable by anyone on the way.\n\nConnect without encryption anyway?");
        // askYesNo runs a nested loop, so the exit check comes before its answer is acted on.
        if (m_view.isExiting())
            return Result::Abandoned;
        if (!goOn)
            return Result::Cancelled;
    }

    // The same server written another way is the same account: the runner keeps its data.
    const std::string storedUrl = recordValue(map, Ombrix::URL_KEY);
    (*map)[Ombrix::URL_KEY] = ServerAddress::sameServer(storedUrl, form.url) ? storedUrl : form.url;
    (*map)[Ombrix::PROFILE_KEY] = account;
    // Code mode blanks both the plain and SHA-1 passwords; password mode writes the password and
    // leaves the stored SHA-1 value untouched.
    if (form.useCode) {
        (*map)[Ombrix::LOGINMODE_KEY] = "1";
        (*map)[Ombrix::PASSWORD_KEY] = "";
        (*map)[Ombrix::SHA1_PASSWORD_KEY] = "";
    } else {
        (*map)[Ombrix::PASSWORD_KEY] = password;
        (*map)[Ombrix::LOGINMODE_KEY] = "0";
    }
    return connect(settings, form.url, form.useCode);
}

LoginController::Result LoginController::connect(RecordList& settings, const std::string& typedUrl, bool useCode)
{
    if (useCode) {
        // Any result from obtaining the code (Failed, Cancelled or Abandoned) ends the login;
        // nullopt means the code is now in the settings.
        if (auto stop = obtainDeviceCode(settings, typedUrl))
            return *stop;
    }
    const std::string account = recordValue(settings.front(), Ombrix::PROFILE_KEY);
    Busy busy(m_view, "Checking connection, Please wait...");
    // Each attempt gets a connection made from its own copy, so a connector never sees the mode
    // changes made below.
    std::unique_ptr<LoginConnection> connection = m_connections(copyOf(settings));
    if (connection->authenticate())
        return checkStatusAndStore(*connection, settings, account, &busy);

    // The same connection goes on to the second factor because the verification continues its
    // session; the dialog and notice go first so the code prompt stands alone.
    if (connection->is2FARequired()) {
        m_view.hideDialog();
        busy.close();
        return secondFactor(*connection, settings, account);
    }
    if (connection->isDevAuthInvalidCode()) {
        busy.close();
        return fail("Incorrect Device Code. Please repeat login with the correct Device Authentication Code");
    }
    if (connection->isDevAuthSessionTimeout()) {
        m_view.hideDialog();
        busy.close();
        Ombrix::Sync::uiPostEvent(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
        return Result::SessionExpired;
    }
    // This recursion happens at most once: the retry passes useCode true, so the branch cannot be
    // taken again. The password row comes back unless the login was stored or abandoned.
    if (connection->isDevAuthCodeRequired() && !useCode) {
        // The server wants this device authorised: the login goes on as a device-code login.
        busy.close();
        connection.reset();
        RecordMap& map = settings.front();
        (*map)[Ombrix::LOGINMODE_KEY] = "1";
        (*map)[Ombrix::PASSWORD_KEY] = "";
        (*map)[Ombrix::SHA1_PASSWORD_KEY] = "";
        m_view.showMode(true);
        const Result result = connect(settings, typedUrl, true);
        if (result != Result::Stored && result != Result::Abandoned)
            m_view.showMode(false);
        return result;
    }
    const std::string error = connection->getLastError();
    busy.close();
    return fail(connectFailure(error));
}

// The connection lives only in the inner block and the notice is closed before the code dialog
// opens; the server's message becomes the dialog's text.
std::optional<LoginController::Result> LoginController::obtainDeviceCode(RecordList& settings,
                                                                         const std::string& typedUrl)
{
    std::string serverMessage;
    {
        Busy busy(m_view, "Requesting Device Access, Please wait...");
        std::unique_ptr<LoginConnection> connection = m_connections(copyOf(settings));
        const bool accepted = connection->requestDeviceAccess();
        serverMessage = connection->getLastError();
        busy.close();
        if (!accepted) {
            Poco::Logger::get("Sync").error("OnOK : Error requesting Device Access: " + serverMessage);
            return fail(serverMessage.empty() ? connectFailure("") : serverMessage);
        }
    }
    m_view.hideDialog();
    const std::optional<std::string> code = m_view.askDeviceCode(
        Ombrix::Sync::Custom::gProductName + " Sync: Device Authorization Code", serverMessage, typedUrl);
    if (m_view.isExiting())
        return Result::Abandoned;
    if (!code) {
        m_view.bringBack();
        return Result::Cancelled;
    }
    (*settings.front())[Ombrix::DEV_AUTH_CODE_KEY] = *code;
    return std::nullopt;
}

LoginController::Result LoginController::secondFactor(LoginConnection& connection, RecordList& settings,
                                                      const std::string& account)
{
    // With kMaxSecurityCodeAttempts at 5, the fifth refused code fails with "refused 5 times" and
    // no sixth prompt; an empty code ends the loop at once.
    for (int attempt = 1;; ++attempt) {
        const std::string code = m_view.get2FACode();
        if (m_view.isExiting())
            return Result::Abandoned;
        if (code.empty())
            return fail(connectFailure("No Security Code Entered"));
        if (connection.do2FAVerification(code))
            return checkStatusAndStore(connection, settings, account, nullptr);
        if (noAnswer(connection.getLastOutcome()))
            return fail(connectFailure(connection.getLastError()));
        if (attempt >= kMaxSecurityCodeAttempts)
            return fail(connectFailure("The security code was refused " + std::to_string(attempt) + " times"));
        m_prompts.message("Incorrect Security Code", "Please re-enter the security code",
                          Ombrix::DesktopPrompts::Icon::Error);
        if (m_view.isExiting())
            return Result::Abandoned;
    }
}

// connect() passes its notice so it stays up during the status request; secondFactor passes null
// because its notice was already closed.
LoginController::Result LoginController::checkStatusAndStore(LoginConnection& connection, RecordList& settings,
                                                             const std::string& account, Busy* busy)
{
    RecordList status;
    const bool read = connection.getServerStatus(status);
    if (busy)
        busy->close();
    if (!read)
        return fail("Error getting server status!");
    if (status.empty())
        return fail("Empty Server status received!");
    const std::string os = recordValue(status.front(), "OS");
    if (!isAcceptedServerOs(os))
        return fail(connectFailure("Not a valid Cloud Server."));
    RecordMap& map = settings.front();
    (*map)[kOsKey] = os;
    // An account with '@' is taken as an email address; the server's "currentprofile" replaces it
    // as the stored profile, and without one the login fails.
    if (account.find('@') != std::string::npos) {
        const std::string profile = recordValue(status.front(), "currentprofile");
        if (profile.empty())
            return fail("Invalid username specified, Login with your email address failed!");
        (*map)[Ombrix::PROFILE_KEY] = profile;
    }
    return store(settings);
}

// Without a runner the result is Stored and nothing is kept. A refused setSettings brings the
// dialog back with no further message, since the runner has already told the user.
LoginController::Result LoginController::store(RecordList& settings)
{
    m_view.hideDialog();
    if (m_host.hasRunner()) {
        if (!m_host.setSettings(settings)) {
            m_view.bringBack();
            return Result::Failed;
        }
        Ombrix::Sync::uiPostEvent(Ombrix::Sync::SHOW_ADVANCED_OPTIONS_DIALOG, "", 0);
    }
    return Result::Stored;
}

// The message box is modal, so after it an exiting application skips bringBack and gets Abandoned.
LoginController::Result LoginController::fail(const std::string& message)
{
    m_prompts.message(kFailedTitle, message, Ombrix::DesktopPrompts::Icon::Error);
    if (m_view.isExiting())
        return Result::Abandoned;
    m_view.bringBack();
    return Result::Failed;
}

// An empty detail gives "Failed to connect to <product> Server."; any other detail is appended
// after one space.
std::string LoginController::connectFailure(const std::string& detail) const
{
    const std::string text = "Failed to connect to " + Ombrix::Sync::Custom::gProductName + " Server.";
    return detail.empty() ? text : text + " " + detail;
}
