// The login's decisions over a scripted server, a recording dialog and recording prompts.

#include "LoginController.h"
#include "LoginFakes.h"
#include "RecordingUiEventSink.h"
#include "UiEventSink.h"

#include "LevelLogCapture.h"

#include <gtest/gtest.h>

using namespace LoginTest;
using Ombrix::OmbrixOutcome;
using Result = LoginController::Result;
using Ombrix::Sync::RecordingUiEventSink;
using Ombrix::Sync::UiEventSink;

namespace {

const std::string kUrl = "https://cloud.example.com";

// Builds a password-mode form whose defaults the accepted cases expect to be stored. Each argument
// overrides one field, so a case changes only the value it is about.
LoginForm passwordForm(const std::string& url = kUrl, const std::string& account = "alice",
                       const std::string& password = "pw")
{
    LoginForm form;
    form.url = url;
    form.account = account;
    form.password = password;
    return form;
}

// Reuses passwordForm with an empty password and only turns on useCode. A device-mode case
// therefore also checks that no password is asked for.
LoginForm codeForm(const std::string& url = kUrl, const std::string& account = "alice")
{
    LoginForm form = passwordForm(url, account, "");
    form.useCode = true;
    return form;
}

// Short alias for recordValue, so each expectation reads as a key lookup in a handed or built
// settings map.
std::string value(const RecordMap& map, const std::string& key) { return recordValue(map, key); }

} // namespace

// Each test gets a fresh fake runner, dialog, prompts, server script and connection log. These
// live as members, so they outlive every controller and connection built during the test.
class LoginControllerTest : public ::testing::Test {
protected:
    // The recording sink is installed globally so the controller's events to the user interface
    // can be counted.
    void SetUp() override
    {
        // A new sink per test keeps the event counts of one test out of the next.
        events = std::make_shared<RecordingUiEventSink>();
        UiEventSink::install(events);
        // "DEV-1" is also the code ServerScript accepts by default, so a device login succeeds
        // unless a test clears this answer or changes the script.
        view.deviceCode = "DEV-1";
    }
    // Uninstalls the sink so no later test records into this one's list.
    void TearDown() override { UiEventSink::install(nullptr); }

    // Builds a new controller for every call. A test may log in twice, and only the host, view,
    // prompts and connection log carry state between the two logins.
    Result login(const LoginForm& form)
    {
        // The factory captures script and connections by reference, so script changes made before
        // this call take effect and every connection is logged.
        LoginController controller(host, view, prompts, scriptedConnections(script, connections));
        return controller.login(form);
    }
    // The message boxes shown, as "title: message".
    std::vector<std::string> boxes() const { return prompts.boxes(); }
    // Gives the last map passed to setSettings, or a default RecordMap when nothing was handed.
    // The validation table checks this with ASSERT_TRUE to require that something was handed.
    RecordMap handed() const { return host.handed.empty() ? RecordMap() : host.handed.back(); }

    // The fake runner. It holds the stored login the form and the empty-password rule read, and
    // records what the login hands over.
    FakeLoginHost host;
    RecordingLoginView view;
    LoopPrompts prompts;
    // Each scripted connection reads this by reference; its defaults accept the login.
    ServerScript script;
    // Collects the settings and calls of every connection made by one or more logins of the test.
    ConnectionLog connections;
    std::shared_ptr<RecordingUiEventSink> events;
};

// --- the typed values ------------------------------------------------------------------------

struct ValidationCase {
    // Used both as the test's name by the instantiation's name generator and by PrintTo, so it
    // must be letters and digits only.
    std::string name;
    // The values typed into the dialog.
    LoginForm form;
    std::function<void(FakeLoginHost&)> stored; // the stored login, when any
    std::string message;                        // empty: the login goes ahead
    std::string passwordSent;                   // what the login used, when it went ahead
};

