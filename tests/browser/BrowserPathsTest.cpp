// Names typed for a rename or a new folder, and the server paths the browser builds from them.

#include <BrowserPaths.h>

#include <gtest/gtest.h>

using Ombrix::Sync::BrowserPaths;

TEST(BrowserPaths, NameMustStayOneComponent)
{
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"report.txt", true},   {"two words", true},   {"ünïcödé", true},  {".hidden", true}, {"...", true},
        {"", false},            {".", false},          {"..", false},      {"a/b", false},    {"/a", false},
        {"a/", false},          {"../x", false},       {std::string("a\0b", 3), false},   {"line\nbreak", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserPaths::isValidName(c.name), c.valid) << "name: " << c.name;
}

TEST(BrowserPaths, JoinPutsExactlyOneSeparator)
{
    struct Case {
        std::string folder, name, joined;
    };
    const Case cases[] = {
        {"/alice/docs", "a.txt", "/alice/docs/a.txt"},
        {"/alice/docs/", "a.txt", "/alice/docs/a.txt"},
        {"/alice/docs//", "a.txt", "/alice/docs/a.txt"},
        {"/", "alice", "/alice"},
        {"", "alice", "/alice"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserPaths::join(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(BrowserPaths, ItemPathPrefersTheServersOwnPath)
{
    // The top level shows "My Files" for the account's folder: only the record's path is right.
    EXPECT_EQ(BrowserPaths::itemPath("/", "/alice", "My Files"), "/alice");
    EXPECT_EQ(BrowserPaths::itemPath("/alice/docs/", "", "a.txt"), "/alice/docs/a.txt");
}

TEST(BrowserPaths, SplitGivesFolderAndName)
{
    std::string folder;
    std::string name;
    BrowserPaths::split("/a/b/c", folder, name);
    EXPECT_EQ(folder, "/a/b");
    EXPECT_EQ(name, "c");
    BrowserPaths::split("/c", folder, name);
    EXPECT_EQ(folder, "/");
    EXPECT_EQ(name, "c");
    EXPECT_EQ(BrowserPaths::lastComponent("/home/u/docs/"), "docs");
    EXPECT_EQ(BrowserPaths::lastComponent("/home/u/a.txt"), "a.txt");
}

TEST(BrowserPaths, RemoteTranslationFollowsTheExample)
{
    EXPECT_EQ(Ombrix::Sync::UTranslateToRemotePath("/home/u/docs/a", "/team/docs", "/home/u/docs"), "/team/docs/a");
    EXPECT_THROW(Ombrix::Sync::UTranslateToRemotePath("/h", "/team/docs", "/home/u/docs"), std::out_of_range);
}
