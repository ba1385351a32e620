#include "GuiTest.h"

#include "RecordingDesktopRunner.h"
#include "WxActivityStatus.h"

#include <wx/display.h>

using namespace Ombrix::Sync;

namespace {

class StatusWindowGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                      wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX,
                                      [this]() -> DesktopRunner* { return haveRunner ? &runner : nullptr; },
                                      [this] { return exiting; });
    }
    void TearDown() override
    {
        if (window) {
            exiting = true;
            window->Close(true);
        }
        GuiTest::pump();
    }

    // The window lies wholly inside the work area of its display.
    void expectInsideWorkArea()
    {
        const int index = wxDisplay::GetFromWindow(window);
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

    window->initOfflineJob("Backup: Reports & Plans", 5);
    window->updateOfflineJob("q3 & q4.xlsx", 3);
    EXPECT_TRUE(window->jobPartShown());
    EXPECT_EQ(window->jobTitle(), "Backup: Reports & Plans");
    EXPECT_EQ(window->jobDetail(), "q3 & q4.xlsx");
    EXPECT_EQ(window->jobGaugeRange(), 5);
    EXPECT_EQ(window->jobGaugeValue(), 3);
    const int jobHeight = window->GetSize().GetHeight();
    expectInsideWorkArea();
    GuiTest::screenshot(window, "status-window-job");

    window->pulseOfflineJob("Checking Server..");
    EXPECT_EQ(window->jobDetail(), "Checking Server..");

    wxCommandEvent click(wxEVT_BUTTON, WxActivityStatus::ID_CANCEL_JOB);
    click.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(click);
    EXPECT_FALSE(window->jobPartShown()) << "the part goes at once, before any job stopped";
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"clearAllOfflineJobs"}));
    EXPECT_LT(window->GetSize().GetHeight(), jobHeight) << "the window shrinks back to the upper part";

    window->initOfflineJob("Offline copy", 10);
    EXPECT_EQ(window->jobTitle(), "Offline copy");
    EXPECT_EQ(window->jobGaugeValue(), 0);
    window->closeOfflineJob();
    EXPECT_FALSE(window->jobPartShown());
}

TEST_F(StatusWindowGui, CloseBoxHidesAndTheExitDestroys)
{
    window->Show(true);
    ASSERT_TRUE(GuiTest::runUntil([&] { return window->IsShownOnScreen(); }));
    window->Close();
    GuiTest::pump();
    EXPECT_FALSE(window->IsShown());
    window->Show(true);
    EXPECT_TRUE(window->IsShown()) << "the same window comes back";

    wxWindowID id = window->GetId();
    exiting = true;
    window->Close(true);
    window = nullptr;
    ASSERT_TRUE(GuiTest::runUntil([&] { return wxWindow::FindWindowById(id) == nullptr; }));
}
