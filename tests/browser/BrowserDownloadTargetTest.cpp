// The checked join that turns server paths of a folder download into local paths inside the
// chosen folder, and the folders it makes on the way.

#include <BrowserDownloadTarget.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using Ombrix::Sync::BrowserDownloadTarget;
namespace fs = std::filesystem;

TEST(BrowserDownloadTarget, JoinAcceptsPlainChildrenOnly)
{
    // The server folder /alice/docs maps onto the local /tmp/out/docs; a path is joined only when
    // it lies below that folder and its last component equals name.
    const BrowserDownloadTarget target("/alice/docs", "/tmp/out/docs");
    struct Case {
        std::string path, name;
        bool ok;
        std::string local;
    };
    // Rejected rows cover .. and . components, a doubled slash, a name containing a slash or
    // differing from the path's end, a sibling that shares the prefix (docsx), the folder itself
    // and empty input; the last row is built with an explicit length of 15, 13 characters before
    // the embedded NUL, so the NUL reaches localPathFor instead of ending the literal.
    const Case cases[] = {
        {"/alice/docs/a.txt", "a.txt", true, "/tmp/out/docs/a.txt"},
        {"/alice/docs/sub/b.txt", "b.txt", true, "/tmp/out/docs/sub/b.txt"},
        {"/alice/docs/..", "..", false, ""},
        {"/alice/docs/../x", "x", false, ""},
        {"/alice/docs/sub/../../x", "x", false, ""},
        {"/alice/docs/./x", "x", false, ""},
        {"/alice/docs//x", "x", false, ""},
        {"/alice/docs/a/b", "a/b", false, ""},
        {"/alice/docs/a.txt", "other.txt", false, ""},
        {"/alice/docsx/a.txt", "a.txt", false, ""},
        {"/alice/elsewhere/a.txt", "a.txt", false, ""},
        {"/alice/docs", "docs", false, ""},
        {"/alice/docs/", "", false, ""},
        {"", "", false, ""},
        {std::string("/alice/docs/a\0b", 15), std::string("a\0b", 3), false, ""},
    };
    // A rejected row must still give a nonempty why; local is compared only when the join
    // succeeds.
    for (const auto& c : cases) {
        std::string local;
        std::string why;
        EXPECT_EQ(target.localPathFor(c.path, c.name, local, why), c.ok) << c.path << " / " << c.name;
        if (c.ok)
            EXPECT_EQ(local, c.local);
        else
            EXPECT_FALSE(why.empty());
    }
}

TEST(BrowserDownloadTarget, ALinkOnTheWayIsNeverFollowed)
{
    TestSupport::TempDir dir;
    const std::string outside = dir / "outside";
    fs::create_directories(outside);
    fs::create_directories(dir / "docs");
    // docs/sub is a symlink to a folder outside docs; both the join and makeFolders must refuse to
    // pass through it.
    fs::create_symlink(outside, dir / "docs/sub");
    const BrowserDownloadTarget target("/alice/docs", dir / "docs");

    std::string local;
    std::string why;
    EXPECT_FALSE(target.localPathFor("/alice/docs/sub/x.txt", "x.txt", local, why));
    EXPECT_FALSE(target.makeFolders("sub/deeper", why));
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing was made through the link";

    // A file where a folder should be is no folder either.
    TestSupport::writeFile(dir / "docs/plain", "x");
    // makeFolders refuses to build through an existing regular file, but creates missing folders
    // two levels deep.
    EXPECT_FALSE(target.makeFolders("plain/deeper", why));
    EXPECT_TRUE(target.makeFolders("new/deeper", why)) << why;
    EXPECT_TRUE(fs::is_directory(dir / "docs/new/deeper"));
}

TEST(BrowserDownloadTarget, PartNamesFitAndLongNamesThatBeginAlikeKeepApart)
{
    EXPECT_EQ(BrowserDownloadTarget::partPathOf("/d/a.txt"), "/d/a.txt.part");
    // Each name is 3 + 250 + 5 = 258 characters long, and the two differ only after the run of 250
    // x characters.
    const std::string longA = "/d/" + std::string(250, 'x') + "a.txt";
    const std::string longB = "/d/" + std::string(250, 'x') + "b.txt";
    const std::string partA = BrowserDownloadTarget::partPathOf(longA);
    const std::string partB = BrowserDownloadTarget::partPathOf(longB);
    EXPECT_NE(partA, partB);
    EXPECT_EQ(partA, BrowserDownloadTarget::partPathOf(longA)) << "the same name, the same part";
    for (const std::string& part : {partA, partB}) {
        // Subtracting 3 drops the "/d/" prefix and leaves the file name, which must stay within
        // 255 characters and still end in .part; a long name is therefore shortened, yet must stay
        // distinct from the other and the same on every call.
        EXPECT_LE(part.size() - 3, 255u) << part;
        EXPECT_EQ(part.substr(part.size() - 5), ".part");
    }
}
