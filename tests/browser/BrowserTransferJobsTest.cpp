// The browser's transfer job bodies against the fake server over loopback: files and folder trees
// both ways, what a folder upload passes over, hostile listings, cut and cancelled transfers.

#include "TransferFixture.h"

#include <BrowserPaths.h>

#include <FSSimulWorker.h>

#include <FakeCloudApi.h>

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
    // Content up to 64 bytes stays as text. Longer content becomes its size and std::hash, so two
    // long contents compare equal only if both agree.
    if (content.size() <= 64)
        return content;
    return std::to_string(content.size()) + " bytes #" + std::to_string(std::hash<std::string>()(content));
}

// Every item below `root` as relative path to its (digested) content ("/" for a folder), links
// included as "->target".
std::map<std::string, std::string> treeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    // recursive_directory_iterator does not follow directory links by default, so a link to a
    // folder is listed once as "->target" and its contents are not walked.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // The link test comes first because is_directory follows the link; otherwise a link to a
        // folder would be recorded as "/".
        if (it->is_symlink())
            tree[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = "/";
        else
            tree[rel] = digest(TestSupport::readFile(it->path().string()));
    }
    return tree;
}

// Deterministic filler whose byte pattern depends on seed, so same-sized files differ. For seed 1,
// byte 0 is (0 + 7 + 0) & 0xff = 7 and byte 1 is (131 + 7 + 0) & 0xff = 138.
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

    // run executes the job and returns its context. result says the job was attempted, and error
    // stays empty only when it succeeded.
    const ActiveThreadContext up = run(BrowserTransferJobs::uploadJob(home("docs"), local));
    EXPECT_TRUE(up.result);
    EXPECT_EQ(up.error, "");
    EXPECT_EQ(serverContent("docs/report.bin"), content);
    // The row text is op, name, server path and status. The target folder is expected to be
    // reloaded exactly once.
    EXPECT_EQ(sink.rowTexts(), (std::vector<std::string>{"1 report.bin /alice/docs/report.bin Finished Upload"}));
    EXPECT_EQ(sink.reloads(), 1);
    EXPECT_TRUE(sink.hasLine("Upload: /alice/docs OK"));

    // The server copy gets a fixed modification time so the download can be checked for carrying
    // it onto the local file.
    const Poco::Timestamp when = Poco::Timestamp::fromEpochTime(1500000000);
    putFile("docs/report.bin", content, when);
    fs::create_directories(dir / "dl");
    // An existing local file at the target name checks that a download replaces it rather than
    // failing or picking another name.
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
    // A file ending in .php5 and a folder named php are sent while x.PHP is not, so the filter
    // does not catch every name that merely contains php.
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
    // mkfifo makes a named pipe: a special file that is neither regular, nor a folder, nor a link.
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);

    // The target is the server folder team; the local folder's name, project, becomes a new folder
    // inside it.
    const ActiveThreadContext up = run(BrowserTransferJobs::uploadJob(home("team"), src));
    EXPECT_TRUE(up.result);
    EXPECT_TRUE(sink.hasLine("Created Remote Folder /alice/team/project"));
    EXPECT_TRUE(sink.hasLine("Upload: /alice/team OK"));
    for (const char* name : {"link-to-file", "link-to-folder", "pipe"})
        EXPECT_TRUE(sink.hasLine("Upload: skipped link or special file " + src + "/" + name)) << name;
    // Only the sent items are expected, in alphabetical order, the empty folder among them.
    EXPECT_EQ(server.state().childNames(ConnectorTestSettings::ACCOUNT, home("team/project")),
              (std::vector<std::string>{"a.txt", "empty", "php", "sub", "x.php5"}));
    EXPECT_TRUE(serverHas("team/project/sub/deeper/c.txt")) << "an empty file is sent too";

    fs::create_directories(dir / "copy");
    // Downloading the tree back and comparing it entry by entry would show any passed-over name
    // that reached the server as an extra entry.
    const ActiveThreadContext down = run(downloadJob("team", "project", dir / "copy"));
    EXPECT_TRUE(down.result);
    const std::map<std::string, std::string> expected{
        {"a.txt", "alpha"},   {"empty", "/"},         {"php", "/"},     {"php/inside.txt", "a folder named php is sent"},
        {"sub", "/"},         {"sub/b.bin", digest(bytes(70000, 2))},            {"sub/deeper", "/"},
        {"sub/deeper/c.txt", ""}, {"x.php5", "kept"}};
    EXPECT_EQ(treeOf(dir / "copy/project"), expected) << ::testing::PrintToString(sink.lines());
    const auto rows = sink.rowTexts();
    // Only the presence of the folder's Finished row is checked, not its position among the other
    // rows.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "1 project /alice/team/project Finished Download"), rows.end());
}

