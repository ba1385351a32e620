// The local side of a job run: the path helpers, the name tests of the scan, changed files
// (same-size edits, conflict copies, normal forms), the upload order, chunked uploads, special
// files, files found on the server, failures and a stop during an upload.

#include "JobRunFixture.h"

#include <FOOfflinePaths.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

using namespace OfflineTest;
using namespace Ombrix::Sync;

namespace {

// Adds to JobRunFixture a view of a finished run's upload list as paths relative to the job
// folder.
class JobUpload : public JobRunFixture {
public:
    // Cuts local().size() characters off each entry's full path, in list order, so a file at the
    // top reads "/ok.txt"; this assumes every entry lies under the job folder.
    std::vector<std::string> uploadedPaths(const std::shared_ptr<OfflineJobActivity>& run)
    {
        std::vector<std::string> out;
        for (const auto& e : run->getUploadList())
            out.push_back(e->fullPath.substr(local().size()));
        return out;
    }
};

} // namespace

TEST(OfflinePaths, TrimsStripsAndTranslates)
{
    const std::string name85(85, 'n');
    // An 85-character name trimmed to 80 becomes 40 characters from each end joined by "...", 83
    // characters in all; a 79-character name is returned unchanged.
    EXPECT_EQ(83u, FOTrimName(name85, 80).size());
    EXPECT_EQ(std::string(40, 'n') + "..." + std::string(40, 'n'), FOTrimName(name85, 80));
    EXPECT_EQ(std::string(79, 'n'), FOTrimName(std::string(79, 'n'), 80));
    // Only one trailing slash is removed, and the root "/" is left as it is.
    EXPECT_EQ("/", FORemoveEndingSlash("/"));
    EXPECT_EQ("/a", FORemoveEndingSlash("/a/"));
    EXPECT_EQ("/a/", FORemoveEndingSlash("/a//"));
    // The server prefix is swapped for the local folder, and a trailing slash on either side is
    // tolerated; the prefix with a slash maps to the folder itself.
    EXPECT_EQ("/home/u/job/x/y.txt", FOTranslateToNativePath("/alice/docs/x/y.txt", "/alice/docs", "/home/u/job/"));
    EXPECT_EQ("/home/u/job", FOTranslateToNativePath("/alice/docs/", "/alice/docs", "/home/u/job"));
    EXPECT_EQ("/alice/docs/x/y.txt", FOTranslateToRemotePath("/home/u/job/x/y.txt", "/alice/docs", "/home/u/job/"));
    // A path shorter than the server prefix throws std::out_of_range instead of yielding a path.
    EXPECT_THROW(FOTranslateToNativePath("/a", "/alice/docs", "/j"), std::out_of_range);
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3), "a\nb", "tab\t"})
        EXPECT_FALSE(FOSafeServerName(bad)) << bad;
    // Only names made wholly of dots are refused, so "..a" passes while "." and ".." do not.
    EXPECT_TRUE(FOSafeServerName("..a"));
    EXPECT_TRUE(FOStrictlyInside("/j/a/b", "/j/"));
    // Only a path below the folder counts as inside. The folder itself, a sibling sharing its
    // prefix, and paths containing "..", "." or a doubled slash are all refused.
    for (const std::string outside : {"/j", "/j/", "/jx/a", "/j/../x", "/j/a/./b", "/j//a"})
        EXPECT_FALSE(FOStrictlyInside(outside, "/j")) << outside;
    // A copy is recognised as "Conflict_" or "Conflict_<number>_" followed by the exact name; a
    // non-numeric middle or a longer name does not match.
    EXPECT_TRUE(FOHasConflictCopy({"x", "Conflict_12_r.txt"}, "r.txt"));
    EXPECT_TRUE(FOHasConflictCopy({"Conflict_r.txt"}, "r.txt"));
    EXPECT_FALSE(FOHasConflictCopy({"Conflict_x_r.txt", "Conflict_rr.txt"}, "r.txt"));
}

