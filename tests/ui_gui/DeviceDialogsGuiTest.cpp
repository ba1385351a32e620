// The device authorisation dialogs on a real display.

#include "LoginGuiSupport.h"

#include "../ui/LoginFakes.h"

#include "ConnectorLoginConnection.h"
#include "DesktopOpener.h"
#include "DevAuthDialog.h"
#include "DevSessionTimeoutDialog.h"
#include "FakeCloudServer.h"
#include "RecordingPrompts.h"
#include "RecordingUiEventSink.h"
#include "UiEventSink.h"
#include "WxSyncApp.h"

#include <wx/hyperlink.h>

using namespace LoginGui;

namespace {

// Returns the first wxHyperlinkCtrl among the dialog's direct children, or null; grandchildren are
// not searched.
wxHyperlinkCtrl* linkOf(wxWindow* dialog)
{
    for (wxWindow* child : dialog->GetChildren())
        if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(child))
            return link;
    return nullptr;
}

void clickLink(wxWindow* dialog)
{
    wxHyperlinkCtrl* link = linkOf(dialog);
    ASSERT_NE(link, nullptr);
    // Builds the event a real click would send and runs it through the link's handler chain, so
    // the dialog's link handling runs without a mouse.
    wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
    link->GetEventHandler()->ProcessEvent(event);
}

// Installs a recording opener for one test.
struct OpenerScope {
    // Every opener call made while the scope lives lands in the recording. Installing null on
    // destruction keeps later tests from reaching this recorder.
    OpenerScope() : opener(std::make_shared<Ombrix::RecordingOpener>()) { Ombrix::DesktopOpener::install(opener); }
    ~OpenerScope() { Ombrix::DesktopOpener::install(nullptr); }
    std::shared_ptr<Ombrix::RecordingOpener> opener;
};

} // namespace

class DevAuthDialogGui : public ::testing::Test {
protected:
    // The default address ends in a slash. The dialog is returned as a raw pointer, which each
    // test must Destroy itself.
    DevAuthDialog* make(const std::string& url = "https://cloud.example.com/")
    {
        return new DevAuthDialog("Ombrix Sync: Device Authorization Code", "Approve this device on the web site", url,
                                 prompts);
    }
    // Runs the dialog's real modal loop with `steps` done inside it.
    int runModal(DevAuthDialog* dialog, std::function<void()> steps)
    {
        // ShowModal blocks until the dialog ends, so the steps are queued with CallAfter and run
        // inside its loop. Their final click is what lets ShowModal return here.
        dialog->CallAfter(std::move(steps));
        const int answer = dialog->ShowModal();
        return answer;
    }

    Ombrix::RecordingPrompts prompts;
};

TEST_F(DevAuthDialogGui, AnEmptyCodeIsRefusedAndACodeComesBackAsTyped)
{
    DevAuthDialog* dialog = make();
    const int answer = runModal(dialog, [dialog] {
        GuiTest::screenshot(dialog, "device-code-dialog");
        // An empty field must leave the dialog open. It raises the one prompt that is checked
        // after the loop.
        click(dialog, wxID_OK);
        EXPECT_TRUE(dialog->IsModal()) << "still open after an empty code";
        // Types into the child with id 20012, keeping the leading and trailing spaces.
        type(dialog, 20012, "  ab 12 ");
        click(dialog, wxID_OK);
    });
    EXPECT_EQ(answer, wxID_OK);
    // getCode hands the text back exactly: "  ab 12 " keeps all eight characters.
    EXPECT_EQ(dialog->getCode(), "  ab 12 ") << "untrimmed";
    ASSERT_EQ(prompts.count(), 1u);
    EXPECT_EQ(prompts.prompts()[0].title, "Failed To Login");
    EXPECT_EQ(prompts.prompts()[0].text, "Invalid Device Auth Code specified");
    dialog->Destroy();
}

TEST_F(DevAuthDialogGui, CancelAndTheCloseBoxBothReturnZero)
{
    DevAuthDialog* cancelled = make();
    // wxID_EXIT is the Cancel button here. Both it and Close end the loop with 0, and neither
    // raises a prompt.
    EXPECT_EQ(runModal(cancelled, [cancelled] { click(cancelled, wxID_EXIT); }), 0);
    cancelled->Destroy();

    DevAuthDialog* closed = make();
    EXPECT_EQ(runModal(closed, [closed] { closed->Close(); }), 0);
    closed->Destroy();
    EXPECT_EQ(prompts.count(), 0u);
}

TEST_F(DevAuthDialogGui, TheWebsiteLinkGoesThroughTheOpenerForWebAddressesOnly)
{
    OpenerScope scope;
    DevAuthDialog* slash = make("https://cloud.example.com/");
    // The fragment is appended as is, so an address with a trailing slash keeps the slash. Without
    // one (the next dialog), the fragment follows the host directly.
    EXPECT_EQ(slash->websiteTarget(), "https://cloud.example.com/#sets-devi.");
    clickLink(slash);
    DevAuthDialog* plain = make("https://cloud.example.com");
    EXPECT_EQ(plain->websiteTarget(), "https://cloud.example.com#sets-devi.");
    DevAuthDialog* odd = make("javascript:alert(1)//");
    clickLink(odd);
    // Clicks went to the slash and odd dialogs, but only the slash dialog's target was recorded,
    // so the non-web address never reaches the opener.
    EXPECT_EQ(scope.opener->opened(), std::vector<std::string>{"https://cloud.example.com/#sets-devi."});
    for (DevAuthDialog* d : {slash, plain, odd})
        d->Destroy();
}

class SessionDialogGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stores a device login for the fake server on the host before the dialog is built from
        // these services.
        host->storeDeviceLogin(server);
        DevSessionTimeoutDialog::Services services;
        services.host = host;
        services.prompts = &prompts;
        services.connections = ConnectorLoginConnection::factory();
        // The dialog asks this lambda whether the program is exiting. While it is false, closing
        // only hides the dialog; once it is true, Close(true) destroys it.
        services.exiting = [this] { return exiting; };
        dialog = new DevSessionTimeoutDialog("Ombrix Sync: Device Session Expired", services);
    }
    void TearDown() override
    {
        // dialog is a weak reference, so it is null here when a test already destroyed the dialog,
        // and TearDown skips the close.
        if (dialog) {
            exiting = true;
            dialog->Close(true);
            GuiTest::pump();
        }
    }

    FakeCloudServer server;
    std::shared_ptr<LoginTest::FakeLoginHost> host = std::make_shared<LoginTest::FakeLoginHost>();
    Ombrix::RecordingPrompts prompts;
    LoginTest::UiEventsScope ui;
    // A reference into ui, so events is the very sink the scope installed.
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink>& events = ui.events;
    bool exiting = false;
    // Becomes null once the toolkit destroys the dialog, which the close-box test waits for.
    wxWeakRef<DevSessionTimeoutDialog> dialog;
};

TEST_F(SessionDialogGui, TheMessageNamesTheAccountAndIsReplacedEachTime)
{
    dialog->setContext(server.baseUrl(), "bob");
    dialog->setContext(server.baseUrl(), "alice");
    // The second setContext replaces the message: after "bob" and then "alice", only alice's name
    // appears.
    EXPECT_EQ(dialog->message().utf8_string(), "Please log in to your alice account using your web browser and then click OK to continue!")
        << "set again, not appended";
    dialog->Show();
    GuiTest::screenshot(dialog, "device-session-expired-dialog");
}

TEST_F(SessionDialogGui, OpenWebsiteOpensTheStoredAddressOnly)
{
    OpenerScope scope;
    // Before any setContext no address is stored, so the click opens nothing.
    clickLink(dialog);
    EXPECT_TRUE(scope.opener->opened().empty()) << "no address stored";
    dialog->setContext("https://cloud.example.com/", "alice");
    clickLink(dialog);
    EXPECT_EQ(scope.opener->opened(), std::vector<std::string>{"https://cloud.example.com/"});
}

TEST_F(SessionDialogGui, OkWaitsWhileTheSessionIsExpiredThenRestartsTheWorkers)
{
    server.state().expireDeviceCode("alice", "DEV-7");
    dialog->setContext(server.baseUrl(), "alice");
    dialog->Show();
    // With the device code expired, OK keeps the dialog shown and raises exactly one prompt saying
    // a website login is needed.
    click(dialog, wxID_OK);
    EXPECT_TRUE(dialog->IsShown());
    ASSERT_EQ(prompts.count(), 1u);
    EXPECT_EQ(prompts.prompts()[0].text, "Website login required to continue using this device!");

    // Clearing the expiry and approving DEV-7 lets the second OK succeed: the dialog hides and
    // host->handed gains one entry.
    server.state().with([](FakeServerData& d) {
        d.account("alice")->expiredDeviceCodes.clear();
        d.account("alice")->approvedDeviceCodes.insert("DEV-7");
    });
    click(dialog, wxID_OK);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(host->handed.size(), 1u);
}

TEST_F(SessionDialogGui, AnyOtherFailureHidesItAndShowsTheLoginDialog)
{
    // With no approved code and no expiry, the failure takes the other path: the dialog hides, one
    // SHOW_2FA_DIALOG event is posted and nothing is handed to the host.
    server.state().with([](FakeServerData& d) { d.account("alice")->approvedDeviceCodes.clear(); });
    dialog->Show();
    click(dialog, wxID_OK);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(events->count(Ombrix::Sync::SHOW_2FA_DIALOG), 1u);
    EXPECT_TRUE(host->handed.empty());
}

TEST_F(SessionDialogGui, TheCloseBoxHidesAndTheExitDestroys)
{
    dialog->Show();
    // Waits until the dialog is really on screen before the close box is simulated.
    ASSERT_TRUE(GuiTest::runUntil([this] { return dialog->IsShownOnScreen(); }));
    dialog->Close();
    GuiTest::pump();
    // While exiting is false a plain Close only hides the dialog, so the weak reference stays set.
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->IsShown());
    exiting = true;
    dialog->Close(true);
    // With exiting true, Close(true) destroys the dialog, and runUntil pumps events until the weak
    // reference clears.
    EXPECT_TRUE(GuiTest::runUntil([this] { return !dialog; }));
}

TEST(SessionDialogApp, TwoExpiriesReuseTheOneDialog)
{
    auto& app = wxGetApp();
    // The first call keeps its dialog in the app's m_sessionTimeoutDialog, and the second returns
    // that same dialog instead of making another.
    DevSessionTimeoutDialog* first = DevSessionTimeoutDialog::showExpired();
    DevSessionTimeoutDialog* second = DevSessionTimeoutDialog::showExpired();
    EXPECT_EQ(first, second);
    EXPECT_EQ(app.m_sessionTimeoutDialog, first);
    EXPECT_TRUE(first->IsShown());
    EXPECT_EQ(first->GetTitle(), "Ombrix Sync: Device Session Expired");
    // Setting m_exiting lets Close(true) destroy the dialog, after which the app's pointer becomes
    // null. The flag is reset afterwards so later tests see a running app.
    app.m_exiting = true;
    first->Close(true);
    EXPECT_TRUE(GuiTest::runUntil([&] { return app.m_sessionTimeoutDialog == nullptr; }));
    app.m_exiting = false;
}