TEST_F(TransferFixture, FolderDownloadSkipsFilesOfTheSameSize)
{
    putFile("docs/same.txt", "12345");
    putFile("docs/changed.txt", "new content");
    // The local same.txt has the remote's five-byte size but different bytes, while changed.txt
    // differs in size.
    TestSupport::writeFile(dir / "dl/docs/same.txt", "abcde");
    TestSupport::writeFile(dir / "dl/docs/changed.txt", "old");
    // The empty folder argument downloads docs from the top, into dl/docs.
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
    // The listing is built by hand so it can name entries the server's own listing would not:
    // parent references, a name holding a slash, a path outside docs, and docs itself.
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
    // A harmless name whose path lies outside docs must be refused too, so the path is checked and
    // not only the name.
    listing.record("entry", file(home("secret.txt"), "secret.txt"));
    listing.record("entry", {{"path", home("docs")}, {"name", "docs"}, {"type", "dir"}});
    fs::create_directories(dir / "dl");
    const ActiveThreadContext job = downloadJob("", "docs", dir / "dl");
    server.faults().add("/core/getfilelist", FakeFault::reply(200, listing.str()));

    // Captures the BROWSER category's log lines so the refusals can be counted.
    TestSupport::LevelLogCapture logs("BROWSER");
    const ActiveThreadContext down = run(job);
    EXPECT_TRUE(down.result);
    // The whole test folder is walked, not just dl, so a file written anywhere outside the target
    // would show up as an extra key.
    EXPECT_EQ(treeOf(dir.path()), (std::map<std::string, std::string>{{"dl", "/"}, {"dl/docs", "/"},
                                                                       {"dl/docs/ok.txt", "fine"}}));
    int refused = 0;
    for (const auto& line : logs.errors())
        refused += line.find("BROWSER: Refusing server entry") == 0 ? 1 : 0;
    // Each of the six entries after ok.txt, including the one naming docs itself, must give one
    // refusal line.
    EXPECT_EQ(refused, 6);
    // Besides the error log, the Log line shown to the user names the refused entry's server path.
    EXPECT_TRUE(sink.hasLine("Refused unsafe server entry " + home("secret.txt")));
}

TEST_F(TransferFixture, DownloadCutShortLeavesNoFileUnderItsName)
{
    putFile("docs/big.bin", bytes(200000, 3));
    // keep.bin has an earlier local copy that a cut download must leave as it was; big.bin has
    // none.
    TestSupport::writeFile(dir / "dl/keep.bin", "previous");
    putFile("docs/keep.bin", bytes(200000, 4));
    for (const char* name : {"big.bin", "keep.bin"}) {
        // The fault is added inside the loop, before each run, so both downloads are cut short and
        // not just the first.
        server.faults().add("/core/downloadfile", FakeFault::closeDelimited(1000));
        const ActiveThreadContext down = run(downloadJob("docs", name, dir / "dl"));
        EXPECT_TRUE(down.result) << "attempted";
        EXPECT_NE(down.error, "");
    }
    // Neither a partial big.bin nor a .part file is left, and keep.bin still holds its old text.
    EXPECT_EQ(treeOf(dir / "dl"), (std::map<std::string, std::string>{{"keep.bin", "previous"}}));
    const auto rows = sink.rowTexts();
    EXPECT_EQ(rows.back(), "2 keep.bin /alice/docs/keep.bin Failed Download");
}

