// The browser's transfer job bodies against the fake server over loopback: files and folder trees
// both ways, what a folder upload passes over, hostile listings, cut and cancelled transfers.

#include "TransferFixture.h"

#include <BrowserPaths.h>

#include <FSSimulWorker.h>

#include "LevelLogCapture.h"

#include <Poco/File.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

using Ombrix::Sync::ActiveThreadContext;
using Ombrix::Sync::BrowserTransferJobs;
namespace fs = std::filesystem;

namespace {

// Short text as it is, longer content as its size and hash (so a failure prints readably).
std::string digest(const std::string& content)
{
    if (content.size() <= 64)
        return content;
    return std::to_string(content.size()) + " bytes #" + std::to_string(std::hash<std::string>()(content));
}

// Every item below `root` as relative path to its (digested) content ("/" for a folder), links
// included as "->target".
std::map<std::string, std::string> treeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            tree[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = "/";
        else
            tree[rel] = digest(TestSupport::readFile(it->path().string()));
    }
    return tree;
}

std::string bytes(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return out;
}

} // namespace

TEST_F(TransferFixture, FileGoesUpAndComesBackWithItsTime)
{
    makeFolder("docs");
    const std::string content = bytes(300000, 1);
    const std::string local = dir / "src/report.bin";
    TestSupport::writeFile(local, content);

    const ActiveThreadContext up = run(BrowserTransferJobs::uploadJob(home("docs"), local));
    EXPECT_TRUE(up.result);
    EXPECT_EQ(up.error, "");
    EXPECT_EQ(serverContent("docs/report.bin"), content);
    EXPECT_EQ(sink.rowTexts(), (std::vector<std::string>{"1 report.bin /alice/docs/report.bin Finished Upload"}));
    EXPECT_EQ(sink.reloads(), 1);
    EXPECT_TRUE(sink.hasLine("Upload: /alice/docs OK"));

    const Poco::Timestamp when = Poco::Timestamp::fromEpochTime(1500000000);
    putFile("docs/report.bin", content, when);
    fs::create_directories(dir / "dl");
    TestSupport::writeFile(dir / "dl/report.bin", "an older local copy");
    const ActiveThreadContext down = run(downloadJob("docs", "report.bin", dir / "dl"));
    EXPECT_TRUE(down.result);
    EXPECT_EQ(down.error, "");
    EXPECT_EQ(TestSupport::readFile(dir / "dl/report.bin"), content) << "the older copy is replaced";
    EXPECT_EQ(Poco::File(dir / "dl/report.bin").getLastModified().epochTime(), 1500000000);
    EXPECT_EQ(treeOf(dir / "dl").size(), 1u) << "no .part left behind";
    EXPECT_TRUE(sink.hasLine("Download: /alice/docs/report.bin OK"));
}

