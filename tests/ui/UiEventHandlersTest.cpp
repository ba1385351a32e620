/*
 * Tests how UiEventHandlers turns one UI event (a type, a text and a number) into calls on the
 * runner, the windows, the boxes, the notifier and the clipboard. Each test sets the recorders and
 * flags that ShellFixture provides, sends one or more events through handle, and compares the
 * recorded calls with an expected list. The delete confirmation path matters most. Its yes/no box
 * runs a nested loop, and during that loop a second request can arrive, the exit can begin, or the
 * handlers can be destroyed. The tests check what the handler does after the box returns in each
 * of these cases.
 */
#include "ShellFixture.h"

#include <UiEventHandlers.h>

using namespace Ombrix::Sync;
using Calls = std::vector<std::string>;

namespace {
// One UiEventHandlers is shared by every case inside a test, so any state it keeps, such as
// confirmationOpen, must be back to its idle value after each handle call.
class UiEventHandlersTest : public ShellFixture {
protected:
    // Base-class members are built before derived members, so runnerGetter and windows already
    // exist when this initializer uses them.
    UiEventHandlers handlers{runnerGetter, windows};
};
} // namespace

TEST_F(UiEventHandlersTest, DeleteConfirmationDecisionTable)
{
    // Each row sets the answer, the runner's state and the exit flag, then lists the runner calls
    // it expects in order.
    struct Case {
        const char* name;
        bool answerYes;
        bool running;
        bool workerObject; // a worker whose thread ended on its own
        bool runnerExists;
        bool exitDuringBox;
        Calls expected;
    };
    // Worked through: a No while the worker object exists records shutdown, the refused answer and
    // startup, whether or not it is running. A Yes records only the approval. With no runner, or
    // once the exit flag is set, nothing reaches the runner.
    const std::vector<Case> cases = {
        {"yes while syncing approves only", true, true, true, true, false, {"confirmDelete(true,12)"}},
        {"no while syncing stops, refuses, restarts", false, true, true, true, false,
         {"shutdown", "confirmDelete(false,12):done", "startup"}},
        {"no with a stopped worker object still resets", false, false, true, true, false,
         {"shutdown", "confirmDelete(false,12):done", "startup"}},
        {"no runner: nothing", false, false, false, false, false, {}},
        {"exit began while the box was open: nothing", false, true, true, true, true, {}},
        {"yes after the exit began: nothing", true, true, true, true, true, {}},
    };
    for (const auto& c : cases) {
        // The recorders and flags persist across iterations, so every field that a case reads is
        // reset here first.
        runner.calls.clear();
        runner.running = c.running;
        runner.workerObject = c.workerObject;
        haveRunner = c.runnerExists;
        windows.exitingFlag = false;
        prompts->clear();
        if (c.answerYes)
            prompts->answerYes();
        else
            prompts->answerNo();
        // The box's nested loop is where the exit can begin.
        if (c.exitDuringBox)
            windows.exitingFlag = true;
        // An empty text means the sync folder's own question. The 12 is the file count, and it
        // shows up both in the runner call and in the box text.
        handlers.handle(DEL_CONFIRM, "", 12);
        EXPECT_EQ(runner.calls, c.expected) << c.name;
        ASSERT_EQ(prompts->prompts().size(), 1u) << c.name;
        EXPECT_EQ(prompts->prompts()[0].title, "Confirm Deletion of Many Files?");
        EXPECT_EQ(prompts->prompts()[0].text, "About to remove 12 files from the server. \nAre you sure?\n\n"
                                              "Click 'Yes' to proceed with the operation.\n"
                                              "Click 'No' to revert the files from the server.\n");
        // If this stayed true, the next case's request would be dropped as a second request, as
        // the test further below shows.
        EXPECT_FALSE(handlers.confirmationOpen());
    }
}

// A folder job's question is the same box naming the job; its answer goes to that job alone, and
// a No never stops or resets the sync folder.
TEST_F(UiEventHandlersTest, AFolderJobsDeleteQuestionIsAnsweredToThatJob)
{
    // The chained assignment sets both flags to true.
    runner.running = runner.workerObject = true;
    for (const bool yes : {true, false}) {
        runner.calls.clear();
        prompts->clear();
        if (yes)
            prompts->answerYes();
        else
            prompts->answerNo();
        // A non-empty text names the job folder. Its answer goes to confirmJobDelete with the
        // path, the answer and the count, and no shutdown or startup is recorded even for a No.
        handlers.handle(DEL_CONFIRM, "/home/u/Reports", 3);
        EXPECT_EQ(runner.calls, (Calls{std::string("confirmJobDelete(/home/u/Reports,") + (yes ? "true" : "false") +
                                       ",3)"}));
        ASSERT_EQ(prompts->prompts().size(), 1u);
        EXPECT_EQ(prompts->prompts()[0].title, "Confirm Deletion of Many Files?");
        EXPECT_EQ(prompts->prompts()[0].text,
                  "About to remove 3 files from the server for the folder job /home/u/Reports. \nAre you sure?\n\n"
                  "Click 'Yes' to proceed with the operation.\n"
                  "Click 'No' to revert the files from the server.\n");
    }
}

