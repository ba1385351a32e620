/*
 * Checks the tray menu's action handler against the shell fixture's runner, windows and prompts
 * objects. It covers which items need a runner, where each item leads, how sync enabling follows
 * the runner, the status line, and the change-location and reset dialogs. Answers to prompts are
 * queued before an action runs. The prompts shown are read back afterwards by kind, title, text
 * and starting path.
 */
#include "ShellFixture.h"

#include <TrayMenuActions.h>

using namespace Ombrix::Sync;
using Calls = std::vector<std::string>;
using Kind = Ombrix::RecordingPrompts::Kind;

namespace {
class TrayMenuActionsTest : public ShellFixture {
protected:
    // Declared before actions so it is initialized first; the lambda reads it on each call, so a
    // test can change the name before acting.
    std::string folderName = "OmbrixSync";
    TrayMenuActions actions{runnerGetter, windows, [this] { return folderName; }};
};
} // namespace

TEST_F(TrayMenuActionsTest, RunnerOnlyItemsDoNothingWithoutRunner)
{
    // Without a runner every runner-dependent item must do nothing: no runner calls, no windows,
    // nothing opened and no prompt. The status line falls back to "Nothing to Report".
    haveRunner = false;
    for (auto a : {TrayAction::OpenSyncFolder, TrayAction::OpenServer, TrayAction::ForceSync,
                   TrayAction::RunOfflineJobs, TrayAction::CloudBrowser, TrayAction::SyncEnable,
                   TrayAction::ChangeLocation, TrayAction::Troubleshooting})
        actions.run(a);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_TRUE(opener->opened().empty());
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_EQ(actions.statusLine(), "Nothing to Report");
}

TEST_F(TrayMenuActionsTest, ItemsReachTheirTargets)
{
    runner.url = "https://cloud.example/base";
    actions.run(TrayAction::OpenSyncFolder);
    actions.run(TrayAction::OpenServer);
    actions.run(TrayAction::Troubleshooting);
    // The sync folder, the runner's url and the troubleshooting data folder reach the opener in
    // the order the items ran.
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{"/home/user/OmbrixSync", "https://cloud.example/base",
                                                          "/home/user/OmbrixSyncData/client"}));
    actions.run(TrayAction::ForceSync);
    actions.run(TrayAction::RunOfflineJobs);
    EXPECT_EQ(runner.calls, (Calls{"checkForFSChanges", "runManual"}));

    // CloudBrowser runs twice to show that a repeat opens again. Activity and Errors both open the
    // activity window, told apart by the arguments -1 and -2.
    for (auto a : {TrayAction::CloudBrowser, TrayAction::CloudBrowser, TrayAction::Activity, TrayAction::Errors,
                   TrayAction::ShowStatus, TrayAction::Settings, TrayAction::AdvancedSettings, TrayAction::About})
        actions.run(a);
    EXPECT_EQ(windows.calls, (Calls{"openCloudBrowser", "openCloudBrowser", "showActivity(-1)", "showActivity(-2)",
                                    "showStatusWindow", "showLogin", "showAdvancedSettings", "showAbout"}));

    // Once Quit has put the windows object into exiting, a later About opens nothing.
    actions.run(TrayAction::Quit);
    EXPECT_TRUE(windows.exiting());
    windows.calls.clear();
    actions.run(TrayAction::About);
    EXPECT_TRUE(windows.calls.empty()) << "nothing opens once the exit began";
}

TEST_F(TrayMenuActionsTest, OpenWebsiteWithoutUrlWarns)
{
    // With no url set on the runner, openServer opens nothing and shows exactly one warning with
    // this title and text.
    actions.openServer();
    EXPECT_TRUE(opener->opened().empty());
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->prompts()[0].title, "Warning");
    EXPECT_EQ(prompts->prompts()[0].text, "Server settings not setup. Please set it up first.");
}

TEST_F(TrayMenuActionsTest, SyncEnableFollowsTheRealState)
{
    // Each syncEnable returns the state after it: true after the runner's startup, false after its
    // shutdown.
    EXPECT_FALSE(actions.syncEnabled());
    EXPECT_TRUE(actions.syncEnable());
    EXPECT_FALSE(actions.syncEnable());
    EXPECT_EQ(runner.calls, (Calls{"startup", "shutdown"}));
}

