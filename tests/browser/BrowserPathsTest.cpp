// Names typed for a rename or a new folder, and the server paths the browser builds from them.

#include <BrowserPaths.h>

#include <stdexcept>

#include <gtest/gtest.h>

using Ombrix::Sync::BrowserPaths;

TEST(BrowserPaths, NameMustStayOneComponent)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // Valid means the name stays one component. Empty, ".", "..", and anything holding a slash, a
    // NUL or a newline are refused. A leading dot, or three dots alone, are accepted.
    const Case cases[] = {
        {"report.txt", true},   {"two words", true},   {"ünïcödé", true},  {".hidden", true}, {"...", true},
        {"", false},            {".", false},          {"..", false},      {"a/b", false},    {"/a", false},
        {"a/", false},          {"../x", false},       {std::string("a\0b", 3), false},   {"line\nbreak", false},
    };
    // The NUL case is built with an explicit length of 3, since a plain literal would end the
    // string before the NUL.
    for (const auto& c : cases)
        EXPECT_EQ(BrowserPaths::isValidName(c.name), c.valid) << "name: " << c.name;
}

TEST(BrowserPaths, JoinPutsExactlyOneSeparator)
{
    struct Case {
        std::string folder, name, joined;
    };
    // Trailing slashes on the folder, however many, collapse into one separator, and an empty
    // folder counts as the root.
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
    // With no server path, the folder is joined with the shown name without doubling its trailing
    // slash.
    EXPECT_EQ(BrowserPaths::itemPath("/alice/docs/", "", "a.txt"), "/alice/docs/a.txt");
}

TEST(BrowserPaths, SplitGivesFolderAndName)
{
    std::string folder;
    std::string name;
    // split cuts at the last slash; for "/c" the folder stays "/" rather than becoming empty.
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
    // The expected result swaps the leading /home/u/docs for /team/docs and keeps the remainder
    // /a. A path shorter than that base makes the call throw std::out_of_range.
    EXPECT_EQ(Ombrix::Sync::UTranslateToRemotePath("/home/u/docs/a", "/team/docs", "/home/u/docs"), "/team/docs/a");
    EXPECT_THROW(Ombrix::Sync::UTranslateToRemotePath("/h", "/team/docs", "/home/u/docs"), std::out_of_range);
}

TEST(BrowserPaths, NativeTranslationMapsTheServerFolderOntoTheLocalOne)
{
    struct Case {
        const char* path;
        const char* prefix;
        const char* expected;
    };
    const Case cases[] = {
        {"/team/docs/a/b.txt", "/home/u/Downloads/docs", "/home/u/Downloads/docs/a/b.txt"},
        {"/team/docs", "/home/u/Downloads/docs", "/home/u/Downloads/docs"},
        {"/team/docs/", "/home/u/Downloads/docs", "/home/u/Downloads/docs"},
        {"/team/docs/a/", "/home/u/Downloads/docs", "/home/u/Downloads/docs/a"},
        {"/team/docs/a b&c.txt", "/home/u/dl/", "/home/u/dl/a b&c.txt"},
    };
    // Trailing slashes on the server path are dropped, and a trailing slash on the prefix is not
    // doubled.
    for (const Case& c : cases)
        EXPECT_EQ(Ombrix::Sync::UTranslateToNativePath(c.path, "/team/docs", c.prefix), c.expected) << c.path;
    EXPECT_THROW(Ombrix::Sync::UTranslateToNativePath("/t", "/team/docs", "/home/u/dl"), std::out_of_range);
}

TEST(BrowserPaths, NativeTranslationNeverLeavesTheLocalFolder)
{
    // What a hostile or broken listing could name: a sibling that shares the base's first
    // characters, climbs out of the folder, or hides an empty, "." or control-character component.
    for (const char* path : {"/team/docsX/a.txt", "/team/docs/../x", "/team/docs/a/../../x", "/team/docs/..",
                             "/team/docs/./a", "/team/docs/a//b", "/team/docs/a\n/b"}) {
        // These must throw std::invalid_argument, unlike the std::out_of_range above. That
        // includes /team/docsX, whose text begins with the base.
        EXPECT_THROW(Ombrix::Sync::UTranslateToNativePath(path, "/team/docs", "/home/u/dl"), std::invalid_argument)
            << path;
    }
}
