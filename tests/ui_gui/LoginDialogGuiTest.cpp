// The login dialog on a real display, with a real runner and the fake server over loopback.

#include "LoginGuiSupport.h"
#include "AppTestSupport.h"

#include <gdk/gdkkeysyms.h>

#include "FSAppRunner.h"
#include "FakeCloudServer.h"
#include "RecordingUiEventSink.h"
#include "TempDir.h"
#include "UiEventSink.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <wx/button.h>
#include <wx/stattext.h>

using namespace LoginGui;

namespace {
const std::string kAccount = "alice";
const std::string kPassword = "s3cret-Pa55";
} // namespace

// Each test gets a temp folder, a fake server holding one account, and a runner whose config file
// lives in that folder.
class LoginDialogGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new sink for each test, so event counts start at zero.
        events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
        Ombrix::Sync::UiEventSink::install(events);
        server.state().addAccount(kAccount, kPassword);
        Ombrix::Sync::FSAppRunner::Options options;
        options.configFilePath = dir / "syncclientconfig.xml";
        auto runner = std::make_unique<Ombrix::Sync::FSAppRunner>("/usr/bin", dir / "data", dir / "Sync", "information",
                                                                  options);
        // The workers stay down: these tests are about the login, not the sync.
        runner->getSyncDB()->setConfigValue("config", "disablemyfiles", "1");
        wxGetApp().adoptRunner(std::move(runner));
    }
    void TearDown() override
    {
        // The dialog that open() registered with the app is closed before the app is released.
        AppTest::closeKept(wxGetApp().m_settingsDialog);
        AppTest::releaseApp();
    }

    Ombrix::Sync::FSAppRunner& runner() { return *wxGetApp().runner(); }
    std::string config(const std::string& key) { return runner().getSyncDB()->getConfigValue("config", key, "<none>"); }
    // Mode "1" stores the fixed device code "DEV-OLD"; any other mode stores the account's
    // password.
    void storeLogin(const std::string& mode)
    {
        RecordList settings = runner().getSettings();
        (*settings.front())["url"] = server.baseUrl();
        (*settings.front())["profile"] = kAccount;
        (*settings.front())["loginmode"] = mode;
        (*settings.front())[mode == "1" ? "devauthcode" : "password"] = mode == "1" ? "DEV-OLD" : kPassword;
        runner().setSettings(settings);
    }
    // Registering the dialog with the app lets app code that looks for m_settingsDialog find it,
    // and lets TearDown close it.
    WxSettingsDialog& open()
    {
        dialog = new WxSettingsDialog("Ombrix Sync");
        wxGetApp().m_settingsDialog = dialog;
        dialog->showLogin();
        return *dialog;
    }
    void fill(const std::string& url, const std::string& account, const std::string& password)
    {
        type(dialog, WxSettingsDialog::kUrlFieldId, url);
        type(dialog, WxSettingsDialog::kAccountFieldId, account);
        type(dialog, WxSettingsDialog::kPasswordFieldId, password);
    }
    // The Login button carries wxID_OK, whatever its label says.
    wxButton* button() { return dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK)); }
    wxWindow* passwordField() { return dialog->FindWindow(WxSettingsDialog::kPasswordFieldId); }

    TestSupport::TempDir dir;
    FakeCloudServer server;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events;
    WxSettingsDialog* dialog = nullptr;
};

TEST_F(LoginDialogGui, PasswordModeShowsTheStoredLoginWithoutItsSecret)
{
    storeLogin("0");
    open();
    EXPECT_EQ(text(dialog, WxSettingsDialog::kUrlFieldId), server.baseUrl());
    EXPECT_EQ(text(dialog, WxSettingsDialog::kAccountFieldId), kAccount);
    EXPECT_EQ(text(dialog, WxSettingsDialog::kPasswordFieldId), "") << "the stored password never comes back";
    EXPECT_TRUE(passwordField()->IsShown());
    EXPECT_EQ(button()->GetLabel(), "Login");
    EXPECT_GE(button()->GetSize().GetHeight(), button()->GetBestSize().GetHeight()) << "no smaller than the theme needs";
    GuiTest::screenshot(dialog, "login-dialog-password-mode");
}

