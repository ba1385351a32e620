/*
 * Tests the window that shows the runner's state. The fixture builds it hidden and gives it the
 * runner and the exit flag through lambdas over test fields, so a test can take the runner away or
 * mark the exit and then call runTimer() itself instead of waiting on a timer. FrameWatch hooks
 * the window's GDK frame clock and counts frames that ran an animation and frames in a row that
 * ran none. This lets the last test tell a pulsing bar from a still one by counting frames, not by
 * waiting for time.
 */
#include "GuiTest.h"

#include "RecordingDesktopRunner.h"
#include "WxActivityStatus.h"

#include <wx/display.h>

#include <gtk/gtk.h>

using namespace Ombrix::Sync;

namespace {

// Watches the display's frames of a shown window: an animation (a pulsing bar, a transition) runs
// in the frame clock's "update" phase. Each frame asks for the next one, so frames keep coming
// whether or not anything animates, and a test waits for frames, never for time.
class FrameWatch {
public:
    // The clock is null while the widget has no frame clock. The watch then connects nothing and
    // both counts stay 0.
    explicit FrameWatch(wxWindow* window) : clock_(gtk_widget_get_frame_clock(window->GetHandle()))
    {
        if (!clock_)
            return;
        // The watch takes its own reference to the clock. The destructor drops it only after
        // disconnecting both handlers, so no handler can reach a freed watch.
        g_object_ref(clock_);
        update_ = g_signal_connect(clock_, "update", G_CALLBACK(&FrameWatch::onUpdate), this);
        afterPaint_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(&FrameWatch::onAfterPaint), this);
        // Asking for the after-paint phase forces a frame even when nothing else wants one.
        // onAfterPaint asks again each time, and that is what keeps frames coming.
        gdk_frame_clock_request_phase(clock_, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    }
    ~FrameWatch()
    {
        if (!clock_)
            return;
        g_signal_handler_disconnect(clock_, update_);
        g_signal_handler_disconnect(clock_, afterPaint_);
        g_object_unref(clock_);
    }
    // The handlers hold this pointer. A copy would get no callbacks, and a second destructor would
    // disconnect and unref a second time.
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // Frames that animated something since the watch began.
    int animated() const { return animated_; }
    // Frames in a row, up to the last one, that animated nothing.
    int stillInARow() const { return stillInARow_; }

private:
    // The update phase runs only in frames where an animation asked for it. Each call counts one
    // animated frame and marks the current frame for onAfterPaint.
    static void onUpdate(GdkFrameClock*, gpointer self)
    {
        auto* watch = static_cast<FrameWatch*>(self);
        ++watch->animated_;
        watch->updated_ = true;
    }
    static void onAfterPaint(GdkFrameClock* clock, gpointer self)
    {
        auto* watch = static_cast<FrameWatch*>(self);
        // This step closes the frame. Frames marked updated, unmarked, unmarked give stillInARow
        // 0, 1, 2, and any updated frame resets the run to 0. Clearing updated_ lets the next
        // frame start unmarked.
        watch->stillInARow_ = watch->updated_ ? 0 : watch->stillInARow_ + 1;
        watch->updated_ = false;
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    }

    GdkFrameClock* clock_;
    gulong update_ = 0;
    gulong afterPaint_ = 0;
    int animated_ = 0;
    int stillInARow_ = 0;
    bool updated_ = false;
};

class StatusWindowGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runner getter returns null while haveRunner is false, and the exit getter reads
        // exiting. Tests change what the window sees just by setting these fields.
        window = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                      wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX,
                                      [this]() -> DesktopRunner* { return haveRunner ? &runner : nullptr; },
                                      [this] { return exiting; });
    }
    void TearDown() override
    {
        if (window) {
            // exiting is set before the forced close. CloseBoxHidesAndTheExitDestroys shows that a
            // close without it only hides the window. pump lets the pending destruction run.
            exiting = true;
            window->Close(true);
        }
        GuiTest::pump();
    }

    // The window lies wholly inside the work area of its display.
    void expectInsideWorkArea()
    {
        const int index = wxDisplay::GetFromWindow(window);
        // GetFromWindow gives wxNOT_FOUND when the window lies on no display. Display 0 is then
        // used, so the check still has an area to test against.
        const wxRect area = wxDisplay(static_cast<unsigned>(index == wxNOT_FOUND ? 0 : index)).GetClientArea();
        EXPECT_TRUE(area.Contains(window->GetRect())) << "window " << window->GetRect().x << ","
                                                      << window->GetRect().y << " " << window->GetRect().width << "x"
                                                      << window->GetRect().height;
    }

    RecordingDesktopRunner runner;
    bool haveRunner = true;
    bool exiting = false;
    WxActivityStatus* window = nullptr;
};

} // namespace

TEST_F(StatusWindowGui, StatusLineFollowsTheRunner)
{
    // The label starts as 80 dots. A tick with no runner must leave that text as it is.
    EXPECT_EQ(window->statusLabel(), wxString(80, '.'));
    EXPECT_FALSE(window->IsShown()) << "built hidden";
    EXPECT_FALSE(window->jobPartShown());

    haveRunner = false;
    window->runTimer();
    EXPECT_EQ(window->statusLabel(), wxString(80, '.')) << "no runner: the line keeps its text";

    haveRunner = true;
    window->Show(true);
    window->runTimer();
    EXPECT_EQ(window->statusLabel(), "Idle");
    EXPECT_FALSE(window->activityBarShown());
    GuiTest::screenshot(window, "status-window-idle");

    // The status is longer than the line: it holds a two-byte UTF-8 letter and 60 x's. After three
    // ticks the label must end in "..." within 83 UTF-8 bytes. The bar must have moved exactly
    // once, because the same status repeats.
    runner.status = "Downloading My Files/Reports/Quarterly \xC3\xBC" "bersicht " + std::string(60, 'x') + ".pdf";
    window->runTimer();
    window->runTimer();
    window->runTimer();
    const wxString shown = window->statusLabel();
    EXPECT_TRUE(shown.EndsWith("...")) << shown.utf8_str().data();
    EXPECT_LE(shown.utf8_str().length(), 83u);
    EXPECT_TRUE(window->activityBarShown());
    EXPECT_EQ(window->activityBarMoves(), 1) << "the same long status is set once, not on every tick";
    expectInsideWorkArea();
    GuiTest::screenshot(window, "status-window-syncing");
}