// A file of the user's at the download's ".part" name (a browser's own half download, say) is
// neither written over nor removed, whether the download fails or goes through.
TEST_F(TransferFixture, AFileOfTheUsersAtThePartNameIsNeverTouched)
{
    putFile("docs/movie.mkv", bytes(200000, 5));
    // The user's file sits at the download's .part name, so the download's partial data must go
    // under some other name.
    TestSupport::writeFile(dir / "dl/movie.mkv.part", "the user's half movie");
    server.faults().add("/core/downloadfile", FakeFault::closeDelimited(1000));
    ActiveThreadContext down = run(downloadJob("docs", "movie.mkv", dir / "dl"));
    EXPECT_NE(down.error, "");
    EXPECT_EQ(treeOf(dir / "dl"), (std::map<std::string, std::string>{{"movie.mkv.part", "the user's half movie"}}));

    // Without a fault the second run goes through. The expected map has exactly two entries, so no
    // other temporary file is left beside the movie.
    down = run(downloadJob("docs", "movie.mkv", dir / "dl"));
    EXPECT_EQ(down.error, "");
    EXPECT_EQ(treeOf(dir / "dl"), (std::map<std::string, std::string>{{"movie.mkv", digest(bytes(200000, 5))},
                                                                       {"movie.mkv.part", "the user's half movie"}}));
}

TEST_F(TransferFixture, MissingOrSpecialLocalPathFailsTheUpload)
{
    // A missing local file still counts as attempted: result is true and the error names the
    // failure.
    ActiveThreadContext up = run(BrowserTransferJobs::uploadJob(home(), dir / "gone.txt"));
    EXPECT_TRUE(up.result);
    EXPECT_EQ(up.error, "Failed to find file for upload");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    up = run(BrowserTransferJobs::uploadJob(home(), dir / "pipe"));
    EXPECT_TRUE(up.result);
    EXPECT_NE(up.error, "");
    // Each failed upload leaves one row, under the server path built from the local file's name.
    EXPECT_EQ(sink.rowTexts(), (std::vector<std::string>{"2 gone.txt /alice/gone.txt Failed Upload",
                                                         "2 pipe /alice/pipe Failed Upload"}));
    // The only item this test put in dir is the pipe, which a folder upload passes over, so the
    // folder has nothing to send.
    const ActiveThreadContext emptyFolder = run(BrowserTransferJobs::uploadJob(home(), dir.path()));
    EXPECT_TRUE(emptyFolder.result);
    EXPECT_FALSE(serverHas(Ombrix::Sync::BrowserPaths::lastComponent(dir.path())))
        << "a folder with nothing to send is not created";
}

namespace {

// A failure for the first request to `route` that names `path` (a listing of that folder, the
// download of that file).
std::function<void(const FakeRecordedRequest&)> failOnce(FakeCloudServer& server, const std::string& route,
                                                         const std::string& path, std::shared_ptr<bool> done)
{
    // The server is captured by reference, so the observer must not outlive it. done is a
    // shared_ptr, so copies of the observer share one flag and arm the fault only once.
    return [&server, route, path, done](const FakeRecordedRequest& request) {
        // Either field counts, so one helper serves both folder listings and file transfers.
        const bool names = FakeCloudApi::field(request, "path") == path ||
                           FakeCloudApi::field(request, "filepath") == path;
        if (!*done && request.path() == route && names) {
            *done = true;
            // The fault is added while the matching request is being handled. The cases expect
            // that very request to fail with 500, and done keeps later requests from arming
            // another fault.
            server.faults().add(route, FakeFault::reply(500, "<error>broken</error>"));
        }
    };
}

// compare clamps its length to the text, so a text shorter than start compares unequal and gives
// false.
bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// What a folder job's end must show: its own last row ("op name path status") and last Log line
// (the start of each), and the failed rows of the items it missed (the start of each text).
struct FolderEnd {
    std::string folderRow;
    std::string lastLine;
    std::vector<std::string> itemRows;
    bool stopped = false; // stopped by the user: which items were missed depends on the moment
};

// Checks what the sink got against `expected` and returns the failed rows of items: those
// expected and no others, as many as the folder's row counts.
std::vector<std::string> checkFolderEnd(RecordingTransferSink& sink, const std::string& failedStatus,
                                        const FolderEnd& expected)
{
    const std::vector<std::string> rows = sink.rowTexts();
    const std::vector<std::string> lines = sink.lines();
    // Without any row or Log line, the back() calls below would be undefined, so the check stops
    // here.
    if (rows.empty() || lines.empty()) {
        ADD_FAILURE() << "no row or no Log line";
        return {};
    }
    EXPECT_TRUE(startsWith(rows.back(), expected.folderRow)) << rows.back();
    EXPECT_TRUE(startsWith(lines.back(), expected.lastLine)) << lines.back();
    std::vector<std::string> failed;
    // i + 1 < rows.size() leaves out the last row, which is the folder's own.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i].find(" " + failedStatus) != std::string::npos)
            failed.push_back(rows[i]);
    for (const std::string& item : expected.itemRows)
        EXPECT_NE(std::find_if(failed.begin(), failed.end(),
                               [&](const std::string& row) { return startsWith(row, item); }),
                  failed.end())
            << item << "\n" << ::testing::PrintToString(rows);
    // When the user stopped the job, how many items failed varies, so the folder row must quote
    // the count found instead. For two failed rows it must contain "(2 item".
    if (!expected.stopped)
        EXPECT_EQ(failed.size(), expected.itemRows.size()) << ::testing::PrintToString(rows);
    else
        EXPECT_NE(rows.back().find("(" + std::to_string(failed.size()) + " item"), std::string::npos)
            << rows.back() << "\n" << ::testing::PrintToString(rows);
    return failed;
}

} // namespace

