/*
 * Fakes that stand in for the runner, the login dialog, the prompts and the server connection, so
 * the login controller's decisions can be watched without a server or windows. ServerScript says
 * how a server answers. scriptedConnections turns it into a factory that builds one
 * ScriptedConnection per settings list, each writing its settings and calls into a shared
 * ConnectionLog. FakeLoginHost keeps a stored login and records each list handed to setSettings.
 * RecordingLoginView and LoopPrompts record what was done as short strings and run hooks inside
 * each prompt, so a test can raise the exit flag during a nested loop.
 */
#pragma once

#include "LoginConnection.h"
#include "LoginHost.h"
#include "LoginView.h"
#include "OmbrixConstants.h"
#include "RecordingPrompts.h"
#include "RecordingUiEventSink.h"
#include "UiEventSink.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LoginTest {

// Installs a recording sink for the events to the user interface while it lives.
struct UiEventsScope {
    // The sink is installed for as long as this object lives.
    UiEventsScope() : events(std::make_shared<Ombrix::Sync::RecordingUiEventSink>())
    {
        Ombrix::Sync::UiEventSink::install(events);
    }
    // Uninstalls it, so no later code records into this sink.
    ~UiEventsScope() { Ombrix::Sync::UiEventSink::install(nullptr); }
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events;
};

// The runner as the login sees it: a stored login and the lists handed to setSettings.
class FakeLoginHost : public LoginHost {
public:
    // The stored login starts from makeRecordMap, so tests can write keys into it straight away.
    FakeLoginHost() : stored(makeRecordMap()) {}

    bool hasRunner() const override { return runner; }
    // Returns one map holding a copy of the stored login. Changes the controller makes to the
    // returned map leave the stored login as it was. The list is empty when there is no runner.
    RecordList getSettings() override
    {
        if (!runner)
            return {};
        return RecordList{std::make_shared<std::map<std::string, std::string>>(*stored)};
    }
    // Records the first map, or a fresh one for an empty list, before answering. A refused
    // hand-over therefore still shows up in handed.
    bool setSettings(RecordList& settings) override
    {
        handed.push_back(settings.empty() ? makeRecordMap() : settings.front());
        return accept;
    }
    // With mode "1" the secret goes under the device-code key instead of the password key. The
    // other key keeps its earlier value, so storing a device login after a password login leaves
    // the old password there.
    void storeLogin(const std::string& url, const std::string& profile, const std::string& password,
                    const std::string& mode = "0")
    {
        (*stored)[Ombrix::URL_KEY] = url;
        (*stored)[Ombrix::PROFILE_KEY] = profile;
        (*stored)[mode == "1" ? Ombrix::DEV_AUTH_CODE_KEY : Ombrix::PASSWORD_KEY] = password;
        (*stored)[Ombrix::LOGINMODE_KEY] = mode;
    }

    // "alice" with the approved device code "DEV-7" on the server, and that device login stored.
    template <typename Server>
    void storeDeviceLogin(Server& server)
    {
        // The stored URL is the server's own baseUrl, so the device login matches the server
        // exactly.
        server.state().addAccount("alice", "pw");
        server.state().addDeviceCode("alice", "DEV-7");
        storeLogin(server.baseUrl(), "alice", "DEV-7", "1");
    }

    // False makes hasRunner false and getSettings empty.
    bool runner = true;
    // The answer setSettings gives; false means the runner refused the login.
    bool accept = true;
    RecordMap stored;
    // One entry per setSettings call, in call order.
    std::vector<RecordMap> handed;
};

// The login dialog as the login sees it: records what was done to it as short words.
class RecordingLoginView : public LoginView {
public:
    void showBusy(const std::string& text) override { steps.push_back("busy " + text); }
    void hideBusy() override { steps.push_back("unbusy"); }
    void hideDialog() override { steps.push_back("hide"); }
    void bringBack() override { steps.push_back("back"); }
    void showMode(bool useCode) override { steps.push_back(useCode ? "mode code" : "mode password"); }
    // Records the step and the dialog's texts before running the hook, so the hook sees this
    // dialog already counted.
    std::optional<std::string> askDeviceCode(const std::string& title, const std::string& message,
                                             const std::string& url) override
    {
        steps.push_back("code dialog");
        codeDialogs.push_back({title, message, url});
        if (onCodeDialog)
            onCodeDialog();
        // Returning nothing means the user cancelled the dialog.
        return deviceCode;
    }
    // Answers are taken from the queue in order. Once it is empty, the answer is the empty string,
    // the same answer the second-factor tests use for a cancelled prompt.
    std::string get2FACode() override
    {
        steps.push_back("security code");
        if (onSecurityPrompt)
            onSecurityPrompt();
        if (securityCodes.empty())
            return std::string();
        std::string code = securityCodes.front();
        securityCodes.pop_front();
        return code;
    }
    // The controller reads this after each nested loop; hooks set it to simulate the application
    // exiting.
    bool isExiting() const override { return exiting; }