TEST_F(StatusWindowGui, JobPartShowsProgressAndCancelStopsTheJobs)
{
    window->Show(true);
    window->runTimer();

    // Title and detail contain ampersands and must come back literally, not taken as mnemonics.
    window->initOfflineJob("Backup: Reports & Plans", 5);
    window->updateOfflineJob("q3 & q4.xlsx", 3);
    EXPECT_TRUE(window->jobPartShown());
    EXPECT_EQ(window->jobTitle(), "Backup: Reports & Plans");
    EXPECT_EQ(window->jobDetail(), "q3 & q4.xlsx");
    EXPECT_EQ(window->jobGaugeRange(), 5);
    EXPECT_EQ(window->jobGaugeValue(), 3);
    // The height with the job part shown is saved so the test can check that the window shrinks
    // after the cancel.
    const int jobHeight = window->GetSize().GetHeight();
    expectInsideWorkArea();
    GuiTest::screenshot(window, "status-window-job");

    window->pulseOfflineJob("Checking Server..");
    EXPECT_EQ(window->jobDetail(), "Checking Server..");

    // The cancel click goes through the window's own event handler, as the toolkit would deliver
    // it.
    wxCommandEvent click(wxEVT_BUTTON, WxActivityStatus::ID_CANCEL_JOB);
    click.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(click);
    EXPECT_FALSE(window->jobPartShown()) << "the part goes at once, before any job stopped";
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"clearAllOfflineJobs"}));
    EXPECT_LT(window->GetSize().GetHeight(), jobHeight) << "the window shrinks back to the upper part";

    // A new job after a cancel reuses the part, with its gauge back at 0.
    window->initOfflineJob("Offline copy", 10);
    EXPECT_EQ(window->jobTitle(), "Offline copy");
    EXPECT_EQ(window->jobGaugeValue(), 0);
    window->closeOfflineJob();
    EXPECT_FALSE(window->jobPartShown());
}

TEST_F(StatusWindowGui, CloseBoxHidesAndTheExitDestroys)
{
    window->Show(true);
    // The test waits until the window is really mapped, so that Close() acts on a shown window.
    ASSERT_TRUE(GuiTest::runUntil([&] { return window->IsShownOnScreen(); }));
    window->Close();
    GuiTest::pump();
    EXPECT_FALSE(window->IsShown());
    window->Show(true);
    EXPECT_TRUE(window->IsShown()) << "the same window comes back";

    // The id is saved because window is set to null after the forced close, which also keeps
    // TearDown from closing it again. Waiting until no window has that id means the deferred
    // destruction has run.
    wxWindowID id = window->GetId();
    exiting = true;
    window->Close(true);
    window = nullptr;
    ASSERT_TRUE(GuiTest::runUntil([&] { return wxWindow::FindWindowById(id) == nullptr; }));
}

// The window is meant to be left open. At rest it animates nothing: a bar that went on pulsing
// behind the "Idle" line (or behind a folder job that ended) would wake the program on every
// frame of the display for as long as the window stays open.
TEST_F(StatusWindowGui, AnOpenWindowAtRestAnimatesNothing)
{
    window->Show(true);
    ASSERT_TRUE(GuiTest::runUntil([&] { return window->IsShownOnScreen(); }));
    // Ten still frames in a row count as at rest. Each block's FrameWatch is disconnected at its
    // closing brace, before the next one starts.
    constexpr int kStillFrames = 10;
    {
        // A status other than "Idle" shows the activity bar. The watch begins after the tick, so
        // the three animated frames come from the bar.
        runner.status = "Checking Server...";
        window->runTimer();
        FrameWatch frames(window);
        EXPECT_TRUE(GuiTest::runUntil([&] { return frames.animated() >= 3; })) << "the bar shows work under way";
    }
    {
        // With "Idle" the bar is hidden, and at least ten frames in a row must pass without an
        // update phase.
        runner.status = "Idle";
        window->runTimer();
        EXPECT_FALSE(window->activityBarShown());
        FrameWatch frames(window);
        EXPECT_TRUE(GuiTest::runUntil([&] { return frames.stillInARow() >= kStillFrames; }))
            << "still animating at rest after " << frames.animated() << " frames";
    }
    {
        // pulseOfflineJob sets the job's own bar pulsing.
        window->initOfflineJob("Backup: Reports", 5);
        window->pulseOfflineJob("Checking Server..");
        FrameWatch frames(window);
        EXPECT_TRUE(GuiTest::runUntil([&] { return frames.animated() >= 3; })) << "the job's bar shows work under way";
    }
    window->closeOfflineJob();
    // This watch starts after closeOfflineJob, so frames animated by the ended job are not
    // counted.
    FrameWatch frames(window);
    EXPECT_TRUE(GuiTest::runUntil([&] { return frames.stillInARow() >= kStillFrames; }))
        << "still animating after the job ended, " << frames.animated() << " frames";
}