TEST_F(TrayMenuActionsTest, StatusLineShowsTotalsWhileSyncing)
{
    // The status line reads running, files and bytes on each call. 5×1024×1024 bytes shows as
    // "5.00 MB"; once sync stops, the totals are ignored.
    runner.running = true;
    runner.files = 1520;
    runner.bytes = 5 * 1024 * 1024;
    EXPECT_EQ(actions.statusLine(), "Total: 5.00 MB, 1520 files");
    runner.running = false;
    EXPECT_EQ(actions.statusLine(), "Nothing to Report");
}

TEST_F(TrayMenuActionsTest, ChangeLocationTable)
{
    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        bool confirm;
        bool moveResult;
        Calls runnerCalls;
        std::vector<std::pair<Kind, std::string>> prompts; // kind and title
    };
    // Traces: a cancelled chooser ends the flow at one prompt, and "no" ends it after the
    // question. "yes" calls changeSyncFolder with the chosen parent plus the name, and the result
    // message follows moveResult. "/data/" gives the same target as "/data". "/home/user" gives
    // the current folder itself, so the move is refused before any question is asked, as is a
    // parent inside the current folder.
    const std::vector<Case> cases = {
        {"chooser cancelled", std::nullopt, false, true, {}, {{Kind::Folder, "Choose Sync Location"}}},
        {"question answered no", std::string("/data"), false, true, {},
         {{Kind::Folder, "Choose Sync Location"}, {Kind::YesNo, "Change Sync Location?"}}},
        {"moved", std::string("/data"), true, true, {"changeSyncFolder(/data/OmbrixSync)"},
         {{Kind::Folder, "Choose Sync Location"}, {Kind::YesNo, "Change Sync Location?"},
          {Kind::Message, "Sync Location changed"}}},
        {"move failed", std::string("/data/"), true, false, {"changeSyncFolder(/data/OmbrixSync)"},
         {{Kind::Folder, "Choose Sync Location"}, {Kind::YesNo, "Change Sync Location?"},
          {Kind::Message, "Sync Location Not Changed"}}},
        {"same folder refused", std::string("/home/user"), true, true, {},
         {{Kind::Folder, "Choose Sync Location"}, {Kind::Message, "Sync Location Not Changed"}}},
        {"inside the current folder refused", std::string("/home/user/OmbrixSync/My Files"), true, true, {},
         {{Kind::Folder, "Choose Sync Location"}, {Kind::Message, "Sync Location Not Changed"}}},
    };
    // The fixture and the actions object persist across iterations, so runner calls, windows,
    // prompts and the current sync folder are reset each time.
    for (const auto& c : cases) {
        runner.calls.clear();
        runner.syncFolder = "/home/user/OmbrixSync";
        runner.moveResult = c.moveResult;
        windows.calls.clear();
        prompts->clear();
        // One answer is queued for the chooser and one for the yes/no question; the cases show the
        // question is asked only when the chooser returns a folder that passes the check.
        if (c.chosen)
            prompts->answerText(*c.chosen);
        else
            prompts->answerCancel();
        if (c.confirm)
            prompts->answerYes();
        else
            prompts->answerNo();
        actions.changeLocation();
        EXPECT_EQ(runner.calls, c.runnerCalls) << c.name;
        const auto seen = prompts->prompts();
        ASSERT_EQ(seen.size(), c.prompts.size()) << c.name;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].kind, c.prompts[i].first) << c.name;
            EXPECT_EQ(seen[i].title, c.prompts[i].second) << c.name;
        }
        // Every case opens the chooser first, starting at the current sync folder.
        EXPECT_EQ(seen[0].initial, "/home/user/OmbrixSync") << "the chooser starts at the sync folder";
        if (seen.size() > 1 && seen[1].kind == Kind::YesNo) {
            EXPECT_EQ(seen[1].text, "This will move the Sync folder and all the files inside from its current "
                                    "location into the folder /data/OmbrixSync");
        }
        // Whenever a move is attempted, the busy window appears with this title and message.
        if (!c.runnerCalls.empty()) {
            EXPECT_EQ(windows.calls, (Calls{"busy(Changing Sync Location, Please wait...)"})) << c.name;
        }
    }
}