// gtest prints a parameter through PrintTo, so a failure names the case instead of dumping the
// struct's bytes.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class LoginValidation : public LoginControllerTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(LoginValidation, RefusesBadValuesBeforeAnyRequest)
{
    const ValidationCase& c = GetParam();
    // The stored login is written before the controller runs, so both the empty-password rule and
    // the form see it.
    if (c.stored)
        c.stored(host);
    const Result result = login(c.form);
    // An empty message means the case is expected to pass validation, reach the server and be
    // handed to the runner with no box shown.
    if (c.message.empty()) {
        EXPECT_EQ(result, Result::Stored);
        EXPECT_TRUE(boxes().empty());
        ASSERT_TRUE(handed());
        // Device mode sends no password, so the sent password is checked only for password logins.
        // front() is the first connection's settings.
        if (!c.form.useCode) {
            EXPECT_EQ(value(connections.builtWith.front(), Ombrix::PASSWORD_KEY), c.passwordSent);
        }
        return;
    }
    // A refused value must produce exactly one box titled "Failed To Connect", build no connection
    // and hand nothing. Its only dialog step is "back", so no busy notice appears before
    // validation.
    EXPECT_EQ(result, Result::Failed);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Failed To Connect: " + c.message});
    EXPECT_TRUE(connections.builtWith.empty()) << "no request for refused values";
    EXPECT_TRUE(host.handed.empty());
    EXPECT_EQ(view.steps, std::vector<std::string>{"back"});
}

// This stored address differs from kUrl only in the host's letter case and a trailing slash. The
// table expects it to count as the same server, and "ALICE" as the same account, so the stored
// password is sent.
const auto storedAlice = [](FakeLoginHost& h) { h.storeLogin("https://Cloud.Example.com/", "alice", "stored-pw"); };

INSTANTIATE_TEST_SUITE_P(
    Table, LoginValidation,
    ::testing::Values(
        ValidationCase{"SchemeInCapitals", passwordForm("HTTPS://cloud.example.com"), {}, "Invalid Device URL specified", ""},
        ValidationCase{"LeadingBlank", passwordForm(" https://cloud.example.com"), {}, "Invalid Device URL specified", ""},
        ValidationCase{"OtherScheme", passwordForm("ftp://cloud.example.com"), {}, "Invalid Device URL specified", ""},
        ValidationCase{"OnlyAScheme", passwordForm("https:/cloud"), {}, "Invalid Device URL specified", ""},
        ValidationCase{"EmptyAccount", passwordForm(kUrl, ""), {}, "Invalid account specified", ""},
        ValidationCase{"EmptyPasswordNothingStored", passwordForm(kUrl, "alice", ""), {}, "Invalid password specified", ""},
        ValidationCase{"EmptyPasswordStoredForAnotherAccount", passwordForm(kUrl, "bob", ""), storedAlice,
                       "Invalid password specified", ""},
        ValidationCase{"EmptyPasswordStoredForAnotherServer", passwordForm("https://evil.example.net", "alice", ""),
                       storedAlice, "Invalid password specified", ""},
        ValidationCase{"EmptyPasswordStoredAsDeviceCode", passwordForm(kUrl, "alice", ""),
                       [](FakeLoginHost& h) { h.storeLogin(kUrl, "alice", "DEV-OLD", "1"); },
                       "Invalid password specified", ""},
        ValidationCase{"EmptyPasswordKeepsTheStoredOne", passwordForm(kUrl, "ALICE", ""), storedAlice, "", "stored-pw"},
        ValidationCase{"TypedPasswordReplacesTheStoredOne", passwordForm(kUrl, "alice", "new-pw"), storedAlice, "", "new-pw"},
        ValidationCase{"PathAfterTheHost", passwordForm("https://cloud.example.com/sync"), {}, "", "pw"},
        ValidationCase{"DeviceModeNeedsNoPassword", codeForm(), {}, "", ""}),
    [](const auto& info) { return info.param.name; });

