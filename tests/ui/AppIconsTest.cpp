#include <AppIcons.h>
#include <RecordingDesktopRunner.h>
#include <RecordingDesktopWindows.h>
#include <TrayMenuActions.h>

#include <TempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

using namespace Ombrix::Sync;

// The indicator's icon tells rest from work: an account full of synced files at rest shows the
// idle icon; a server round, a scan, a transfer or a folder job shows syncing; sync off shows
// paused whatever the worker's line last said.
TEST(AppIcons, TheTrayIconTellsRestFromWork)
{
    struct Case {
        bool running;
        Poco::Int64 files;
        std::string status;
        std::string icon;
    };
    const std::string idle = "syncindicator", syncing = "syncindicator-syncing", paused = "syncindicator-paused";
    RecordingDesktopRunner runner;
    RecordingDesktopWindows windows;
    TrayMenuActions actions([&]() -> DesktopRunner* { return &runner; }, windows, [] { return "OmbrixSync"; });
    for (const Case& c : std::vector<Case>{{true, 4, "Idle", idle},
                                           {true, 0, "Idle", idle},
                                           {true, 250000, "Starting Up...", idle},
                                           {true, 4, "Checking Server...", syncing},
                                           {true, 4, "Checking changes in Sync Folder...", syncing},
                                           {true, 0, "Downloading: (1/3) report.pdf", syncing},
                                           {true, 4, "Uploading: (2/9) notes.txt", syncing},
                                           {true, 4, "Syncing Offline Files", syncing},
                                           {false, 4, "Idle", paused},
                                           {false, 4, "Downloading: (1/3) report.pdf", paused}}) {
        runner.running = c.running;
        runner.files = c.files;
        runner.status = c.status;
        EXPECT_EQ(actions.trayIcon(), c.icon) << c.running << " " << c.files << " " << c.status;
    }
    TrayMenuActions noRunner([]() -> DesktopRunner* { return nullptr; }, windows, [] { return "OmbrixSync"; });
    EXPECT_EQ(noRunner.trayIcon(), paused);

    std::set<std::string> descriptions;
    for (const std::string& icon : AppIcons::trayIcons())
        descriptions.insert(AppIcons::trayDescription(icon));
    EXPECT_EQ(descriptions.size(), 3u);
    EXPECT_EQ(AppIcons::windowIconFile(64), "syncindicator.png");
    EXPECT_EQ(AppIcons::windowIconFile(16), "syncindicator-16.png");
}

// The icons' folder is the first that holds the indicator's icon; a folder without it, or with a
// folder of that name, does not count.
TEST(AppIcons, TheFolderIsTheFirstHoldingTheIcon)
{
    TestSupport::TempDir dir;
    const std::string empty = dir.path() + "/empty";
    const std::string fake = dir.path() + "/fake";
    const std::string real = dir.path() + "/real";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(fake + "/syncindicator.png");
    std::filesystem::create_directories(real);
    std::ofstream(real + "/syncindicator.png") << "png";
    EXPECT_EQ(AppIcons::folderIn({"", empty, fake, real}), real);
    EXPECT_EQ(AppIcons::folderIn({empty, fake}), "");
    EXPECT_EQ(AppIcons::folderIn({dir.path() + "/missing"}), "");
}
