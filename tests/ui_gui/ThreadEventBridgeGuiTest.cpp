/*
 * Tests that events posted to a UiEventDispatcher from another thread reach UiEventHandlers on the
 * main thread, through a WxThreadEventBridge bound to a hidden dialog. SetUp installs a recording
 * notifier as the process-wide desktop notifier and points the dispatcher at the bridge. TearDown
 * undoes this in reverse: it clears the target before the bridge and dialog go, then installs a
 * libnotify notifier again. Posted events wait until the test runs the loop, so every check
 * follows runUntil or pump.
 */
#include "GuiTest.h"

#include "DesktopPrompts.h"
#include "LibnotifyNotifier.h"
#include "RecordingDesktopRunner.h"
#include "RecordingDesktopWindows.h"
#include "RecordingNotifier.h"
#include "UiEventDispatcher.h"
#include "UiEventHandlers.h"
#include "WxPrompts.h"
#include "WxThreadEventBridge.h"

#include <DesktopNotifier.h>

#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include <memory>
#include <thread>

using namespace Ombrix::Sync;

namespace {

// A hidden dialog as the event target, the handlers over a scripted runner and windows, and a
// dispatcher of the test's own in front of the bridge.
class BridgeGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifier = std::make_shared<Ombrix::RecordingNotifier>();
        Ombrix::DesktopNotifier::install(notifier);
        dialog = new wxDialog(nullptr, wxID_ANY, "Ombrix Sync");
        handlers = std::make_unique<UiEventHandlers>([this]() -> DesktopRunner* { return &runner; }, windows);
        bridge = std::make_unique<WxThreadEventBridge>(*dialog, *handlers);
        dispatcher.setTarget(bridge.get());
    }
    void TearDown() override
    {
        // The target is cleared before the bridge is freed, so a late post cannot reach a
        // destroyed bridge.
        dispatcher.clearTarget();
        bridge.reset();
        dialog->Destroy();
        GuiTest::pump();
        Ombrix::DesktopNotifier::install(std::make_shared<Ombrix::LibnotifyNotifier>("didaredaz"));
    }

    RecordingDesktopRunner runner;
    RecordingDesktopWindows windows;
    UiEventDispatcher dispatcher;
    std::shared_ptr<Ombrix::RecordingNotifier> notifier;
    wxDialog* dialog = nullptr;
    std::unique_ptr<UiEventHandlers> handlers;
    std::unique_ptr<WxThreadEventBridge> bridge;
};

} // namespace

TEST_F(BridgeGui, EventsFromAWorkerThreadRunTheirHandlersInOrderOnTheMainThread)
{
    // The text mixes two-, three- and four-byte UTF-8 sequences to show that the body crosses
    // threads unchanged.
    const std::string text = "Mise \xC3\xA0 jour \xE2\x82\xAC \xF0\x9F\x93\x81 termin\xC3\xA9";
    const auto mainThread = std::this_thread::get_id();
    std::thread worker([&] {
        dispatcher.post(CREATE_PROGRESS_DIALOG, "Backup", 50);
        for (int i = 1; i <= 50; ++i)
            dispatcher.post(UPDATE_PROGRESS_DIALOG, "file " + std::to_string(i), i);
        dispatcher.post(SHOW_NOTIFICATION, text, NOTICE_PLAIN);
    });
    worker.join();
    // The worker has already joined, so an empty record shows that the handlers wait for the main
    // loop.
    EXPECT_TRUE(windows.calls.empty()) << "nothing runs on the worker's thread";
    ASSERT_TRUE(GuiTest::runUntil([&] { return notifier->notices().size() == 1; }));
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    EXPECT_EQ(notifier->notices()[0].body, text) << "the text arrives byte for byte";
    // There must be 51 window calls: one init and 50 updates, in the order they were posted.
    ASSERT_EQ(windows.calls.size(), 51u);
    EXPECT_EQ(windows.calls[0], "initOfflineJob(Backup,50)");
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(windows.calls[i], "updateOfflineJob(file " + std::to_string(i) + "," + std::to_string(i) + ")");
}

TEST_F(BridgeGui, NothingArrivesOnceTheExitBegan)
{
    std::thread worker([&] {
        dispatcher.post(SHOW_NOTIFICATION, "before", NOTICE_PLAIN);
        // After beginExit the dispatcher drops posts. The extra pump after the first notice gives
        // a wrongly delivered "after" notice the time to show up.
        dispatcher.beginExit();
        dispatcher.post(SHOW_NOTIFICATION, "after", NOTICE_PLAIN);
    });
    worker.join();
    ASSERT_TRUE(GuiTest::runUntil([&] { return !notifier->notices().empty(); }));
    GuiTest::pump();
    ASSERT_EQ(notifier->notices().size(), 1u);
    EXPECT_EQ(notifier->notices()[0].body, "before");
}

// The real question box, answered the way a user would; No stops, resets and restarts.
TEST_F(BridgeGui, DeleteConfirmationBoxAnsweredNoRevertsAndYesApproves)
{
    // wxTEST_DIALOG runs the loop until the runner records a call. It answers the modal message
    // box with No in this first round and with Yes in the second.
    runner.running = runner.workerObject = true;
    dispatcher.post(DEL_CONFIRM, "", 321);
    wxTEST_DIALOG(GuiTest::runUntil([&] { return !runner.calls.empty(); }),
                  wxExpectModal<wxMessageDialog>(wxID_NO).Describe("the delete confirmation"));
    // With a worker running, No shuts the runner down, sends the refusal for 321 and starts it
    // again. Yes only confirms.
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"shutdown", "confirmDelete(false,321):done", "startup"}));

    runner.calls.clear();
    dispatcher.post(DEL_CONFIRM, "", 5);
    wxTEST_DIALOG(GuiTest::runUntil([&] { return !runner.calls.empty(); }),
                  wxExpectModal<wxMessageDialog>(wxID_YES).Describe("the delete confirmation"));
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"confirmDelete(true,5)"}));
}