// A stored key the form does not set is preloaded to show that the handed map keeps it alongside
// the typed values.
TEST_F(LoginControllerTest, PasswordModeHandsTheRunnerTheTypedLogin)
{
    (*host.stored)[Ombrix::SHA1_PASSWORD_KEY] = "kept";
    // The typed address keeps its path and trailing slash, and the account mixes a non-ASCII
    // capital with ASCII capitals.
    ASSERT_EQ(login(passwordForm("https://cloud.example.com/sub/", "ÄLICE Smith", "Pw 1")), Result::Stored);
    const RecordMap map = handed();
    EXPECT_EQ(value(map, Ombrix::URL_KEY), "https://cloud.example.com/sub/") << "stored as typed";
    // Only ASCII letters are lowered: "ÄLICE Smith" becomes "Älice smith", the "Ä" staying as
    // typed.
    EXPECT_EQ(value(map, Ombrix::PROFILE_KEY), "Älice smith") << "only A to Z are lowered";
    EXPECT_EQ(value(map, Ombrix::PASSWORD_KEY), "Pw 1");
    EXPECT_EQ(value(map, Ombrix::LOGINMODE_KEY), "0");
    EXPECT_EQ(value(map, Ombrix::SHA1_PASSWORD_KEY), "kept");
    // The "os" value comes from the server's status record, whose default OS is "OMBRIX_LINUX".
    EXPECT_EQ(value(map, "os"), "OMBRIX_LINUX");
    // The busy notice is raised and taken down around the check, then the dialog is hidden;
    // nothing brings it back after success.
    EXPECT_EQ(view.steps, (std::vector<std::string>{"busy Checking connection, Please wait...", "unbusy", "hide"}));
    // A stored login raises exactly one UI event, the one showing the advanced options.
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].type, Ombrix::Sync::SHOW_ADVANCED_OPTIONS_DIALOG);
}

// The stored password and its SHA1 form are preloaded so the test can show that a device login
// clears both in the handed map.
TEST_F(LoginControllerTest, DeviceModeAsksForAccessThenLogsInWithTheCode)
{
    (*host.stored)[Ombrix::SHA1_PASSWORD_KEY] = "old";
    (*host.stored)[Ombrix::PASSWORD_KEY] = "old";
    ASSERT_EQ(login(codeForm("https://cloud.example.com/")), Result::Stored);
    const RecordMap map = handed();
    EXPECT_EQ(value(map, Ombrix::LOGINMODE_KEY), "1");
    // A device login hands both password keys empty, whatever was stored before.
    EXPECT_EQ(value(map, Ombrix::PASSWORD_KEY), "");
    EXPECT_EQ(value(map, Ombrix::SHA1_PASSWORD_KEY), "");
    EXPECT_EQ(value(map, Ombrix::DEV_AUTH_CODE_KEY), "DEV-1");
    // Device access is requested first; only after the user answers is the code sent through
    // authenticate, followed by the status check.
    EXPECT_EQ(connections.calls, (std::vector<std::string>{"device access", "authenticate", "status"}));
    ASSERT_EQ(view.codeDialogs.size(), 1u);
    EXPECT_EQ(view.codeDialogs[0].title, "Ombrix Sync: Device Authorization Code");
    // The message is what ScriptedConnection::requestDeviceAccess leaves in its error text on
    // success, read back through getLastError.
    EXPECT_EQ(view.codeDialogs[0].message, "Approve this device on the web site");
    EXPECT_EQ(view.codeDialogs[0].url, "https://cloud.example.com/") << "the URL exactly as typed";
    // The device-access busy notice is taken down and the dialog hidden before the code dialog
    // opens; the usual check follows.
    EXPECT_EQ(view.steps, (std::vector<std::string>{"busy Requesting Device Access, Please wait...", "unbusy", "hide",
                                                    "code dialog", "busy Checking connection, Please wait...",
                                                    "unbusy", "hide"}));
}

// --- what the server answered ----------------------------------------------------------------