TEST_F(TransferFixture, FolderTreeRoundTripPassesOverWhatTheSyncNeverSends)
{
    makeFolder("team");
    const std::string src = dir / "src/project";
    TestSupport::writeFile(src + "/a.txt", "alpha");
    TestSupport::writeFile(src + "/sub/b.bin", bytes(70000, 2));
    TestSupport::writeFile(src + "/sub/deeper/c.txt", "");
    fs::create_directories(src + "/empty");
    TestSupport::writeFile(src + "/x.php5", "kept");
    TestSupport::writeFile(src + "/php/inside.txt", "a folder named php is sent");
    // Passed over without a word:
    TestSupport::writeFile(src + "/x.PHP", "never");
    TestSupport::writeFile(src + "/.hidden", "never");
    TestSupport::writeFile(src + "/~lock.txt", "never");
    TestSupport::writeFile(src + "/what?.txt", "never");
    TestSupport::writeFile(src + "/a.ombrixcache", "never");
    TestSupport::writeFile(src + "/Conflict_old/inside.txt", "never");
    // Passed over and reported:
    fs::create_symlink(src + "/a.txt", src + "/link-to-file");
    fs::create_symlink(dir / "src", src + "/link-to-folder");
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);

    const ActiveThreadContext up = run(BrowserTransferJobs::uploadJob(home("team"), src));
    EXPECT_TRUE(up.result);
    EXPECT_TRUE(sink.hasLine("Created Remote Folder /alice/team/project"));
    EXPECT_TRUE(sink.hasLine("Upload: /alice/team OK"));
    for (const char* name : {"link-to-file", "link-to-folder", "pipe"})
        EXPECT_TRUE(sink.hasLine("Upload: skipped link or special file " + src + "/" + name)) << name;
    EXPECT_EQ(server.state().childNames(ConnectorTestSettings::ACCOUNT, home("team/project")),
              (std::vector<std::string>{"a.txt", "empty", "php", "sub", "x.php5"}));
    EXPECT_TRUE(serverHas("team/project/sub/deeper/c.txt")) << "an empty file is sent too";

    fs::create_directories(dir / "copy");
    const ActiveThreadContext down = run(downloadJob("team", "project", dir / "copy"));
    EXPECT_TRUE(down.result);
    const std::map<std::string, std::string> expected{
        {"a.txt", "alpha"},   {"empty", "/"},         {"php", "/"},     {"php/inside.txt", "a folder named php is sent"},
        {"sub", "/"},         {"sub/b.bin", digest(bytes(70000, 2))},            {"sub/deeper", "/"},
        {"sub/deeper/c.txt", ""}, {"x.php5", "kept"}};
    EXPECT_EQ(treeOf(dir / "copy/project"), expected) << ::testing::PrintToString(sink.lines());
    const auto rows = sink.rowTexts();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "1 project /alice/team/project Finished Download"), rows.end());
}

TEST_F(TransferFixture, FolderDownloadSkipsFilesOfTheSameSize)
{
    putFile("docs/same.txt", "12345");
    putFile("docs/changed.txt", "new content");
    TestSupport::writeFile(dir / "dl/docs/same.txt", "abcde");
    TestSupport::writeFile(dir / "dl/docs/changed.txt", "old");
    run(downloadJob("", "docs", dir / "dl"));
    EXPECT_EQ(TestSupport::readFile(dir / "dl/docs/same.txt"), "abcde") << "only the size is compared";
    EXPECT_EQ(TestSupport::readFile(dir / "dl/docs/changed.txt"), "new content");
    EXPECT_TRUE(sink.hasLine("Skipping Remote File"));
    for (const auto& row : sink.rowTexts())
        EXPECT_EQ(row.find("same.txt"), std::string::npos) << "no row for a skipped file: " << row;
}

TEST_F(TransferFixture, HostileListingWritesNothingOutsideTheTarget)
{
    makeFolder("docs");
    putFile("docs/ok.txt", "fine");
    putFile("secret.txt", "not for this download");
    FakeXmlReply listing("entries");
    listing.meta({{"path", home("docs")}, {"isroot", "0"}});
    auto file = [](const std::string& path, const std::string& name) {
        return FakeXmlReply::Fields{{"path", path}, {"name", name}, {"type", "file"}, {"fullsize", "4"}};
    };
    listing.record("entry", file(home("docs/ok.txt"), "ok.txt"));
    listing.record("entry", file(home("docs/.."), ".."));
    listing.record("entry", file(home("docs/../secret.txt"), "secret.txt"));
    listing.record("entry", file(home("docs/../../etc/x"), "x"));
    listing.record("entry", file(home("docs/a/b"), "a/b"));
    listing.record("entry", file(home("secret.txt"), "secret.txt"));
    listing.record("entry", {{"path", home("docs")}, {"name", "docs"}, {"type", "dir"}});
    fs::create_directories(dir / "dl");
    const ActiveThreadContext job = downloadJob("", "docs", dir / "dl");
    server.faults().add("/core/getfilelist", FakeFault::reply(200, listing.str()));

    TestSupport::LevelLogCapture logs("BROWSER");
    const ActiveThreadContext down = run(job);
    EXPECT_TRUE(down.result);
    EXPECT_EQ(treeOf(dir.path()), (std::map<std::string, std::string>{{"dl", "/"}, {"dl/docs", "/"},
                                                                       {"dl/docs/ok.txt", "fine"}}));
    int refused = 0;
    for (const auto& line : logs.errors())
        refused += line.find("BROWSER: Refusing server entry") == 0 ? 1 : 0;
    EXPECT_EQ(refused, 6);
    EXPECT_TRUE(sink.hasLine("Refused unsafe server entry " + home("secret.txt")));
}