// A second request that arrives while the first box is open (its nested loop delivers it) is
// dropped, not queued.
TEST_F(UiEventHandlersTest, SecondDeleteConfirmationWhileTheBoxIsOpenIsDropped)
{
    // The hook runs before the answer is recorded, and stands for events that the box's modal loop
    // delivers while it is open.
    class NestingPrompts : public Ombrix::RecordingPrompts {
    public:
        bool askYesNo(const std::string& title, const std::string& text, wxWindow* parent) override
        {
            if (nested)
                nested();
            return Ombrix::RecordingPrompts::askYesNo(title, text, parent);
        }
        std::function<void()> nested;
    };
    auto nesting = std::make_shared<NestingPrompts>();
    // From here on the handlers' boxes go to this instance, so the hook runs inside the outer
    // request's box.
    Ombrix::DesktopPrompts::install(nesting);
    runner.running = runner.workerObject = true;
    bool sawOpen = false;
    bool nestedOnce = false;
    // nestedOnce stops recursion: if the inner request were not dropped, it would open its own box
    // and run the hook again.
    nesting->nested = [&] {
        if (nestedOnce)
            return;
        nestedOnce = true;
        sawOpen = handlers.confirmationOpen();
        handlers.handle(DEL_CONFIRM, "", 99);
    };
    nesting->answerYes();
    handlers.handle(DEL_CONFIRM, "", 7);
    EXPECT_TRUE(sawOpen);
    // One box and only the outer call, with 7 and not 99, shows that the inner request was neither
    // shown nor queued.
    EXPECT_EQ(nesting->count(), 1u);
    EXPECT_EQ(runner.calls, (Calls{"confirmDelete(true,7)"}));
}

TEST_F(UiEventHandlersTest, NoticesShareLinksAndTheSwitch)
{
    struct Case {
        std::string text;
        int number;
        // When shown is null, the case expects no notice at all.
        const char* shown; // nullptr: nothing
    };
    // Worked through: a created-link notice with a file name gives the clipboard message, but with
    // an empty text it gives the failure line. A failed-link notice appends the file name. A plain
    // notice with an empty text shows nothing.
    const std::vector<Case> cases = {
        {"Upload failed for a.txt", NOTICE_PLAIN, "Upload failed for a.txt"},
        {"report.pdf", NOTICE_SHARE_LINK_CREATED, "A link has been created and copied to your clipboard ready for sharing"},
        {"", NOTICE_SHARE_LINK_CREATED, "Failed to create share link"},
        {"report.pdf", NOTICE_SHARE_LINK_FAILED, "Failed to create share link for report.pdf"},
        {"", NOTICE_PLAIN, nullptr},
    };
    for (const auto& c : cases) {
        notifier->clear();
        handlers.handle(SHOW_NOTIFICATION, c.text, c.number);
        if (!c.shown) {
            EXPECT_TRUE(notifier->notices().empty()) << c.text;
            continue;
        }
        ASSERT_EQ(notifier->notices().size(), 1u) << c.text;
        EXPECT_EQ(notifier->notices()[0].body, c.shown);
        // Every notice carries the same summary and icon, whatever its number.
        EXPECT_EQ(notifier->notices()[0].summary, "Ombrix");
        EXPECT_EQ(notifier->notices()[0].icon, "Ombrix");
    }

    // With notifications off, both plain and share-link notices are suppressed.
    runner.notificationsOn = false;
    notifier->clear();
    handlers.handle(SHOW_NOTIFICATION, "hidden", NOTICE_PLAIN);
    handlers.handle(SHOW_NOTIFICATION, "x.txt", NOTICE_SHARE_LINK_CREATED);
    EXPECT_TRUE(notifier->notices().empty());
}

TEST_F(UiEventHandlersTest, ProgressGoesToTheStatusWindowWhenThereIsOne)
{
    // With a status window, the four progress events map in order to offline-job calls. The number
    // is passed on only by create and update.
    handlers.handle(CREATE_PROGRESS_DIALOG, "Backup", 5);
    handlers.handle(UPDATE_PROGRESS_DIALOG, "a.txt", 3);
    handlers.handle(PULSE_PROGRESS_DIALOG, "scanning", 0);
    handlers.handle(CLOSE_PROGRESS_DIALOG, "", 0);
    EXPECT_EQ(windows.calls,
              (Calls{"initOfflineJob(Backup,5)", "updateOfflineJob(a.txt,3)", "pulseOfflineJob(scanning)", "closeOfflineJob"}));
    windows.calls.clear();
    // Without a status window, the create event records nothing.
    windows.hasStatusWindow = false;
    handlers.handle(CREATE_PROGRESS_DIALOG, "Backup", 5);
    EXPECT_TRUE(windows.calls.empty());
}