struct OutcomeCase {
    // Test name, also printed by PrintTo.
    std::string name;
    // Adjusts the default script, which accepts the login, into this case's server.
    std::function<void(ServerScript&)> server;
    // Picks codeForm when true, passwordForm otherwise.
    bool useCode;
    Result result;
    std::string box; // "title: message", empty for none
    // Whether one SHOW_AUTHCODE_TIMEOUT_DIALOG event is expected.
    bool sessionEvent;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class LoginOutcome : public LoginControllerTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Beyond each case's own result and box, every case must hold the same rules. Only a stored login
// is handed over and raises the advanced-options event. Every busy notice is taken down. A failure
// ends by bringing the dialog back, and an expired session never brings it back.
TEST_P(LoginOutcome, TellsTheUserWhatTheServerSaid)
{
    const OutcomeCase& c = GetParam();
    c.server(script);
    // The script is adjusted before login, since each connection reads it by reference.
    const Result result = login(c.useCode ? codeForm() : passwordForm());
    EXPECT_EQ(result, c.result);
    if (c.box.empty()) {
        EXPECT_TRUE(boxes().empty());
    } else {
        EXPECT_EQ(boxes(), std::vector<std::string>{c.box});
    }
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), c.sessionEvent ? 1u : 0u);
    EXPECT_EQ(host.handed.size(), c.result == Result::Stored ? 1u : 0u);
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_ADVANCED_OPTIONS_DIALOG), c.result == Result::Stored ? 1u : 0u);
    // The count of "unbusy" must equal the count of both busy texts together, so a path that
    // leaves early still hides its notice.
    EXPECT_EQ(view.count("unbusy"), view.count("busy Checking connection, Please wait...") +
                                        view.count("busy Requesting Device Access, Please wait..."))
        << "the busy notice never stays up";
    if (c.result == Result::Failed) {
        EXPECT_EQ(view.steps.back(), "back");
    }
    if (c.result == Result::SessionExpired) {
        EXPECT_EQ(view.count("back"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginOutcome,
    ::testing::Values(
        OutcomeCase{"Accepted", [](ServerScript&) {}, false, Result::Stored, "", false},
        OutcomeCase{"StatusUnreadable", [](ServerScript& s) { s.statusReadable = false; }, false, Result::Failed,
                    "Failed To Connect: Error getting server status!", false},
        OutcomeCase{"StatusEmpty", [](ServerScript& s) { s.status.clear(); }, false, Result::Failed,
                    "Failed To Connect: Empty Server status received!", false},
        OutcomeCase{"OsInOtherCase", [](ServerScript& s) { s.status = {ServerScript::statusRecord("ombrix_linux", "")}; },
                    false, Result::Failed, "Failed To Connect: Failed to connect to Ombrix Server. Not a valid Cloud Server.",
                    false},
        OutcomeCase{"OsMissing", [](ServerScript& s) { s.status = {ServerScript::statusRecord("", "")}; }, false,
                    Result::Failed, "Failed To Connect: Failed to connect to Ombrix Server. Not a valid Cloud Server.", false},
        OutcomeCase{"OsDarwin", [](ServerScript& s) { s.status = {ServerScript::statusRecord("OMBRIX_DARWIN", "")}; },
                    false, Result::Stored, "", false},
        OutcomeCase{"BadLogin",
                    [](ServerScript& s) {
                        // A refused password with badLogin set: the box appends the server's text
                        // after "Failed to connect to Ombrix Server.".
                        s.authenticates = false;
                        s.badLogin = true;
                        s.lastError = "Invalid username or password";
                    },
                    false, Result::Failed, "Failed To Connect: Failed to connect to Ombrix Server. Invalid username or password",
                    false},
        OutcomeCase{"Unreachable",
                    [](ServerScript& s) {
                        // A transport outcome gives the same box format as a refusal, ending in
                        // the server's text.
                        s.authenticates = false;
                        s.lastError = "Connection refused";
                        s.failureOutcome = OmbrixOutcome::Transport;
                    },
                    false, Result::Failed, "Failed To Connect: Failed to connect to Ombrix Server. Connection refused", false},
        OutcomeCase{"FailureWithoutText", [](ServerScript& s) { s.authenticates = false; }, false, Result::Failed,
                    "Failed To Connect: Failed to connect to Ombrix Server.", false},
        OutcomeCase{"SessionExpired",
                    [](ServerScript& s) {
                        // An expired session on a password login gives SessionExpired with no box,
                        // only the timeout event.
                        s.authenticates = false;
                        s.sessionTimeout = true;
                    },
                    false, Result::SessionExpired, "", true},
        OutcomeCase{"DeviceSessionExpired", [](ServerScript& s) { s.sessionTimeout = true; }, true, Result::SessionExpired,
                    "", true},
        OutcomeCase{"DeviceCodeRefused", [](ServerScript& s) { s.deviceCode = "OTHER"; }, true, Result::Failed,
                    "Failed To Connect: Incorrect Device Code. Please repeat login with the correct Device Authentication Code",
                    false},
        OutcomeCase{"DeviceAccessRefused",
                    [](ServerScript& s) {
                        // A refused device-access request shows the server's text alone, without
                        // the "Failed to connect" sentence. With no text, the case below falls
                        // back to that sentence.
                        s.grantsDeviceAccess = false;
                        s.lastError = "Unknown account";
                    },
                    true, Result::Failed, "Failed To Connect: Unknown account", false},
        OutcomeCase{"DeviceAccessFailedWithoutText", [](ServerScript& s) { s.grantsDeviceAccess = false; }, true,
                    Result::Failed, "Failed To Connect: Failed to connect to Ombrix Server.", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoginControllerTest, AFailedDeviceAccessRequestIsLoggedWithTheServersText)
{
    // A refused device-access request whose server text is also expected in the log line.
    script.grantsDeviceAccess = false;
    script.lastError = "Unknown account";
    // The capture exists before login, so it sees the error the login writes under "Sync".
    TestSupport::LevelLogCapture log("Sync");
    login(codeForm());
    // Exactly one error line, with "OnOK : Error requesting Device Access: " before the server's
    // text; no code dialog is opened.
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "OnOK : Error requesting Device Access: Unknown account");
    EXPECT_TRUE(view.codeDialogs.empty());
}

TEST_F(LoginControllerTest, ARunnerThatRefusesTheLoginBringsTheDialogBack)
{
    // setSettings still records the map but answers false, which the controller must treat as a
    // failed login.
    host.accept = false;
    EXPECT_EQ(login(passwordForm()), Result::Failed);
    EXPECT_EQ(view.steps.back(), "back");
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_ADVANCED_OPTIONS_DIALOG), 0u);
}

TEST_F(LoginControllerTest, WithoutARunnerTheLoginIsCheckedButStoredNowhere)
{
    // With no runner, getSettings returns an empty list and setSettings is never reached. The
    // checked login counts as Stored with nothing handed and no advanced-options event.
    host.runner = false;
    EXPECT_EQ(login(passwordForm()), Result::Stored);
    EXPECT_TRUE(host.handed.empty());
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_ADVANCED_OPTIONS_DIALOG), 0u);
}

