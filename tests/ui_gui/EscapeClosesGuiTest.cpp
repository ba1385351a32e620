// Every window with a close box closes on Escape as its close box closes it, whatever buttons it
// has: the real windows on the virtual display, each given a real key press.

#include "GuiTest.h"
#include "AppTestSupport.h"

#include "ActivityViewer.h"
#include "CloudBrowser.h"
#include "DevAuthDialog.h"
#include "DevSessionTimeoutDialog.h"
#include "FSAppRunner.h"
#include "FakeCloudServer.h"
#include "RecordingDesktopRunner.h"
#include "RecordingPrompts.h"
#include "TempDir.h"
#include "WxActivityStatus.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxNewOfflineJobDialog.h"
#include "WxRemoteFolderSelector.h"
#include "WxResolveConflictDialog.h"
#include "WxSyncApp.h"

#include <wx/weakref.h>

#include <gdk/gdkkeysyms.h>

using namespace Ombrix::Sync;

namespace {

const std::string kAccount = "alice";
const std::string kPassword = "pw-Alice-1";

// The innermost dialog in a modal loop that is on screen; null while there is none.
wxDialog* shownModal()
{
    wxDialog* found = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal() && dialog->IsShownOnScreen())
            found = dialog;
    }
    return found;
}

class EscapeClosesGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.state().addAccount(kAccount, kPassword);
        server.state().putFile(kAccount, "/alice/Docs/a.txt", "aaa");
        FSAppRunner::Options options;
        options.configFilePath = dir.path() + "/syncclientconfig.xml";
        auto runner = std::make_unique<FSAppRunner>("/usr/bin", dir.path() + "/data", dir.path() + "/Sync",
                                                    "information", options);
        runner->getSyncDB()->setConfigValue("config", "disablemyfiles", "1");
        RecordList settings = runner->getSettings();
        (*settings.front())["url"] = server.baseUrl();
        (*settings.front())["profile"] = kAccount;
        (*settings.front())["loginmode"] = "0";
        (*settings.front())["password"] = kPassword;
        runner->setSettings(settings);
        runner->shutdown();
        wxGetApp().adoptRunner(std::move(runner));
        // The windows the tray opens over another dialog open over this one.
        host = new wxDialog(nullptr, wxID_ANY, "host", wxDefaultPosition, wxSize(300, 200));
        host->Show();
    }
    void TearDown() override
    {
        AppTest::closeKept(wxGetApp().m_cloudBrowser);
        host->Destroy();
        GuiTest::pump();
        AppTest::releaseApp();
    }

    // Runs a modal loop (`run` makes the dialog, shows it modally and destroys it) and presses
    // Escape in it once its dialog is on screen; the loop must end on it. When it does not, the
    // loop is ended here, so the test cannot hang.
    void expectEscapeEndsModal(const std::string& name, const std::function<void()>& run)
    {
        bool pressed = false;
        bool stillOpen = false;
        wxTheApp->CallAfter([&] {
            wxWeakRef<wxDialog> dialog;
            if (!GuiTest::runUntil([&] { return (dialog = shownModal()) != nullptr; }))
                return;
            GuiTest::pressKey(dialog, GDK_KEY_Escape);
            pressed = true;
            GuiTest::pump();
            if (dialog && dialog->IsModal()) {
                stillOpen = true;
                dialog->EndModal(wxID_ABORT);
            }
        });
        run();
        EXPECT_TRUE(pressed) << name << ": never came on screen";
        EXPECT_FALSE(stillOpen) << name << ": Escape left it open";
    }
    // Presses Escape in a shown window without a modal loop; it must be gone from the screen.
    void expectEscapeHides(const std::string& name, wxTopLevelWindow* window)
    {
        wxWeakRef<wxTopLevelWindow> alive(window);
        window->Show();
        ASSERT_TRUE(GuiTest::runUntil([&] { return alive && alive->IsShownOnScreen(); })) << name;
        GuiTest::pressKey(window, GDK_KEY_Escape);
        EXPECT_TRUE(GuiTest::runUntil([&] { return !alive || !alive->IsShown(); })) << name << ": Escape left it open";
    }

    TestSupport::TempDir dir;
    FakeCloudServer server;
    wxDialog* host = nullptr;
    RecordingDesktopRunner recording;
};

} // namespace