// Every way a folder download can miss a file or a folder, one case each. Whatever the job could
// not bring has a failed row with the reason, and the folder's own row and last Log line say how
// many items were missed; only a download that brought everything says it finished.
TEST_F(TransferFixture, AFolderDownloadThatMissedPartsNeverSaysFinished)
{
    // docs/a.txt, docs/other/d.txt, docs/sub/b.txt, docs/sub/c.txt
    const std::map<std::string, std::string> files{
        {"a.txt", "alpha"}, {"other/d.txt", "delta"}, {"sub/b.txt", "beta"}, {"sub/c.txt", "gamma"}};
    for (const auto& [rel, content] : files)
        putFile("docs/" + rel, content);

    struct Case {
        std::string label;
        // Sets the case up against its own empty target folder.
        std::function<void(const std::string& target)> arrange;
        FolderEnd end;
    };
    const std::string docs = home("docs");
    const Case cases[] = {
        {"nothing missed", [](const std::string&) {}, "1 docs " + docs + " Finished Download",
         "Download: " + docs + " OK", {}},
        {"a subfolder's listing answered 500",
         [&](const std::string&) {
             // The sub listing fails, so sub is the one missed item. b.txt and c.txt get no rows
             // of their own, and the file check below accepts them through sub's row.
             server.setRequestObserver(failOnce(server, "/core/getfilelist", docs + "/sub", std::make_shared<bool>()));
         },
         "2 docs " + docs + " Incomplete Download: 1 item missed",
         "Download: " + docs + " Incomplete. 1 item missed",
         {"0 sub " + docs + "/sub Failed Download: Get Remote File List Failed"}},
        {"the folder's own listing answered 500",
         [&](const std::string&) {
             // When the top folder's own listing fails, the whole job fails and no item rows are
             // expected.
             server.setRequestObserver(failOnce(server, "/core/getfilelist", docs, std::make_shared<bool>()));
         },
         "2 docs " + docs + " Failed Download: Get Remote File List Failed",
         "Download: " + docs + " Failed. Get Remote File List Failed", {}},
        {"a local file where the folder goes",
         [](const std::string& target) { TestSupport::writeFile(target + "/docs", "the user's file"); },
         "2 docs " + docs + " Failed Download: Failed Creating Local Directory",
         "Download: " + docs + " Failed. Failed Creating Local Directory", {}},
        {"a local file named like a subfolder",
         [](const std::string& target) { TestSupport::writeFile(target + "/docs/sub", "the user's file"); },
         "2 docs " + docs + " Incomplete Download: 3 items missed",
         "Download: " + docs + " Incomplete. 3 items missed",
         {"0 sub " + docs + "/sub Failed Download: Failed Creating Local Directory",
          "0 b.txt " + docs + "/sub/b.txt Failed Download: Failed Creating Local Directory",
          "0 c.txt " + docs + "/sub/c.txt Failed Download: Failed Creating Local Directory"}},
        {"a file's transfer answered 500",
         [&](const std::string&) {
             // Only the transfer of d.txt fails. The expected row stops after "Failed Download: "
             // because only the start is compared, whatever reason follows.
             server.setRequestObserver(
                 failOnce(server, "/core/downloadfile", docs + "/other/d.txt", std::make_shared<bool>()));
         },
         "2 docs " + docs + " Incomplete Download: 1 item missed",
         "Download: " + docs + " Incomplete. 1 item missed", {"2 d.txt " + docs + "/other/d.txt Failed Download: "}},
        {"an unsafe entry in a listing",
         [&](const std::string&) {
             // The hand-made listing for docs/other keeps d.txt and adds an entry climbing two
             // levels up. That entry must be refused and counted as the one missed item, while
             // d.txt still arrives.
             FakeXmlReply listing("entries");
             listing.meta({{"path", docs + "/other"}, {"isroot", "0"}});
             listing.record("entry", {{"path", docs + "/other/d.txt"}, {"name", "d.txt"}, {"type", "file"},
                                      {"fullsize", "5"}});
             listing.record("entry", {{"path", docs + "/other/../../secret.txt"}, {"name", "secret.txt"},
                                      {"type", "file"}, {"fullsize", "4"}});
             auto done = std::make_shared<bool>();
             // The reply text is captured by value because listing is destroyed when arrange
             // returns, before the observer ever runs.
             server.setRequestObserver([this, docs, done, reply = listing.str()](const FakeRecordedRequest& r) {
                 if (!*done && r.path() == "/core/getfilelist" && FakeCloudApi::field(r, "path") == docs + "/other") {
                     *done = true;
                     server.faults().add("/core/getfilelist", FakeFault::reply(200, reply));
                 }
             });
         },
         "2 docs " + docs + " Incomplete Download: 1 item missed",
         "Download: " + docs + " Incomplete. 1 item missed",
         {"0 secret.txt " + docs + "/other/../../secret.txt Failed Download: Refused unsafe server entry"}},
        {"stopped by the user during the first transfer",
         [&](const std::string&) {
             // Cancels as soon as any file transfer is requested. Which items were missed depends
             // on timing, so stopped is set and only b.txt's canceled row is required.
             server.setRequestObserver([this](const FakeRecordedRequest& r) {
                 if (r.path() == "/core/downloadfile")
                     jobs.cancelAll();
             });
         },
         "2 docs " + docs + " Failed Download: Canceled by user (", "Download: " + docs + " Failed. Canceled by user (",
         {"0 b.txt " + docs + "/sub/b.txt Failed Download: Canceled by user"}, true},
    };

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own caseN folder, so case3 and case4 are the two cases that put a
        // user file in the way, checked after the loop.
        const std::string target = dir / ("case" + std::to_string(index++));
        fs::create_directories(target);
        const ActiveThreadContext job = downloadJob("", "docs", target);
        // The sink is cleared after the job is built and before it runs, so checkFolderEnd sees
        // only what the run produced.
        sink.rows.clear();
        sink.events.clear();
        c.arrange(target);
        const ActiveThreadContext down = run(job);
        // The observer, faults and cancel flag are reset right after the run, so the next case
        // starts without any of this case's setup.
        server.setRequestObserver(nullptr);
        server.faults().clear();
        jobs.resetCancel();

        EXPECT_TRUE(down.result) << "attempted";
        const std::vector<std::string> failed = checkFolderEnd(sink, "Failed Download", c.end);
        // Every file of the folder is on disk, or it (or a folder above it) has its failed row, or the
        // whole job failed.
        const bool wholeJobFailed =
            c.end.folderRow.find("Failed Download") != std::string::npos && c.end.itemRows.empty();
        for (const auto& [rel, content] : files) {
            const std::string local = target + "/docs/" + rel;
            if (fs::is_regular_file(local) && TestSupport::readFile(local) == content)
                continue;
            bool told = wholeJobFailed;
            for (const std::string& row : failed) {
                // Row text is "op name path status". The op is one digit, so the first space at or
                // after position 2 ends the name. For "0 sub /alice/docs/sub Failed ..." that
                // space is at 5, and the path starts at 6.
                const std::string path = row.substr(row.find(' ', 2) + 1);
                // Tries the file's server path, then each folder above it down to just below docs:
                // /alice/docs/sub/b.txt, then /alice/docs/sub. The trailing space in the match
                // keeps /alice/docs/sub from matching a longer name.
                for (std::string item = docs + "/" + rel; !told && item.size() > docs.size();
                     item = item.substr(0, item.rfind('/')))
                    told = startsWith(path, item + " ");
            }
            EXPECT_TRUE(told) << rel << " is neither on disk nor reported";
        }
    }
    // The user files placed where docs and docs/sub would go are still intact after their cases.
    EXPECT_EQ(TestSupport::readFile(dir / "case3/docs"), "the user's file");
    EXPECT_EQ(TestSupport::readFile(dir / "case4/docs/sub"), "the user's file");
}