// --- e-mail logins ---------------------------------------------------------------------------

TEST_F(LoginControllerTest, AnEmailLoginIsStoredUnderTheServersAccountName)
{
    // The status names the server's account through "currentprofile", which an e-mail login needs.
    script.status = {ServerScript::statusRecord("OMBRIX_LINUX", "alice")};
    ASSERT_EQ(login(passwordForm(kUrl, "Alice@Example.COM")), Result::Stored);
    // The e-mail address is sent in lower case, but the login is stored under the account name
    // from the status.
    EXPECT_EQ(value(connections.builtWith.front(), Ombrix::PROFILE_KEY), "alice@example.com");
    EXPECT_EQ(value(handed(), Ombrix::PROFILE_KEY), "alice");
}

TEST_F(LoginControllerTest, AnEmailLoginWithoutTheServersAccountNameFails)
{
    // The default status has no "currentprofile" key, so the e-mail login cannot be mapped and
    // fails with its own box.
    EXPECT_EQ(login(passwordForm(kUrl, "alice@example.com")), Result::Failed);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Failed To Connect: Invalid username specified, Login with your email address failed!"});
    EXPECT_TRUE(host.handed.empty());
}

// --- second factor ---------------------------------------------------------------------------

class SecondFactor : public LoginControllerTest {
protected:
    // Every test here starts from a refused password login with the second-factor flag, so the
    // controller goes straight to the security-code prompt.
    void SetUp() override
    {
        LoginControllerTest::SetUp();
        script.authenticates = false;
        script.twoFactor = true;
    }
    // Counts how often the dialog asked for a security code.
    int codePrompts() const { return view.count("security code"); }
};