TEST_F(LoginDialogGui, DeviceCodeModeHidesThePasswordRowAndKeepsTheSize)
{
    open();
    EXPECT_EQ(text(dialog, WxSettingsDialog::kUrlFieldId), "https://") << "a new login starts encrypted";
    // The size is taken in password mode, before the stored login switches to device codes.
    const wxSize passwordModeSize = dialog->GetSize();
    storeLogin("1");
    // UpdateControls reads the new stored mode; pumping lets the layout settle before sizes are
    // compared.
    dialog->UpdateControls();
    GuiTest::pump();
    EXPECT_TRUE(dialog->usesDeviceCode());
    EXPECT_FALSE(passwordField()->IsShown());
    EXPECT_EQ(button()->GetLabel(), "Request Access");
    EXPECT_EQ(dialog->GetSize(), passwordModeSize);
    GuiTest::screenshot(dialog, "login-dialog-device-code-mode");
}

TEST_F(LoginDialogGui, FailureBoxesAreAnsweredAndTheDialogStays)
{
    open();
    // An upper-case scheme is refused before any request is sent.
    fill("HTTPS://cloud.example.com", kAccount, kPassword);
    wxTEST_DIALOG(click(dialog, wxID_OK), ExpectBox("Failed To Connect", "Invalid Device URL specified"));
    fill(server.baseUrl(), "", kPassword);
    wxTEST_DIALOG(click(dialog, wxID_OK), ExpectBox("Failed To Connect", "Invalid account specified"));
    fill(server.baseUrl(), kAccount, "wrong");
    wxTEST_DIALOG(click(dialog, wxID_OK),
                  ExpectBox("Failed To Connect", "Failed to connect to Ombrix Server. Invalid username or password"));
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(text(dialog, WxSettingsDialog::kAccountFieldId), kAccount) << "the typed values stay";
    // A failed login leaves the database without a profile.
    EXPECT_EQ(config("profile"), "<none>") << "nothing was stored";
}

TEST_F(LoginDialogGui, EnterInThePasswordFieldLogsInAgainstTheServer)
{
    open();
    // The account is typed with a capital first letter, yet the stored profile equals the
    // lower-case account name.
    fill(server.baseUrl(), "Alice", kPassword);
    pressEnter(dialog, WxSettingsDialog::kPasswordFieldId);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(config("url"), server.baseUrl());
    EXPECT_EQ(config("profile"), kAccount);
    EXPECT_EQ(config("os"), "OMBRIX_LINUX");
    // The password is kept in the runner's settings even though the field is cleared.
    EXPECT_EQ(runner().getSettings().front()->at("password"), kPassword);
    EXPECT_EQ(text(dialog, WxSettingsDialog::kPasswordFieldId), "") << "the secret does not stay in the window";
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_ADVANCED_OPTIONS_DIALOG), 1u);
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), 1u);
}

TEST_F(LoginDialogGui, SecondFactorThroughTheToolkitsEntryDialog)
{
    server.state().setTwoFactorCode(kAccount, "918273");
    open();
    fill(server.baseUrl(), kAccount, kPassword);
    // The boxes come in order: a wrong code, the error box, then the right code.
    wxTEST_DIALOG(click(dialog, wxID_OK), wxExpectModal<wxTextEntryDialog>("000000"),
                  ExpectBox("Incorrect Security Code", "Please re-enter the security code"),
                  wxExpectModal<wxTextEntryDialog>("918273"));
    EXPECT_EQ(config("profile"), kAccount);
    EXPECT_EQ(config("os"), "OMBRIX_LINUX");
    EXPECT_FALSE(dialog->IsShown());
}