TEST_F(EscapeClosesGui, EveryDialogWithACloseBoxClosesOnEscape)
{
    auto runnerGetter = [this]() -> DesktopRunner* { return &recording; };
    Ombrix::RecordingPrompts prompts;
    const std::string conflicted = dir.path() + "/Sync/My Files/plan.txt";
    TestSupport::writeFile(conflicted, "mine");
    const auto conflict =
        std::make_shared<FSActivity>(2, FSActivity::CONFLICT, "My Files/plan.txt (4 B)", "My Files/plan.txt", "laptop");
    // Each runs its dialog as the program does and destroys it afterwards.
    const std::vector<std::pair<std::string, std::function<void()>>> modal{
        {"activity viewer", [&] { ActivityViewer::showModal(-1, host, runnerGetter); }},
        {"recent errors", [&] { ActivityViewer::showModal(-2, host, runnerGetter); }},
        {"conflict dialog",
         [&] {
             auto* dialog = new WxResolveConflictDialog(host, conflict, conflicted, wxID_ANY, "Resolve Sync Conflict",
                                                        wxDefaultPosition, wxSize(400, 300), wxDEFAULT_DIALOG_STYLE);
             EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
             dialog->Destroy();
         }},
        {"remote folder selector",
         [&] {
             auto* dialog = new WxRemoteFolderSelector(host, wxID_ANY, "Select Remote Folder", wxDefaultPosition,
                                                       wxSize(600, 400),
                                                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
             EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
             dialog->Destroy();
         }},
        {"new folder job",
         [&] {
             auto* dialog = new WxNewOfflineJobDialog(&recording, host, wxID_ANY, "New Offline Folder",
                                                      wxDefaultPosition, wxSize(600, 400),
                                                      wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
             EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
             dialog->Destroy();
         }},
        {"device code",
         [&] {
             auto* dialog = new DevAuthDialog("Ombrix Sync: Device Authorization Code", "Approve this device",
                                              server.baseUrl(), prompts);
             EXPECT_EQ(dialog->ShowModal(), 0) << "as its close box and its Cancel";
             dialog->Destroy();
         }},
        {"settings", [&] { WxAdvancedSettingsDialog::showOnce(host); }},
    };
    for (const auto& [name, run] : modal)
        expectEscapeEndsModal(name, run);
    EXPECT_TRUE(prompts.prompts().empty()) << "Escape asks nothing";
    EXPECT_TRUE(recording.calls.empty()) << "Escape stores nothing";
}

// The windows without a modal loop hide on their close box, and so on Escape: the status window,
// the expired-session notice and the cloud browser.
TEST_F(EscapeClosesGui, EveryWindowWithoutAModalLoopHidesOnEscape)
{
    bool exiting = false;
    auto* status = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                        wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX,
                                        [this]() -> DesktopRunner* { return &recording; }, [&] { return exiting; });
    DevSessionTimeoutDialog::Services services = DevSessionTimeoutDialog::applicationServices();
    services.exiting = [&] { return exiting; };
    auto* expired = new DevSessionTimeoutDialog("Ombrix Sync: Device Session Expired", services);
    CloudBrowser* browser = CloudBrowser::open(false);
    for (const auto& [name, window] : std::vector<std::pair<std::string, wxTopLevelWindow*>>{
             {"status window", status}, {"session expired", expired}, {"cloud browser", browser}})
        expectEscapeHides(name, window);
    exiting = true;
    status->Close(true);
    expired->Close(true);
    GuiTest::pump();
}