TEST_F(SecondFactor, RefusedTwiceThenAcceptedRunsTheStatusChecksAndTheMapping)
{
    // Two wrong answers, then the code the script accepts.
    view.securityCodes = {"111", "222", "123456"};
    script.status = {ServerScript::statusRecord("OMBRIX_WIN32", "alice")};
    ASSERT_EQ(login(passwordForm(kUrl, "alice@example.com")), Result::Stored);
    // Each refused code shows one "Incorrect Security Code" box before the next prompt.
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Incorrect Security Code: Please re-enter the security code",
                                                 "Incorrect Security Code: Please re-enter the security code"}));
    // The status is checked only after the accepted code, so the OS and account mapping come from
    // that later status.
    EXPECT_EQ(connections.calls,
              (std::vector<std::string>{"authenticate", "2fa 111", "2fa 222", "2fa 123456", "status"}));
    EXPECT_EQ(value(handed(), "os"), "OMBRIX_WIN32");
    EXPECT_EQ(value(handed(), Ombrix::PROFILE_KEY), "alice");
    EXPECT_EQ(view.steps.front(), "busy Checking connection, Please wait...");
    // The dialog is hidden right after the busy notice appears, before the prompt opens.
    EXPECT_EQ(view.steps[1], "hide") << "the dialog is hidden before the prompt";
}

TEST_F(SecondFactor, AnInvalidServerAfterTheSecondFactorIsRefused)
{
    view.securityCodes = {"123456"};
    // "Linux" is not a valid OS name, so the same server check applies after the second factor.
    script.status = {ServerScript::statusRecord("Linux", "")};
    EXPECT_EQ(login(passwordForm()), Result::Failed);
    EXPECT_EQ(boxes().back(), "Failed To Connect: Failed to connect to Ombrix Server. Not a valid Cloud Server.");
    EXPECT_TRUE(host.handed.empty());
}

TEST_F(SecondFactor, CancellingThePromptEndsTheLogin)
{
    // An empty answer counts as a cancelled prompt and ends the login with "No Security Code
    // Entered".
    view.securityCodes = {""};
    EXPECT_EQ(login(passwordForm()), Result::Failed);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Failed To Connect: Failed to connect to Ombrix Server. No Security Code Entered"});
    EXPECT_EQ(view.steps.back(), "back");
    EXPECT_TRUE(host.handed.empty());
}

TEST_F(SecondFactor, GivesUpAfterTheCappedNumberOfRefusedCodes)
{
    // More wrong answers are queued than the cap allows, so the prompt count shows where the
    // controller stops.
    for (int i = 0; i < 10; ++i)
        view.securityCodes.push_back("wrong" + std::to_string(i));
    EXPECT_EQ(login(passwordForm()), Result::Failed);
    EXPECT_EQ(codePrompts(), LoginController::kMaxSecurityCodeAttempts);
    const std::vector<std::string> shown = boxes();
    // One box per prompt: a "re-enter" box for each refusal but the last, then the final failure.
    // The final text names 5 refusals, so this passes only while the cap is 5.
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(LoginController::kMaxSecurityCodeAttempts));
    EXPECT_EQ(shown.back(), "Failed To Connect: Failed to connect to Ombrix Server. The security code was refused 5 times");
    EXPECT_EQ(view.steps.back(), "back");
}

TEST_F(SecondFactor, ALostConnectionIsNoRefusedCode)
{
    view.securityCodes = {"123", "123456"};
    // A wrong code now fails with a timeout instead of a refusal.
    script.securityFailureOutcome = OmbrixOutcome::TimedOut;
    EXPECT_EQ(login(passwordForm()), Result::Failed);
    // A failure other than a refusal is not retried: one prompt and one failure box.
    EXPECT_EQ(codePrompts(), 1);
    EXPECT_EQ(boxes().size(), 1u);
    // rfind with position 0 tests that the box starts with the failure sentence, whatever text
    // follows.
    EXPECT_EQ(boxes()[0].rfind("Failed To Connect: Failed to connect to Ombrix Server.", 0), 0u);
}

// --- device authorisation --------------------------------------------------------------------

TEST_F(LoginControllerTest, CancellingTheCodeDialogBringsTheLoginBackWithoutAMessage)
{
    // No answer from the code dialog means the user cancelled it.
    view.deviceCode.reset();
    // A cancel shows no prompt of any kind, brings the dialog back and stops after the
    // device-access request.
    EXPECT_EQ(login(codeForm()), Result::Cancelled);
    EXPECT_TRUE((prompts.count() == 0));
    EXPECT_EQ(view.steps.back(), "back");
    EXPECT_EQ(connections.calls, std::vector<std::string>{"device access"});
}