// The settings add a dot-dot ban, pipe-separated banned extensions and a skip pattern. Of all
// these names only ok.txt, sub and sub/deep.txt go up; the symlink and the FIFO do not. Lower-case
// scratch.tmp is also left out under the upper-case pattern. The upload count of 2 counts files,
// not the folder.
TEST_F(JobUpload, TheNameTestsDecideWhatGoesUp)
{
    set("disabledotdot", "1");
    set("uploadrestrictions", "PHP|php5");
    set("skipregex", "\\.TMP$");
    for (const std::string name : {"~budget.xlsx", "a:b.txt", "x..y.txt", " lead.txt", "Conflict_z.txt", ".hidden",
                                   "index.PHP", "movie.mkv.part", "scratch.tmp", "ok.txt", "sub/deep.txt"})
        writeLocal(name, "data");
    writeLocal(".cache/c.txt", "c");
    ASSERT_EQ(0, ::symlink(local("ok.txt").c_str(), local("link.txt").c_str()));
    ASSERT_EQ(0, ::mkfifo(local("pipe").c_str(), 0600));

    auto run = runJob(false);
    EXPECT_EQ((std::vector<std::string>{"/ok.txt", "/sub", "/sub/deep.txt"}), uploadedPaths(run));
    EXPECT_EQ((std::vector<std::string>{"ok.txt", "sub"}), server.state().childNames(S::ACCOUNT, remote()));
    EXPECT_EQ("data", remoteContent("sub/deep.txt"));
    EXPECT_EQ(1, activityCount("Skipping file/folder with invalid characters"));
    EXPECT_EQ(3, activityCount("Skipping file/folder with bad characters")); // blank, Conflict_, .cache
    EXPECT_EQ(1, activityCount("Skipping Banned Extension php|php5"));
    EXPECT_EQ(2, run->uploads());
}

// Exclusions are pipe-separated full local paths, and one that names nothing on disk does no harm.
// The excluded folder is neither uploaded nor created on the server.
TEST_F(JobUpload, ExcludedPathsOfABackupAreNotScanned)
{
    job.syncType = FOOfflineJobData::BACKUP;
    set("excludepaths", local("private") + "|" + local("none"));
    writeLocal("private/secret.txt", "s");
    writeLocal("public/open.txt", "o");
    auto run = runJob(false);
    EXPECT_EQ((std::vector<std::string>{"/public", "/public/open.txt"}), uploadedPaths(run));
    EXPECT_FALSE(remoteHas("private"));
}

// The upload list puts a folder before its contents and finishes one subtree before the next name:
// /a, /a/c.txt, then /b.txt. The folder's record has type 0.
TEST_F(JobUpload, FoldersGoBeforeWhatTheyHold)
{
    writeLocal("b.txt", "b");
    writeLocal("a/c.txt", "c");
    auto run = runJob(false);
    EXPECT_EQ((std::vector<std::string>{"/a", "/a/c.txt", "/b.txt"}), uploadedPaths(run));
    EXPECT_EQ("c", remoteContent("a/c.txt"));
    ASSERT_TRUE(db->getFORecord(local("a")));
    EXPECT_EQ(0, db->getFORecord(local("a"))->type);
}