// The same for a folder upload: a file the server refused, a folder it would not make, a stop by
// the user. Only an upload that sent everything it found says it finished.
TEST_F(TransferFixture, AFolderUploadThatMissedPartsNeverSaysFinished)
{
    const std::string src = dir / "src/project";
    TestSupport::writeFile(src + "/a.txt", "alpha");
    TestSupport::writeFile(src + "/sub/b.txt", "beta");
    const std::string top = home("team/project");

    struct Case {
        std::string label;
        std::function<void()> arrange;
        FolderEnd end;
    };
    const Case cases[] = {
        {"nothing missed", [] {}, "1 project " + top + " Finished Upload", "Upload: " + home("team") + " OK", {}},
        {"a file's upload answered 500",
         [&] { server.setRequestObserver(failOnce(server, "/upload", top + "/sub", std::make_shared<bool>())); },
         "2 project " + top + " Incomplete Upload: 1 item missed", "Upload: " + top + " Incomplete. 1 item missed",
         {"2 b.txt " + top + "/sub/b.txt Failed Upload: "}},
        {"a subfolder the server would not make",
         [&] {
             // The create-folder request naming top fails once, so sub is not made. b.txt inside
             // it is then missed too, which makes two items.
             server.setRequestObserver(
                 failOnce(server, "/app/explorer/createfolder", top, std::make_shared<bool>()));
         },
         "2 project " + top + " Incomplete Upload: 2 items missed", "Upload: " + top + " Incomplete. 2 items missed",
         {"0 sub " + top + "/sub Failed Upload: Create Remote Folder Failed",
          "2 b.txt " + top + "/sub/b.txt Failed Upload: "}},
        {"stopped by the user during the first transfer",
         [&] {
             // Cancels as soon as any upload request arrives. The number missed depends on timing,
             // so stopped is set and no particular item row is required.
             server.setRequestObserver([this](const FakeRecordedRequest& r) {
                 if (r.path() == "/upload")
                     jobs.cancelAll();
             });
         },
         "2 project " + top + " Failed Upload: Canceled by user (", "Upload: " + top + " Failed. Canceled by user (",
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The server's project folder is removed and made again for each case, so files sent by an
        // earlier case cannot count as present.
        server.state().removeItem(ConnectorTestSettings::ACCOUNT, top);
        makeFolder("team/project");
        sink.rows.clear();
        sink.events.clear();
        c.arrange();
        const ActiveThreadContext up = run(BrowserTransferJobs::uploadJob(home("team"), src));
        server.setRequestObserver(nullptr);
        server.faults().clear();
        jobs.resetCancel();

        EXPECT_TRUE(up.result) << "attempted";
        const std::vector<std::string> failed = checkFolderEnd(sink, "Failed Upload", c.end);
        // Every local file is on the server, or it (or its folder) has its failed row.
        for (const std::string rel : {"a.txt", "sub/b.txt"}) {
            const std::string remote = "team/project/" + rel;
            if (serverHas(remote) && serverContent(remote) == TestSupport::readFile(src + "/" + rel))
                continue;
            bool told = false;
            for (const std::string& row : failed)
                told = told || row.find(" " + top + "/" + rel + " ") != std::string::npos;
            EXPECT_TRUE(told) << rel << " is neither on the server nor reported";
        }
        // At least one reload is expected even for incomplete and stopped uploads.
        EXPECT_GE(sink.reloads(), 1) << "what did go up shows in the listed folder";
    }
}