TEST_F(LoginControllerTest, APasswordLoginTheServerWantsAuthorisedSwitchesToTheDeviceCodeFlow)
{
    // The password is refused with codeRequired set, which must switch the login to the
    // device-code flow.
    script.authenticates = false;
    script.codeRequired = true;
    ASSERT_EQ(login(passwordForm()), Result::Stored);
    // The password attempt is followed by the device-code flow's own requests on a new connection.
    EXPECT_EQ(connections.calls, (std::vector<std::string>{"authenticate", "device access", "authenticate", "status"}));
    // The dialog is switched to code mode once and never back.
    EXPECT_EQ(view.count("mode code"), 1);
    EXPECT_EQ(view.count("mode password"), 0);
    const RecordMap map = handed();
    EXPECT_EQ(value(map, Ombrix::LOGINMODE_KEY), "1");
    EXPECT_EQ(value(map, Ombrix::PASSWORD_KEY), "") << "the typed password is not kept for a device login";
    EXPECT_EQ(value(map, Ombrix::DEV_AUTH_CODE_KEY), "DEV-1");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(LoginControllerTest, ACancelledSwitchLeavesTheDialogInPasswordMode)
{
    script.authenticates = false;
    script.codeRequired = true;
    // The user cancels the code dialog opened by the switch.
    view.deviceCode.reset();
    EXPECT_EQ(login(passwordForm()), Result::Cancelled);
    EXPECT_EQ(view.count("mode code"), 1);
    // The last step switches the dialog back to password mode, so the form shows what the user
    // typed.
    EXPECT_EQ(view.steps.back(), "mode password");
    EXPECT_TRUE(host.handed.empty());
}

// --- addresses -------------------------------------------------------------------------------

TEST_F(LoginControllerTest, TheFormShowsTheStoredLoginButNeverTheSecret)
{
    std::optional<LoginForm> form = LoginController::formFromSettings(host);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->url, "https://") << "an empty address starts as an encrypted one";
    EXPECT_EQ(form->account, "");
    EXPECT_FALSE(form->useCode);

    // The stored password must not be put back into the form.
    host.storeLogin("https://cloud.example.com", "alice", "stored-pw");
    form = LoginController::formFromSettings(host);
    EXPECT_EQ(form->url, "https://cloud.example.com");
    EXPECT_EQ(form->account, "alice");
    EXPECT_EQ(form->password, "");

    // A stored mode of "1" opens the form in device-code mode.
    host.storeLogin("https://cloud.example.com", "alice", "DEV-9", "1");
    EXPECT_TRUE(LoginController::formFromSettings(host)->useCode);

    // Without a runner there is no form at all.
    host.runner = false;
    EXPECT_FALSE(LoginController::formFromSettings(host));
}

TEST_F(LoginControllerTest, AnUnencryptedRemoteServerNeedsTheUsersConsent)
{
    // The user refuses the warning about an unencrypted connection.
    prompts.answerNo();
    // Refusing gives Cancelled, and the yes/no prompt is the only prompt shown.
    EXPECT_EQ(login(passwordForm("http://cloud.example.com")), Result::Cancelled);
    ASSERT_EQ(prompts.count(), 1u);
    EXPECT_EQ(prompts.prompts()[0].kind, Ombrix::RecordingPrompts::Kind::YesNo);
    EXPECT_EQ(prompts.prompts()[0].title, "Unencrypted Connection");
    EXPECT_NE(prompts.prompts()[0].text.find("unencrypted"), std::string::npos);
    // No connection is built before the user agrees.
    EXPECT_TRUE(connections.builtWith.empty()) << "nothing is sent before the user agrees";

    // Clears the recorded prompts from the first login before answering yes.
    prompts.clear();
    prompts.answerYes();
    EXPECT_EQ(login(passwordForm("http://cloud.example.com")), Result::Stored);
    EXPECT_EQ(value(handed(), Ombrix::URL_KEY), "http://cloud.example.com");
}

TEST_F(LoginControllerTest, TheLocalMachineAndEncryptedServersNeedNoWarning)
{
    // The loopback address, localhost, the IPv6 loopback in brackets with a port, and https all go
    // ahead without a yes/no prompt.
    for (const std::string url : {"http://127.0.0.1:8080", "http://localhost/", "http://[::1]:81", "https://cloud.example.com"}) {
        prompts.clear();
        EXPECT_EQ(login(passwordForm(url)), Result::Stored) << url;
        EXPECT_TRUE((prompts.count() == 0)) << url;
    }
}