    // Counts steps that match the given text exactly, so "busy" alone matches nothing.
    int count(const std::string& step) const
    {
        int n = 0;
        for (const auto& s : steps)
            n += s == step;
        return n;
    }

    struct CodeDialog {
        std::string title, message, url;
    };
    // Every call in order; tests compare whole lists, first and last steps.
    std::vector<std::string> steps;
    // One entry per code dialog shown, with its title, message and URL.
    std::vector<CodeDialog> codeDialogs;
    std::optional<std::string> deviceCode; // the user's answer; nothing: cancelled
    std::function<void()> onCodeDialog;    // runs inside the dialog's loop (the tray's Exit, say)
    std::deque<std::string> securityCodes; // the user's answers to the second-factor prompt
    // Runs inside the second-factor prompt, after its step is recorded.
    std::function<void()> onSecurityPrompt;
    bool exiting = false;
};

// The recording prompts with a moment inside each prompt's loop (for the tray's Exit, say).
class LoopPrompts : public Ombrix::RecordingPrompts {
public:
    // The base records the message first, so the hook sees it in the prompt count.
    void message(const std::string& title, const std::string& text, Icon icon, wxWindow* parent = nullptr) override
    {
        Ombrix::RecordingPrompts::message(title, text, icon, parent);
        if (onPrompt)
            onPrompt();
    }
    // The answer is fixed by the base before the hook runs, so the hook cannot change it.
    bool askYesNo(const std::string& title, const std::string& text, wxWindow* parent = nullptr) override
    {
        const bool yes = Ombrix::RecordingPrompts::askYesNo(title, text, parent);
        if (onPrompt)
            onPrompt();
        return yes;
    }
    // The message boxes shown, as "title: text".
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        for (const auto& p : prompts())
            if (p.kind == Kind::Message)
                out.push_back(p.title + ": " + p.text);
        return out;
    }

    std::function<void()> onPrompt;
};

// A server's answers to one connection, scripted per case.
struct ServerScript {
    // True lets a password login through with no flags set.
    bool authenticates = true;
    // Copied into the connection when a password login is refused.
    bool twoFactor = false, badLogin = false, codeRequired = false, codeInvalid = false, sessionTimeout = false;
    std::string lastError;
    // The outcome reported after a refused password login.
    Ombrix::OmbrixOutcome failureOutcome = Ombrix::OmbrixOutcome::Refused;
    // Second factor: the accepted code.
    std::string securityCode = "123456";
    // The outcome reported after a wrong security code.
    Ombrix::OmbrixOutcome securityFailureOutcome = Ombrix::OmbrixOutcome::Refused;
    // Device access.
    bool grantsDeviceAccess = true;
    // Returned through getLastError after access is granted; the dialog shows it.
    std::string deviceMessage = "Approve this device on the web site";
    // A device-code login succeeds with this code (others are invalid).
    std::string deviceCode = "DEV-1";
    // Server status.
    bool statusReadable = true;
    // One record with OS "OMBRIX_LINUX" and no account name.
    RecordList status = {statusRecord("OMBRIX_LINUX", "")};

    // An empty account name leaves the "currentprofile" key out, meaning the server named no
    // account.
    static RecordMap statusRecord(const std::string& os, const std::string& currentProfile)
    {
        RecordMap map = makeRecordMap();
        (*map)["OS"] = os;
        if (!currentProfile.empty())
            (*map)["currentprofile"] = currentProfile;
        return map;
    }
};

// What the connections of one login were asked, across all of them.
struct ConnectionLog {
    // The settings each connection was built with, one entry per connection in build order.
    std::vector<RecordMap> builtWith;
    // Call names from all connections in order; second-factor calls carry the code, as "2fa 111".
    std::vector<std::string> calls;
    int count(const std::string& call) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == call;
        return n;
    }
};

// Answers one login's requests from a ServerScript and logs each call.
class ScriptedConnection : public LoginConnection {
public:
    // Keeps the first settings map, or a fresh one, and logs it at construction, so builtWith
    // grows even if the connection is never used.
    ScriptedConnection(const ServerScript& script, ConnectionLog& log, const RecordList& settings)
        : m_script(script), m_log(log), m_settings(settings.empty() ? makeRecordMap() : settings.front())
    {
        m_log.builtWith.push_back(m_settings);
    }