TEST_F(JobUpload, ChangedFilesAreNoticedBySizeAndTimeAndHeldBackByAConflictCopy)
{
    writeLocal("report.txt", "v1");
    writeLocal("same.txt", "aaaa");
    runJob(false);
    ASSERT_EQ("aaaa", remoteContent("same.txt"));

    // A same-size edit with a new time goes up with default settings.
    const Poco::Timestamp before = Poco::File(local("same.txt")).getLastModified();
    const Poco::Timestamp reportTime = Poco::File(local("report.txt")).getLastModified();
    writeLocal("same.txt", "bbbb");
    // 120 times the timestamp resolution is two minutes, so same.txt keeps its size but gets a
    // newer time.
    setLocalTime("same.txt", before + 120 * Poco::Timestamp::resolution());
    // A same-size edit that kept its time is not seen without checksums.
    writeLocal("report.txt", "v2");
    setLocalTime("report.txt", reportTime);
    runJob(false);
    EXPECT_EQ("bbbb", remoteContent("same.txt"));

    writeLocal("report.txt", "version 3");
    writeLocal("Conflict_report.txt", "theirs");
    runJob(false);
    // The earlier same-size edit that kept its time was never sent, and "version 3" is held back
    // while Conflict_report.txt exists. It goes up on the run after the copy is removed.
    EXPECT_EQ("v1", remoteContent("report.txt"));
    Poco::File(local("Conflict_report.txt")).remove();
    runJob(false);
    EXPECT_EQ("version 3", remoteContent("report.txt"));
}

// A record stored under the decomposed name makes the precomposed spelling of the same name count
// as known, so nothing is uploaded.
TEST_F(JobUpload, ANameInAnotherNormalFormOfARecordedOneIsNotAdded)
{
    const std::string nfd = "e\xCC\x81.txt"; // e + combining acute
    const std::string nfc = "\xC3\xA9.txt";  // precomposed
    ASSERT_TRUE(db->FOAddRecord(FOOfflineEntry(local(nfd), 1, nfd, local(), 1, 0, local(), "", "")));
    writeLocal(nfc, "x");
    auto run = runJob(false);
    EXPECT_TRUE(uploadedPaths(run).empty());
}

TEST_F(JobUpload, ALargeFileGoesUpInTenMebibyteChunks)
{
    const std::string big(25u * 1024u * 1024u, 'z');
    writeLocal("big.bin", big);
    auto run = runJob(false);
    // 25 MiB in 10 MiB chunks takes three requests (10 + 10 + 5), and the server node ends up with
    // the full size.
    EXPECT_EQ(3u, server.requests().countTo("/upload"));
    EXPECT_EQ(static_cast<std::int64_t>(big.size()), server.state().node(S::ACCOUNT, remote("big.bin"))->size());
    EXPECT_EQ(1, run->uploads());
}

// In a backup that scans the server first, an identical file already there is counted as found,
// not uploaded, yet still gets a record. The backup record's filestats counts only the one real
// upload.
TEST_F(JobUpload, FilesAlreadyOnTheServerAreCountedApartFromUploads)
{
    job.syncType = FOOfflineJobData::BACKUP;
    set("scanremotebeforebackup", "1");
    putRemote("there.txt", "same");
    writeLocal("there.txt", "same");
    writeLocal("new.txt", "n");
    auto run = runJob(false);
    EXPECT_EQ(1, run->uploads());
    EXPECT_EQ(1, run->foundOnServer());
    EXPECT_EQ(1u, server.requests().countTo("/upload"));
    EXPECT_TRUE(db->getFORecord(local("there.txt")));
    const auto record = server.requests().lastTo("/app/backup/addbackuprecord");
    EXPECT_NE(std::string::npos, record.body.find("backup_set_filestats=1&")) << record.body;
}

namespace {

// Records the run's events like the fixture's sink, and runs `before` on the run's thread first.
class HookedSink : public RecordingUiEventSink {
public:
    // Calls before_ first, on the run's thread, and then records the event as the base sink does.
    explicit HookedSink(std::function<void(uiEventType, const std::string&)> before) : before_(std::move(before)) {}
    void post(uiEventType type, const std::string& text, int number) override
    {
        before_(type, text);
        RecordingUiEventSink::post(type, text, number);
    }

private:
    std::function<void(uiEventType, const std::string&)> before_;
};

} // namespace