TEST_F(LoginControllerTest, TheSameServerWrittenAnotherWayKeepsTheStoredAddress)
{
    // The stored address is written with capitals in the host and a trailing slash.
    host.storeLogin("https://Cloud.Example.com/", "alice", "stored-pw");
    // The same server typed another way with an empty password: the stored spelling and password
    // are handed.
    ASSERT_EQ(login(passwordForm("https://cloud.example.com", "alice", "")), Result::Stored);
    EXPECT_EQ(value(handed(), Ombrix::URL_KEY), "https://Cloud.Example.com/") << "the runner sees no change of account";
    EXPECT_EQ(value(handed(), Ombrix::PASSWORD_KEY), "stored-pw");

    // A different path counts as a different address, so the typed URL is handed as is.
    ASSERT_EQ(login(passwordForm("https://cloud.example.com/other", "alice", "pw")), Result::Stored);
    EXPECT_EQ(value(handed(), Ombrix::URL_KEY), "https://cloud.example.com/other");
}

// --- the application exits while a nested loop runs -----------------------------------------

struct ExitCase {
    std::string name;
    // Adjusts the default script for this case.
    std::function<void(ServerScript&)> server;
    std::vector<std::string> codes; // answers to the security code prompt
    // The values typed into the dialog.
    LoginForm form;
    std::size_t exitAtPrompt; // the exit comes during this prompt (1 the first); 0: during the code dialog
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitDuringLogin : public LoginControllerTest, public ::testing::WithParamInterface<ExitCase> {};

// The exit flag is raised from inside a prompt or the code dialog. The controller must then return
// Abandoned: it must not bring the dialog back, hand anything over, show another prompt or raise
// any UI event.
TEST_P(ExitDuringLogin, DoesNothingFurther)
{
    const ExitCase& c = GetParam();
    c.server(script);
    view.securityCodes.assign(c.codes.begin(), c.codes.end());
    // Prompts are counted across the prompts and the second-factor question of the dialog.
    auto shown = [this] { return prompts.count() + static_cast<std::size_t>(view.count("security code")); };
    // Raises the flag when the prompt count reaches this case's number; the "or" keeps it raised
    // once set.
    prompts.onPrompt = [this, &c, shown] { view.exiting = view.exiting || shown() == c.exitAtPrompt; };
    view.onSecurityPrompt = [this, &c, shown] { view.exiting = view.exiting || shown() == c.exitAtPrompt; };
    // The code dialog raises the flag only in the case whose exit point is 0.
    view.onCodeDialog = [this, &c] { view.exiting = c.exitAtPrompt == 0; };

    EXPECT_EQ(login(c.form), Result::Abandoned);
    EXPECT_EQ(view.count("back"), 0);
    EXPECT_TRUE(host.handed.empty());
    // An equal count proves nothing was shown after the prompt where the exit came.
    EXPECT_EQ(shown(), c.exitAtPrompt) << "no prompt after the nested loop";
    EXPECT_EQ(events->events().size(), 0u);
}

// Refuses the password with the second-factor flag; shared by two cases.
const auto twoFactor = [](ServerScript& s) {
    s.authenticates = false;
    s.twoFactor = true;
};

// RefusedCodeBox refuses the first code "1", so prompt 1 is the security-code prompt and prompt 2
// is the "Incorrect Security Code" box. FailureBox makes the status unreadable, so its failure box
// is prompt 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitDuringLogin,
    ::testing::Values(ExitCase{"UnencryptedWarning", [](ServerScript&) {}, {}, passwordForm("http://cloud.example.com"), 1},
                      ExitCase{"SecurityCodePrompt", twoFactor, {"123456"}, passwordForm(), 1},
                      ExitCase{"RefusedCodeBox", twoFactor, {"1", "123456"}, passwordForm(), 2},
                      ExitCase{"FailureBox", [](ServerScript& s) { s.statusReadable = false; }, {}, passwordForm(), 1},
                      ExitCase{"CodeDialog", [](ServerScript&) {}, {}, codeForm(), 0}),
    [](const auto& info) { return info.param.name; });
