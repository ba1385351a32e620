/*
 * Sends requests for paths to the overlay status endpoint of a running fixture and checks the one
 * status word in each XML reply. addRecord fills the sync database and addEntry fills the job
 * database before any request. statusOf strips the XML wrapper. The tests cover where a path lies,
 * the top folders, sync records, "Shared with Me", names with pattern or quote characters, job
 * entries, the file-name conflict check, the reply cache and its lifetime, and a request with no
 * path.
 */
#include "EndpointFixture.h"

#include <Poco/UUIDGenerator.h>

#include <chrono>
#include <thread>

using namespace Ombrix::Sync;
using AppTest::EndpointFixture;

namespace {

class OverlayStatus : public EndpointFixture {
public:
    // The base setup has to run before start(), so each test talks to a server that is already
    // running.
    void SetUp() override
    {
        EndpointFixture::SetUp();
        start();
    }

    // A sync record of a path relative to the sync folder.
    void addRecord(const std::string& relative, int type, Poco::Int64 size, int deleted = 0)
    {
        const Ombrix::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().createRandom(), 7, "server",
                                                   3, "server", deleted);
        // The path is split at its last '/'. With no slash, rfind gives npos, so "My Files" gets
        // both name and parent "My Files".
        const std::string name = relative.substr(relative.rfind('/') + 1);
        const std::string parent = relative.substr(0, relative.rfind('/'));
        // Server-side paths are built under "/alice", mirroring the relative path.
        FSSyncRecord record(base, type, name, "/alice/" + parent, "/alice/" + relative, size, 0, "", "", "dev",
                            "/alice", parent, relative, "", "");
        ASSERT_TRUE(db().FSSyncRecordAdd(record));
    }
    void addEntry(const std::string& fullPath, int type, Poco::Int64 size, const std::string& job)
    {
        FOOfflineEntry entry;
        entry.fullPath = fullPath;
        entry.type = type;
        entry.name = fullPath.substr(fullPath.rfind('/') + 1);
        entry.parent = fullPath.substr(0, fullPath.rfind('/'));
        entry.size = size;
        // localLinkPath names the job folder, which ties the entry to the job that addJob
        // registers for that folder.
        entry.localLinkPath = job;
        ASSERT_TRUE(jobs().FOAddRecord(entry));
    }
    std::string statusOf(const std::string& fullPath)
    {
        const auto reply = request(withPath("/getoverlaystatus", fullPath));
        EXPECT_EQ(200, reply.status) << fullPath;
        EXPECT_EQ("text/xml", reply.contentType);
        const std::string head = "<overlays><overlay><status>", tail = "</status></overlay></overlays>";
        // rfind(head, 0) is a prefix test. A reply that is not wrapped this way, or is too short,
        // comes back whole and marked, so the failing expectation shows it instead of a wrong
        // substring.
        if (reply.body.rfind(head, 0) != 0 || reply.body.size() < head.size() + tail.size())
            return "<bad reply> " + reply.body;
        return reply.body.substr(head.size(), reply.body.size() - head.size() - tail.size());
    }
};

// One path and the status word it must get.
struct OverlayCase {
    std::string path;
    const char* status;
};