    // Clears the flags from any earlier call before answering. In device mode (login mode "1") an
    // expired session is refused first, then the device code must equal script.deviceCode: a sent
    // "DEV-1" against "OTHER" sets both code flags with a Refused outcome. In password mode the
    // script's flags, error and outcome are copied.
    bool authenticate() override
    {
        m_log.calls.push_back("authenticate");
        m_flags = Flags();
        if (recordValue(m_settings, Ombrix::LOGINMODE_KEY) == "1") {
            if (m_script.sessionTimeout)
                return refuse([this] { m_flags.sessionTimeout = true; });
            if (recordValue(m_settings, Ombrix::DEV_AUTH_CODE_KEY) != m_script.deviceCode)
                return refuse([this] { m_flags.codeRequired = m_flags.codeInvalid = true; });
            return m_authenticated = true;
        }
        if (m_script.authenticates)
            return m_authenticated = true;
        m_flags.twoFactor = m_script.twoFactor;
        m_flags.badLogin = m_script.badLogin;
        m_flags.codeRequired = m_script.codeRequired;
        m_flags.codeInvalid = m_script.codeInvalid;
        m_flags.sessionTimeout = m_script.sessionTimeout;
        m_error = m_script.lastError;
        m_outcome = m_script.failureOutcome;
        return false;
    }
    bool is2FARequired() const override { return m_flags.twoFactor; }
    bool isBadLogin() const override { return m_flags.badLogin; }
    bool isDevAuthCodeRequired() const override { return m_flags.codeRequired; }
    bool isDevAuthInvalidCode() const override { return m_flags.codeInvalid; }
    bool isDevAuthSessionTimeout() const override { return m_flags.sessionTimeout; }
    // The text is given out once and cleared, so a second call returns an empty string.
    std::string getLastError() override { return std::exchange(m_error, std::string()); }
    // Only an exact match is accepted and marks the connection as authenticated. A wrong code sets
    // a fixed error and the script's failure outcome.
    bool do2FAVerification(const std::string& code) override
    {
        m_log.calls.push_back("2fa " + code);
        if (code == m_script.securityCode) {
            m_outcome = Ombrix::OmbrixOutcome::Ok;
            return m_authenticated = true;
        }
        m_outcome = m_script.securityFailureOutcome;
        m_error = "Invalid security code";
        return false;
    }
    // The error text carries the approval message on success and the server's error otherwise.
    bool requestDeviceAccess() override
    {
        m_log.calls.push_back("device access");
        m_error = m_script.grantsDeviceAccess ? m_script.deviceMessage : m_script.lastError;
        return m_script.grantsDeviceAccess;
    }
    // Fails until authenticate or the second factor has succeeded, and whenever the script makes
    // the status unreadable.
    bool getServerStatus(RecordList& status) override
    {
        m_log.calls.push_back("status");
        if (!m_authenticated || !m_script.statusReadable)
            return false;
        status = m_script.status;
        return true;
    }
    Ombrix::OmbrixOutcome getLastOutcome() const override { return m_outcome; }

private:
    struct Flags {
        bool twoFactor = false, badLogin = false, codeRequired = false, codeInvalid = false, sessionTimeout = false;
    };
    // Applies the given flag setter, sets a Refused outcome and returns false, so callers can
    // return its result directly.
    template <typename F>
    bool refuse(F set)
    {
        set();
        m_outcome = Ombrix::OmbrixOutcome::Refused;
        return false;
    }

    // Held by reference: the script must outlive the connection.
    const ServerScript& m_script;
    ConnectionLog& m_log;
    RecordMap m_settings;
    Flags m_flags;
    // Set only by a successful authenticate or second factor; getServerStatus needs it.
    bool m_authenticated = false;
    std::string m_error;
    Ombrix::OmbrixOutcome m_outcome = Ombrix::OmbrixOutcome::Ok;
};

// Captures both arguments by reference, so they must outlive every connection the factory builds.
// Each call of the factory builds a new connection that logs into the same ConnectionLog.
inline LoginConnectionFactory scriptedConnections(const ServerScript& script, ConnectionLog& log)
{
    return [&script, &log](const RecordList& settings) -> std::unique_ptr<LoginConnection> {
        return std::make_unique<ScriptedConnection>(script, log, settings);
    };
}

} // namespace LoginTest
