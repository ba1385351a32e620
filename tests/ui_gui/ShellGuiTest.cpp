#include "GuiTest.h"

#include "ChildProcess.h"
#include "FakeNotificationDaemon.h"
#include "LibnotifyNotifier.h"
#include "RecordingDesktopRunner.h"
#include "RecordingDesktopWindows.h"
#include "RecordingNotifier.h"
#include "WxAppIndicatorTray.h"
#include "WxDesktopShell.h"
#include "WxOneShotTimer.h"

#include <DesktopNotifier.h>
#include <TempDir.h>

#include <wx/dialog.h>

#include <gtk/gtk.h>

#include <thread>

using namespace Ombrix::Sync;

namespace {

// The shell as the settings dialog carries it, on a hidden dialog, over a scripted runner and
// windows, with a dispatcher of the test's own.
class ShellGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = new wxDialog(nullptr, wxID_ANY, "Ombrix Sync");
        WxDesktopShell::Setup setup;
        setup.runner = [this]() -> DesktopRunner* { return &runner; };
        setup.windows = &windows;
        setup.dispatcher = dispatcher;
        setup.syncFolderName = [] { return std::string("OmbrixSync"); };
        shell = std::make_unique<WxDesktopShell>(*dialog, setup);
    }
    void TearDown() override
    {
        shell.reset();
        dialog->Destroy();
        GuiTest::pump();
    }

    RecordingDesktopRunner runner;
    RecordingDesktopWindows windows;
    std::shared_ptr<UiEventDispatcher> dispatcher = std::make_shared<UiEventDispatcher>();
    wxDialog* dialog = nullptr;
    std::unique_ptr<WxDesktopShell> shell;
};

std::string label(GtkWidget* item)
{
    return gtk_menu_item_get_label(GTK_MENU_ITEM(item));
}

} // namespace

// The toolkit's own timer drives the refresh: the status window and the tray line follow the
// runner without anything being opened; the exit stops the ticks.
TEST_F(ShellGui, TheTimerRefreshesTheStatusAndStopsAtExit)
{
    runner.running = true;
    runner.files = 3;
    runner.bytes = 10;
    ASSERT_TRUE(GuiTest::runUntil([&] { return label(shell->tray().statusLine()) == "Total: 10 B, 3 files"; },
                                  std::chrono::seconds(5)));
    EXPECT_FALSE(windows.calls.empty());
    EXPECT_EQ(windows.calls.front(), "runTimer");
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(shell->tray().syncEnableItem)));

    windows.exitingFlag = true;
    ASSERT_TRUE(GuiTest::runUntil([&] { return !shell->timer().isRunning(); }, std::chrono::seconds(5)));
    const auto ticks = windows.calls.size();
    GuiTest::pump();
    EXPECT_EQ(windows.calls.size(), ticks);
}

// Detaching (before the dialog goes at exit) makes later posts harmless.
TEST_F(ShellGui, PostsAfterDetachAreDropped)
{
    shell->detach();
    std::thread worker([&] { dispatcher->post(CREATE_PROGRESS_DIALOG, "Backup", 3); });
    worker.join();
    GuiTest::pump();
    for (const auto& call : windows.calls)
        EXPECT_EQ(call.rfind("initOfflineJob", 0), std::string::npos);
    EXPECT_EQ(dispatcher->droppedCount(), 1u);
}

// A share link copied on the user interface thread can be pasted in another program.
TEST_F(ShellGui, ShareLinkReachesTheClipboardOfOtherPrograms)
{
    const std::string link = "https://cloud.example/s/Ab3-\xC3\xA9t\xC3\xA9?x=1&y=2";
    std::thread worker([&] { dispatcher->post(COPY_CLIPBOARD, link, 0); });
    worker.join();
    TestSupport::TempDir temp;
    const std::string out = temp.path() + "/clipboard.txt";
    // The child asks this process for the selection, so the loop must run while it reads.
    GuiTest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    GuiTest::ChildProcess reader(OMBRIX_CLIPBOARD_READER, {}, {}, out);
    ASSERT_TRUE(GuiTest::runUntil([&] { return !reader.running(); }, std::chrono::seconds(10)));
    EXPECT_EQ(reader.wait(std::chrono::seconds(1)), std::optional<int>(0));
    EXPECT_NE(reader.output().find("<<" + link + ">>"), std::string::npos) << reader.output();
}

// The real notification goes out on the session bus with the product name as summary and icon
// and the body escaped for the daemon's markup.
TEST_F(ShellGui, NotificationIsSentOnTheSessionBusEscaped)
{
    GuiTest::FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.running());
    std::thread worker([&] { dispatcher->post(SHOW_NOTIFICATION, "Upload failed for <b>a&b</b>.txt", NOTICE_PLAIN); });
    worker.join();
    // The notice is sent from the loop's handler; the daemon answers on its own thread.
    ASSERT_TRUE(GuiTest::runUntil([&] { return !daemon.notices().empty(); }, std::chrono::seconds(10)));
    const auto notice = daemon.notices()[0];
    EXPECT_EQ(notice.appName, "didaredaz");
    EXPECT_EQ(notice.summary, "Ombrix");
    EXPECT_EQ(notice.icon, "Ombrix");
    EXPECT_EQ(notice.body, "Upload failed for &lt;b&gt;a&amp;b&lt;/b&gt;.txt");
}