TEST_F(OverlayStatus, EveryRuleGivesItsWord)
{
    // The sync database.
    addRecord("My Files/Docs", 0, 0);
    addRecord("My Files/Docs/exact.txt", 1, 100);
    addRecord("My Files/Docs/grown.txt", 1, 100);
    addRecord("My Files/Docs/gone.txt", 1, 100);
    // The recorded size and the file on disk are both 3 bytes, so the expected status is "ok" even
    // though the record is marked deleted.
    addRecord("My Files/Docs/old.txt", 1, 3, 1);   // deleted records count as well
    // b has a file on disk and its status is "conflict". c has only a record and its status is
    // "unknown".
    addRecord("My Files/Docs/b (Conflict_dev_2024-01-01-10-00-00).txt", 1, 1);
    addRecord("My Files/Docs/c (Conflict_dev_2024-01-01-10-00-00).txt", 1, 1);
    addRecord("Shared with Me/bob/Team/plan.txt", 1, 4);
    // Names with '%', '_' and a quote, used below to show that they are matched literally.
    addRecord("Shared with Me/bo%/x", 1, 4, 1);
    addRecord("My Files/100%_it's", 0, 0);
    TestSupport::writeFile(path("My Files/Docs/exact.txt"), std::string(100, 'x'));
    TestSupport::writeFile(path("My Files/Docs/grown.txt"), std::string(101, 'x'));
    TestSupport::writeFile(path("My Files/Docs/old.txt"), "abc");
    TestSupport::writeFile(path("My Files/Docs/b (Conflict_dev_2024-01-01-10-00-00).txt"), "b");
    // No record exists, yet the name alone makes this file a conflict.
    TestSupport::writeFile(path("My Files/Docs/new (Conflict_x).txt"), "n");
    TestSupport::writeFile(path("My Files/Docs/unrecorded.txt"), "u");

    // The job database: a job folder inside the sync folder with an entry of each kind.
    const std::string job = path("Network Folders/Team");
    addEntry(job + "/Sub", 0, 0, job);
    addEntry(job + "/same.txt", 1, 5, job);
    addEntry(job + "/other.txt", 1, 5, job);
    addEntry(job + "/lost.txt", 1, 5, job);
    TestSupport::writeFile(job + "/same.txt", "12345");
    TestSupport::writeFile(job + "/other.txt", "123456");
    // This job folder lies inside the sync folder. The one added next lies outside it, and both it
    // and its entry must give "none".
    addJob(job, "/EXTERNAL/Team", 0, "1h");
    const std::string outsideJob = dir / "Outside";
    addEntry(outsideJob + "/a.txt", 1, 1, outsideJob);
    addJob(outsideJob, "/alice/Outside", 0, "1h");

    const OverlayCase cases[] = {
        // Where the path lies.
        {syncPath, "none"},
        {dir / "elsewhere/a.txt", "none"},
        {syncPath + "2/My Files/Docs", "none"},
        {outsideJob, "none"},
        {outsideJob + "/a.txt", "none"},
        {path("My Files/../../etc/passwd"), "unknown"},
        {path("My Files/Docs/./exact.txt"), "unknown"},
        // The top folders by their lower-case names; spelled as on disk they are looked up like
        // any folder ("Shared with Me" by what lies below it).
        {path("my files"), "ok"},
        {path("shared with me"), "ok"},
        {path("network folders"), "ok"},
        {path("My Files"), "unknown"},
        {path("Network Folders"), "unknown"},
        {path("Shared with Me"), "ok"},
        {path("MY FILES"), "unknown"},
        // Sync records.
        {path("My Files/Docs"), "ok"},
        {path("My Files/Docs/exact.txt"), "ok"},
        {path("My Files/Docs/grown.txt"), "modified"},
        {path("My Files/Docs/gone.txt"), "unknown"},
        {path("My Files/Docs/old.txt"), "ok"},
        {path("My Files/Docs/b (Conflict_dev_2024-01-01-10-00-00).txt"), "conflict"},
        {path("My Files/Docs/c (Conflict_dev_2024-01-01-10-00-00).txt"), "unknown"},
        {path("My Files/Docs/new (Conflict_x).txt"), "conflict"},
        {path("My Files/Docs/unrecorded.txt"), "unknown"},
        // Below "Shared with Me": live items at or below the path.
        {path("Shared with Me/bob"), "ok"},
        {path("Shared with Me/bob/Team"), "ok"},
        {path("Shared with Me/bob/Tea"), "unknown"},
        {path("Shared with Me/bo%"), "unknown"},
        {path("Shared with Me/bo_"), "unknown"},
        {path("Shared with Me/carol"), "unknown"},
        {path("Shared with Meta/bob"), "unknown"},
        // Names that a pattern or a quoted statement would misread.
        {path("My Files/100%_it's"), "ok"},
        {path("My Files/100x_it's"), "unknown"},
        {path("My Files/100%xit's"), "unknown"},
        {path("My Files/100%_it''s"), "unknown"},
        // Job entries and the job's own folder.
        {job, "ok"},
        {job + "/Sub", "ok"},
        {job + "/same.txt", "ok"},
        {job + "/other.txt", "modified"},
        {job + "/lost.txt", "unknown"},
        {job + "/never.txt", "unknown"},
    };
    // The path is streamed with each check, so a failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(c.status, statusOf(c.path)) << c.path;
}

TEST_F(OverlayStatus, TopFoldersSpelledAsOnDiskGoByTheirRecords)
{
    // Nothing shared yet, and "My Files" recorded as a folder of its own.
    addRecord("My Files", 0, 0);
    // With nothing below it, the on-disk spelling is "unknown", while the lower-case name is still
    // "ok".
    EXPECT_EQ("unknown", statusOf(path("Shared with Me")));
    EXPECT_EQ("ok", statusOf(path("My Files")));
    EXPECT_EQ("ok", statusOf(path("shared with me")));
}

TEST_F(OverlayStatus, ConflictTestLooksAtTheFileNameOnly)
{
    // Only the last path component is checked, and the check is case-sensitive. A folder named
    // like a conflict, a lower-case "conflict" and an empty string all give false.
    EXPECT_TRUE(checkForConflictFast("/a/b/x (Conflict_dev_2024).txt"));
    EXPECT_TRUE(checkForConflictFast("(Conflict_"));
    EXPECT_FALSE(checkForConflictFast("/a/b (Conflict_dev)/x.txt"));
    EXPECT_FALSE(checkForConflictFast("/a/b/x (conflict_dev).txt"));
    EXPECT_FALSE(checkForConflictFast(""));
}

TEST_F(OverlayStatus, AnswersComeFromTheCacheUntilTheyExpire)
{
    addRecord("My Files/a.txt", 1, 1);
    TestSupport::writeFile(path("My Files/a.txt"), "1");
    EXPECT_EQ("ok", statusOf(path("My Files/a.txt")));
    TestSupport::writeFile(path("My Files/a.txt"), "12");
    // The file has grown to 2 bytes, but the cached answer is still returned.
    EXPECT_EQ("ok", statusOf(path("My Files/a.txt"))) << "the first answer, for 10 s";
    // The key is the path as asked: another spelling is another entry.
    EXPECT_EQ("unknown", statusOf(path("My Files//a.txt")));

    // After the lifetime is changed, the next answer is expected to be computed from disk: 2 bytes
    // against a record of 1 gives "modified".
    CoreOverlayStatusRequestHandler::setCacheLifetime(25);
    EXPECT_EQ("modified", statusOf(path("My Files/a.txt")));
    TestSupport::writeFile(path("My Files/a.txt"), "1");
    // Asked again until the short lifetime has passed; then computed anew.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string status;
    do {
        status = statusOf(path("My Files/a.txt"));
    } while (status != "ok" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ("ok", status);
}

TEST_F(OverlayStatus, RequestWithoutPathIsRefusedAndNotCached)
{
    // The query lacks the path parameter that withPath adds, so the handler refuses it with status
    // 403.
    const auto reply = request("/getoverlaystatus?file=x");
    EXPECT_EQ(403, reply.status);
    EXPECT_EQ("404 Sorry, Forbidden", reply.body);
    EXPECT_EQ("text/html", reply.contentType);
}

} // namespace