TEST_F(LoginDialogGui, DeviceCodeLoginThroughTheCodeDialog)
{
    storeLogin("1");
    open();
    ExpectCodeDialog codeDialog([this] { return server.state().approveNextDeviceRequest(); },
                                "device-code-dialog-during-login");
    wxTEST_DIALOG(click(dialog, wxID_OK), codeDialog);
    EXPECT_EQ(codeDialog.seenTitle, "Ombrix Sync: Device Authorization Code");
    // The code dialog points at the server's address with a fixed fragment added.
    EXPECT_EQ(codeDialog.seenTarget, server.baseUrl() + "#sets-devi.");
    EXPECT_EQ(config("loginmode"), "1");
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(server.requests().countTo("/core/requestdeviceaccess"), 1u);
}

TEST_F(LoginDialogGui, CancellingTheCodeDialogBringsTheLoginBack)
{
    storeLogin("1");
    open();
    // A null approver means the code dialog is cancelled, so no login request follows.
    wxTEST_DIALOG(click(dialog, wxID_OK), ExpectCodeDialog(nullptr));
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(server.requests().countTo("/core/loginguest"), 0u);
}

TEST_F(LoginDialogGui, AnUnencryptedRemoteAddressAsksFirst)
{
    open();
    fill("http://cloud.example.com", kAccount, kPassword);
    // Answering No to the unencrypted-address warning stops the login before any request.
    wxTEST_DIALOG(click(dialog, wxID_OK), wxExpectModal<wxMessageDialog>(wxID_NO));
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(server.requests().count(), 0u);
}

TEST_F(LoginDialogGui, TheExitDuringTheSecurityCodePromptEndsTheLoginQuietly)
{
    server.state().setTwoFactorCode(kAccount, "918273");
    open();
    fill(server.baseUrl(), kAccount, kPassword);
    // Begins the exit from inside the code prompt and still answers OK with the right code. The
    // login must stop anyway.
    struct ExitWhileAsked : wxExpectModalBase<wxTextEntryDialog, ExitWhileAsked> {
        int OnInvoked(wxTextEntryDialog* entry) const override
        {
            wxGetApp().ProcessExit();
            entry->SetValue("918273");
            return wxID_OK;
        }
    };
    wxTEST_DIALOG(click(dialog, wxID_OK), ExitWhileAsked());
    // The app clears m_settingsDialog once the dialog is gone; this waits for that instead of
    // checking at once.
    EXPECT_TRUE(GuiTest::runUntil([] { return wxGetApp().m_settingsDialog == nullptr; }));
    EXPECT_EQ(server.requests().countTo("/core/2falogin"), 0u) << "nothing more after the prompt";
    EXPECT_EQ(config("profile"), "<none>");
    // Reset so the shared app is not left exiting for TearDown and later tests.
    wxGetApp().m_exiting = false;
}

// Escape closes the login dialog as its close box does (it hides); it never presses Login, the
// dialog's only button.
TEST_F(LoginDialogGui, EscapeHidesTheDialogWithoutLoggingIn)
{
    open();
    fill(server.baseUrl(), kAccount, kPassword);
    // The key goes to the window on screen, so the test waits until the dialog is mapped.
    ASSERT_TRUE(GuiTest::runUntil([&] { return dialog->IsShownOnScreen(); }));
    GuiTest::pressKey(dialog, GDK_KEY_Escape);
    GuiTest::pump();
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(server.requests().count(), 0u) << "no login was tried";
}

TEST_F(LoginDialogGui, AboutBox)
{
    open();
    // The about box shows the app name as its title and the version as its text.
    wxTEST_DIALOG(dialog->ShowAbout(), ExpectBox("Ombrix Sync App", "v2.0.0.100\n\n"));
}

TEST_F(LoginDialogGui, TheCloudBrowserNeedsAStoredAccount)
{
    open();
    wxTEST_DIALOG(dialog->OnCloudBrowser(), ExpectBox("ERROR", "Account not configured"));
    EXPECT_EQ(wxGetApp().m_cloudBrowser, nullptr) << "no window made";
}
