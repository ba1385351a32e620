/*
 * Checks that browser images are looked up only in the folders given, never through the working
 * folder. A name that climbs out of a folder with ../ is not found there.
 */
#include "BrowserImageFolder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using Ombrix::Sync::BrowserImageFolder;

TEST(BrowserImages, FoundInTheirFoldersWhateverTheWorkingFolder)
{
    TestSupport::TempDir beside;
    TestSupport::TempDir work;
    std::ofstream(beside.path() + "/cbfolder.png") << "png";
    std::ofstream(work.path() + "/cbfile.png") << "png";
    const auto old = std::filesystem::current_path();
    // The working folder is switched to one holding cbfile.png. EXPECT rather than ASSERT keeps
    // the restore at the end reachable when a check fails.
    std::filesystem::current_path(work.path());
    const std::string folder = beside.path();
    EXPECT_EQ(BrowserImageFolder::findIn("./cbfolder.png", {"/nonexistent", folder}), folder + "/cbfolder.png");
    EXPECT_EQ(BrowserImageFolder::findIn("./cbfile.png", {folder}), "") << "never the working folder";
    EXPECT_EQ(BrowserImageFolder::findIn("../cbfolder.png", {folder + "/sub"}), "");
    // The program's own images, from a test program that has none beside it.
    EXPECT_FALSE(BrowserImageFolder::find("./cbrefresh.png").empty());
    EXPECT_EQ(BrowserImageFolder::find("./nosuch.png"), "");
    std::filesystem::current_path(old);
}
