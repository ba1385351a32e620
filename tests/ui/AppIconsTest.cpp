#include <AppIcons.h>

#include <TempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

using Ombrix::Sync::AppIcons;

// The indicator's icon tells the three states of the tray apart: sync off, transferring, idle.
TEST(AppIcons, TheTrayIconFollowsTheState)
{
    struct Case {
        bool running;
        Poco::Int64 files;
        std::string icon;
    };
    for (const Case& c : std::vector<Case>{{false, 0, "syncindicator-paused"},
                                           {false, 12, "syncindicator-paused"},
                                           {true, 0, "syncindicator"},
                                           {true, 1, "syncindicator-syncing"}}) {
        EXPECT_EQ(AppIcons::trayIcon(c.running, c.files), c.icon) << c.running << " " << c.files;
    }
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