TEST_F(TransferFixture, DownloadCutShortLeavesNoFileUnderItsName)
{
    putFile("docs/big.bin", bytes(200000, 3));
    TestSupport::writeFile(dir / "dl/keep.bin", "previous");
    putFile("docs/keep.bin", bytes(200000, 4));
    for (const char* name : {"big.bin", "keep.bin"}) {
        server.faults().add("/core/downloadfile", FakeFault::closeDelimited(1000));
        const ActiveThreadContext down = run(downloadJob("docs", name, dir / "dl"));
        EXPECT_TRUE(down.result) << "attempted";
        EXPECT_NE(down.error, "");
    }
    EXPECT_EQ(treeOf(dir / "dl"), (std::map<std::string, std::string>{{"keep.bin", "previous"}}));
    const auto rows = sink.rowTexts();
    EXPECT_EQ(rows.back(), "2 keep.bin /alice/docs/keep.bin Failed Download");
}

// A file of the user's at the download's ".part" name (a browser's own half download, say) is
// neither written over nor removed, whether the download fails or goes through.
TEST_F(TransferFixture, AFileOfTheUsersAtThePartNameIsNeverTouched)
{
    putFile("docs/movie.mkv", bytes(200000, 5));
    TestSupport::writeFile(dir / "dl/movie.mkv.part", "the user's half movie");
    server.faults().add("/core/downloadfile", FakeFault::closeDelimited(1000));
    ActiveThreadContext down = run(downloadJob("docs", "movie.mkv", dir / "dl"));
    EXPECT_NE(down.error, "");
    EXPECT_EQ(treeOf(dir / "dl"), (std::map<std::string, std::string>{{"movie.mkv.part", "the user's half movie"}}));

    down = run(downloadJob("docs", "movie.mkv", dir / "dl"));
    EXPECT_EQ(down.error, "");
    EXPECT_EQ(treeOf(dir / "dl"), (std::map<std::string, std::string>{{"movie.mkv", digest(bytes(200000, 5))},
                                                                       {"movie.mkv.part", "the user's half movie"}}));
}

TEST_F(TransferFixture, MissingOrSpecialLocalPathFailsTheUpload)
{
    ActiveThreadContext up = run(BrowserTransferJobs::uploadJob(home(), dir / "gone.txt"));
    EXPECT_TRUE(up.result);
    EXPECT_EQ(up.error, "Failed to find file for upload");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    up = run(BrowserTransferJobs::uploadJob(home(), dir / "pipe"));
    EXPECT_TRUE(up.result);
    EXPECT_NE(up.error, "");
    EXPECT_EQ(sink.rowTexts(), (std::vector<std::string>{"2 gone.txt /alice/gone.txt Failed Upload",
                                                         "2 pipe /alice/pipe Failed Upload"}));
    const ActiveThreadContext emptyFolder = run(BrowserTransferJobs::uploadJob(home(), dir.path()));
    EXPECT_TRUE(emptyFolder.result);
    EXPECT_FALSE(serverHas(Ombrix::Sync::BrowserPaths::lastComponent(dir.path())))
        << "a folder with nothing to send is not created";
}