TEST_F(UiEventHandlersTest, LoginFailedShowsTheBoxThenTheDialogUnlessItIsUp)
{
    // The login-failure event shows an error box first, then presents the login dialog.
    handlers.handle(SHOW_2FA_DIALOG, "", 0);
    ASSERT_EQ(prompts->prompts().size(), 1u);
    EXPECT_EQ(prompts->prompts()[0].title, "Ombrix Sync: Error");
    EXPECT_EQ(prompts->prompts()[0].text, "Failed to Login with credentials, please relogin");
    EXPECT_EQ(prompts->prompts()[0].icon, Ombrix::DesktopPrompts::Icon::Error);
    EXPECT_EQ(windows.calls, (Calls{"presentLogin"}));

    // The second event arrives while the login dialog is up, so it shows no further box.
    handlers.handle(SHOW_2FA_DIALOG, "", 0);
    EXPECT_EQ(prompts->prompts().size(), 1u) << "the dialog is up already: no second box";

    windows.loginVisible = false;
    windows.calls.clear();
    // With the exit flag set when the box returns, presentLogin is skipped.
    windows.exitingFlag = true; // the exit begins while the box is open
    handlers.handle(SHOW_2FA_DIALOG, "", 0);
    EXPECT_TRUE(windows.calls.empty());
}

TEST_F(UiEventHandlersTest, OtherWindowsAndTheClipboard)
{
    handlers.handle(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
    // The session-expired window is shown even with no runner. The unknown type 42 then records
    // nothing.
    haveRunner = false;
    handlers.handle(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
    handlers.handle(SHOW_FILEBROWSER, "", 0);
    handlers.handle(SHOW_ADVANCED_OPTIONS_DIALOG, "", 0);
    handlers.handle(static_cast<uiEventType>(42), "", 0);
    EXPECT_EQ(windows.calls, (Calls{"showSessionExpired", "showSessionExpired", "openCloudBrowserChecked",
                                    "showAdvancedSettings"}));

    // A link with escaped non-ASCII bytes checks that the text reaches the clipboard byte for
    // byte.
    const std::string link = "https://cloud.example/s/\xC3\xA9t\xC3\xA9";
    handlers.handle(COPY_CLIPBOARD, link, 0);
    EXPECT_EQ(clipboard->content(), link);
    // A clipboard that reports failure to open must not have its earlier content overwritten.
    clipboard->setResult(false);
    handlers.handle(COPY_CLIPBOARD, "other", 0);
    EXPECT_EQ(clipboard->content(), link) << "a clipboard that does not open keeps what it had";
}

// The exit can destroy the dialog, and the handlers with it, while the box's nested loop runs;
// the handler then returns without touching anything (the sanitizer run sees any use after free).
TEST_F(UiEventHandlersTest, HandlersDestroyedDuringTheBoxAreNotTouchedAfterIt)
{
    // Both kinds of box run the hook, so both the delete question and the login-failure message
    // can destroy the handlers mid-call.
    class DestroyingPrompts : public Ombrix::RecordingPrompts {
    public:
        bool askYesNo(const std::string& title, const std::string& text, wxWindow* parent) override
        {
            if (during)
                during();
            return Ombrix::RecordingPrompts::askYesNo(title, text, parent);
        }
        void message(const std::string& title, const std::string& text, Icon icon, wxWindow* parent) override
        {
            if (during)
                during();
            Ombrix::RecordingPrompts::message(title, text, icon, parent);
        }
        std::function<void()> during;
    };
    auto destroying = std::make_shared<DestroyingPrompts>();
    Ombrix::DesktopPrompts::install(destroying);
    runner.running = runner.workerObject = true;

    // The handlers are held through unique_ptr so that the hook can destroy them while handle is
    // still running.
    auto owned = std::make_unique<UiEventHandlers>(runnerGetter, windows);
    destroying->during = [&] { owned.reset(); };
    destroying->answerNo();
    // A No while running would normally record shutdown. Since the handlers are gone by the time
    // the box returns, nothing must be recorded.
    owned->handle(DEL_CONFIRM, "", 3);
    EXPECT_TRUE(runner.calls.empty());

    owned = std::make_unique<UiEventHandlers>(runnerGetter, windows);
    // The message box destroys these handlers, so presentLogin must not follow it.
    owned->handle(SHOW_2FA_DIALOG, "", 0);
    EXPECT_TRUE(windows.calls.empty());
}