// A local edit the server already holds counts as sent, judged by the file as it is when its turn
// comes: an edit saved after the scan is not taken for the server's and goes up.
TEST_F(JobUpload, AnEditTheServerHoldsIsJudgedByTheFileAsItIsWhenItsTurnComes)
{
    job.syncType = FOOfflineJobData::BACKUP;
    set("scanremotebeforebackup", "1");
    set("checkmodtime", "1");
    const Poco::Timestamp t1 = Poco::Timestamp::fromEpochTime(1700000000);
    const Poco::Timestamp t2 = Poco::Timestamp::fromEpochTime(1700003600);
    writeLocal("b.txt", "v1");
    runJob(false);
    ASSERT_EQ("v1", remoteContent("b.txt"));
    // Edited here, and the same edit reached the server another way.
    writeLocal("b.txt", "v2 edit");
    setLocalTime("b.txt", t1);
    putRemote("b.txt", "v2 edit", t1);
    writeLocal("a.txt", "new");
    // Edited again (same size) after the scan, right before the run comes to it.
    UiEventSink::install(std::make_shared<HookedSink>([this, t2, done = false](uiEventType type,
                                                                                const std::string& text) mutable {
        // Fires once, on the progress update naming b.txt, just as the run reaches it. It rewrites
        // the file at the same length as "v2 edit" with the later time t2, so only a fresh look at
        // the file sees the change.
        if (!done && type == UPDATE_PROGRESS_DIALOG && text.find(") b.txt") != std::string::npos) {
            done = true;
            writeLocal("b.txt", "v3 edit");
            setLocalTime("b.txt", t2);
        }
    }));

    runJob(false);
    EXPECT_EQ("v3 edit", localContent("b.txt"));
    EXPECT_EQ("v3 edit", remoteContent("b.txt"));

    // Without the hook the edit the server holds is recorded as sent.
    UiEventSink::install(events);
    // This time the server holds exactly the local bytes at the same time t1. The run sends no
    // upload request and counts the file as found on the server.
    writeLocal("b.txt", "v4, a longer edit");
    setLocalTime("b.txt", t1);
    putRemote("b.txt", "v4, a longer edit", t1);
    const auto uploadsBefore = server.requests().countTo("/upload");
    auto run = runJob(false);
    EXPECT_EQ(uploadsBefore, server.requests().countTo("/upload"));
    EXPECT_EQ(1, run->foundOnServer());
}

TEST_F(JobUpload, AFailedUploadIsReportedAndTriedAgainNextRun)
{
    writeLocal("a.txt", "A");
    // With /upload answering 500 "quota", the file gets no record and the single notice begins
    // with the failed remote path. The next run then gets the file up.
    server.faults().add("/upload", FakeFault::reply(500, "quota"));
    auto failed = runJob(false);
    EXPECT_EQ(0, failed->uploads());
    EXPECT_FALSE(db->getFORecord(local("a.txt")));
    ASSERT_EQ(1u, notices().size());
    EXPECT_EQ(0u, notices()[0].find("Failed to Upload File  " + remote() + "/a.txt ")) << notices()[0];
    runJob(false);
    EXPECT_EQ("A", remoteContent("a.txt"));
}

TEST_F(JobUpload, AStopDuringAnUploadEndsTheRunAfterThatUpload)
{
    writeLocal("big.bin", std::string(25u * 1024u * 1024u, 'z'));
    writeLocal("later.txt", "l");
    auto run = std::make_shared<OfflineJobActivity>(settings, job, db, true);
    // The stop is requested on the first chunk request. Fewer than three chunks go out, later.txt
    // is never sent, big.bin gets no record and no run time is stored.
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        if (r.path() == "/upload")
            run->killJob();
    });
    run->run();
    server.setRequestObserver({});
    EXPECT_EQ(OfflineJobActivity::Outcome::Stopped, run->outcome());
    EXPECT_LT(server.requests().countTo("/upload"), 3u);
    EXPECT_FALSE(remoteHas("later.txt"));
    EXPECT_FALSE(db->getFORecord(local("big.bin")));
    EXPECT_EQ("", lastRun());
    EXPECT_GE(events->count(CLOSE_PROGRESS_DIALOG), 2u);
}
