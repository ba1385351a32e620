// The exit, by the tray's Exit or by SIGTERM, while modal dialogs are open, nested or not: every
// modal loop ends, the code that opened each goes on as after a Cancel, and no new one opens.

#include "AppTestSupport.h"
#include "LoginGuiSupport.h"

#include "ActivityViewer.h"
#include "DesktopPrompts.h"
#include "FSAppRunner.h"
#include "RecordingDesktopRunner.h"
#include "TempDir.h"
#include "UiEventHandlers.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxDesktopWindows.h"
#include "WxSyncApp.h"

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <gtk/gtk.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

using namespace Ombrix::Sync;

namespace {

// Runs the test's next step inside each modal loop as it opens, and notes the titles of the
// dialogs shown. Registered after the application's own hook, so it is asked first.
class ModalSteps : public wxModalDialogHook {
public:
    explicit ModalSteps(std::vector<std::function<void(wxDialog*)>> steps) : steps_(std::move(steps)) { Register(); }
    std::vector<std::string> shown;

protected:
    int Enter(wxDialog* dialog) override
    {
        shown.push_back(dialog->GetTitle().utf8_string());
        if (next_ < steps_.size()) {
            auto step = steps_[next_++];
            wxWeakRef<wxDialog> weak(dialog);
            wxGetApp().CallAfter([step, weak] { step(weak.get()); });
        }
        return wxID_NONE;
    }

private:
    std::vector<std::function<void(wxDialog*)>> steps_;
    std::size_t next_ = 0;
};

// Should the exit leave a modal loop running, the test fails instead of hanging: after 20 s every
// modal dialog still open is answered from here.
class Rescue : public wxTimer {
public:
    Rescue() { StartOnce(20000); }
    void Notify() override
    {
        ADD_FAILURE() << "a modal loop was still running 20 s after the exit";
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next)
            if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
        g_list_free(all);
    }
};

struct Trigger {
    const char* name;
    std::function<void()> fire;
};

const Trigger kTriggers[] = {
    {"the tray's Exit", [] { wxGetApp().ProcessExit(); }},
    {"SIGTERM", [] { ::raise(SIGTERM); }},
};

class ExitGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ombrix::Sync::FSAppRunner::Options options;
        options.configFilePath = dir / "syncclientconfig.xml";
        wxGetApp().adoptRunner(
            std::make_unique<FSAppRunner>("/usr/bin", dir / "data", dir / "Sync", "information", options));
        wxGetApp().installExitSignals();
    }
    void TearDown() override
    {
        wxGetApp().SetSignalHandler(SIGTERM, SIG_DFL);
        wxGetApp().SetSignalHandler(SIGINT, SIG_DFL);
        wxGetApp().m_exiting = false;
        GuiTest::pump();
        AppTest::releaseApp();
    }
    // Runs `opener` from the event loop, as a click would, and waits until it has returned.
    bool runToTheEnd(const std::function<void()>& opener)
    {
        bool returned = false;
        Rescue rescue;
        wxGetApp().CallAfter([&] {
            opener();
            returned = true;
        });
        return GuiTest::runUntil([&] { return returned; }, std::chrono::seconds(40));
    }
    // Once the exit has begun, a modal dialog is answered with Cancel and never shown.
    void expectNoNewModalLoop(ModalSteps& steps)
    {
        const std::size_t before = steps.shown.size();
        EXPECT_FALSE(Ombrix::DesktopPrompts::current().askYesNo("Asked during the exit", "?"));
        EXPECT_EQ(steps.shown.size(), before + 1);
        EXPECT_EQ(WxAdvancedSettingsDialog::shown(), nullptr);
    }

    TestSupport::TempDir dir;
};

} // namespace