TEST_F(TrayMenuActionsTest, ChangeLocationStopsWhenExitBeginsInTheChooser)
{
    class ExitingPrompts : public Ombrix::RecordingPrompts {
    public:
        // Sets the windows' exiting flag while the chooser is open, as when Quit is handled during
        // the chooser's own loop.
        std::optional<std::string> chooseFolder(const std::string& title, const std::string& start,
                                                wxWindow* parent) override
        {
            *exiting = true;
            return Ombrix::RecordingPrompts::chooseFolder(title, start, parent);
        }
        bool* exiting = nullptr;
    };
    auto exitingPrompts = std::make_shared<ExitingPrompts>();
    exitingPrompts->exiting = &windows.exitingFlag;
    exitingPrompts->answerText("/data");
    exitingPrompts->answerYes();
    // Installs this prompts object so changeLocation's dialogs go through its override.
    Ombrix::DesktopPrompts::install(exitingPrompts);
    actions.changeLocation();
    // Only the chooser was shown: the queued yes is never asked and the runner is not called.
    EXPECT_EQ(exitingPrompts->count(), 1u);
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(TrayMenuActionsTest, ChangeLocationRefusesABadBrandedName)
{
    // A name with a separator fails the check after the chooser; the second prompt carries the
    // bad-name text and the runner is untouched.
    folderName = "a/b";
    prompts->answerText("/data");
    actions.changeLocation();
    EXPECT_TRUE(runner.calls.empty());
    ASSERT_EQ(prompts->count(), 2u);
    EXPECT_EQ(prompts->prompts()[1].text, "The sync folder name is not a valid folder name.");
}

TEST_F(TrayMenuActionsTest, ResetSyncTable)
{
    struct Case {
        const char* name;
        bool yes;
        bool running;
        bool workerObject;
        Calls runnerCalls;
        Calls windowCalls;
    };
    // "no" calls nothing. "yes" shuts the runner down before resetting its data, then shows the
    // login window and updates its controls, whether or not sync was running.
    const std::vector<Case> cases = {
        {"no", false, true, true, {}, {}},
        {"yes while syncing stops first and stays stopped", true, true, true, {"shutdown", "resetSyncData:done"},
         {"showLogin", "updateLoginControls"}},
        {"yes with a stopped worker object", true, false, true, {"shutdown", "resetSyncData:done"},
         {"showLogin", "updateLoginControls"}},
    };
    for (const auto& c : cases) {
        runner.calls.clear();
        windows.calls.clear();
        prompts->clear();
        runner.running = c.running;
        runner.workerObject = c.workerObject;
        if (c.yes)
            prompts->answerYes();
        actions.resetSync();
        EXPECT_EQ(runner.calls, c.runnerCalls) << c.name;
        EXPECT_EQ(windows.calls, c.windowCalls) << c.name;
        // Sync ends as it began on "no" and stopped on "yes"; the reset does not restart it.
        EXPECT_EQ(runner.running, c.running && !c.yes) << c.name;
        // Only the confirmation prompt is shown in every case, even after a reset.
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_EQ(prompts->prompts()[0].title, "Confirm Clear Synchronization Data");
    }
}

// The tray's object can go while its chooser's nested loop runs; nothing of it is touched after.
TEST_F(TrayMenuActionsTest, ActionsDestroyedDuringTheChooserAreNotTouchedAfterIt)
{
    class DestroyingPrompts : public Ombrix::RecordingPrompts {
    public:
        std::optional<std::string> chooseFolder(const std::string& title, const std::string& start,
                                                wxWindow* parent) override
        {
            during();
            return Ombrix::RecordingPrompts::chooseFolder(title, start, parent);
        }
        std::function<void()> during;
    };
    auto destroying = std::make_shared<DestroyingPrompts>();
    Ombrix::DesktopPrompts::install(destroying);
    auto owned = std::make_unique<TrayMenuActions>(runnerGetter, windows, [] { return std::string("OmbrixSync"); });
    // Resetting owned inside chooseFolder destroys the actions object while its changeLocation is
    // still running.
    destroying->during = [&] { owned.reset(); };
    destroying->answerText("/data");
    destroying->answerYes();
    // owned-> is evaluated before the call, so the call runs on the object that the reset then
    // destroys; afterwards it must make no runner call and ask no further prompt.
    owned->changeLocation();
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(destroying->count(), 1u);
}