TEST_F(ExitGui, TwoStackedDialogsEnd)
{
    for (const Trigger& trigger : kTriggers) {
        SCOPED_TRACE(trigger.name);
        int newJobAnswer = -1;
        ModalSteps steps({
            // "Other Settings" is up: "Add Folder" opens the new job dialog over it.
            [&](wxDialog* settings) {
                ASSERT_NE(settings, nullptr);
                LoginGui::click(settings, WxAdvancedSettingsDialog::ID_ADD_FOLDER);
                newJobAnswer = 0;
            },
            [&](wxDialog*) { trigger.fire(); },
        });
        ASSERT_TRUE(runToTheEnd([] { WxAdvancedSettingsDialog::showOnce(nullptr); }));
        EXPECT_EQ(steps.shown, (std::vector<std::string>{"Settings", "Add new Offline Folder"}));
        EXPECT_EQ(newJobAnswer, 0) << "the inner dialog returned into the outer one's handler";
        EXPECT_TRUE(wxGetApp().m_exiting);
        expectNoNewModalLoop(steps);
        wxGetApp().m_exiting = false;
        GuiTest::pump();
    }
}

TEST_F(ExitGui, RecentActivityOverTheSettingsEnds)
{
    ModalSteps steps({
        [](wxDialog* settings) {
            ActivityViewer::showModal(-1, settings, [] { return static_cast<DesktopRunner*>(nullptr); });
        },
        [](wxDialog*) { ::raise(SIGTERM); },
    });
    ASSERT_TRUE(runToTheEnd([] { WxAdvancedSettingsDialog::showOnce(nullptr); }));
    EXPECT_EQ(steps.shown, (std::vector<std::string>{"Settings", "Recent Sync Activity"}));
}

TEST_F(ExitGui, AMessageBoxOverADialogEnds)
{
    for (const Trigger& trigger : kTriggers) {
        SCOPED_TRACE(trigger.name);
        ModalSteps steps({
            [](wxDialog*) { Ombrix::DesktopPrompts::current().message("Box over the settings", "Read me",
                                                                  Ombrix::DesktopPrompts::Icon::Information); },
            [&](wxDialog*) { trigger.fire(); },
        });
        ASSERT_TRUE(runToTheEnd([] { WxAdvancedSettingsDialog::showOnce(nullptr); }));
        EXPECT_EQ(steps.shown, (std::vector<std::string>{"Settings", "Box over the settings"}));
        expectNoNewModalLoop(steps);
        wxGetApp().m_exiting = false;
        GuiTest::pump();
    }
}

TEST_F(ExitGui, TheDeletionQuestionEndsAndNothingIsDeletedOrReverted)
{
    for (const Trigger& trigger : kTriggers) {
        SCOPED_TRACE(trigger.name);
        RecordingDesktopRunner runner;
        runner.running = true;
        wxWeakRef<wxDialog> login(new wxDialog(nullptr, wxID_ANY, "Ombrix Sync"));
        // Only the exit's hooks matter here; the windows the others would open never come up.
        WxDesktopWindows::Hooks hooks;
        hooks.exiting = [] { return wxGetApp().m_exiting.load(); };
        hooks.quit = [] { wxGetApp().ProcessExit(); };
        hooks.updateLoginControls = hooks.showAbout = hooks.openCloudBrowserChecked = hooks.openCloudBrowser =
            hooks.showAdvancedSettings = hooks.showSessionExpired = [] {};
        hooks.showActivity = [](int) {};
        WxDesktopWindows windows(*login, hooks);
        UiEventHandlers handlers([&runner]() -> DesktopRunner* { return &runner; }, windows);
        ModalSteps steps({[&](wxDialog*) { trigger.fire(); }});
        ASSERT_TRUE(runToTheEnd([&] { handlers.onDeleteConfirmation(250); }));
        EXPECT_EQ(steps.shown, (std::vector<std::string>{"Confirm Deletion of Many Files?"}));
        EXPECT_TRUE(runner.calls.empty()) << "neither approved nor refused: the worker asks again next run";
        wxGetApp().m_exiting = false;
        if (login && !login->IsBeingDeleted())
            login->Destroy();
        GuiTest::pump();
    }
}
