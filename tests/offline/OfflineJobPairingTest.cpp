// A job's first pairing of folders that already hold files: a local file and the server's file of
// the same name are one file only when their contents match; otherwise both versions are kept,
// whatever the sizes, times and settings, in every kind of job.

#include "JobRunFixture.h"

#include <FakeFault.h>
#include <FOOfflinePaths.h>
#include <Util.h>

#include <atomic>
#include <thread>

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineJobData;

namespace {

const Poco::Timestamp T0 = Poco::Timestamp::fromEpochTime(1700000000);
const Poco::Timestamp LATER = Poco::Timestamp::fromEpochTime(1700003600);

class JobPairing : public JobRunFixture {
public:
    // Both sides hold `rel` before the job ever ran: the server's copy from T0, the local one from LATER.
    void pair(const std::string& rel, const std::string& server, const std::string& mine)
    {
        putRemote(rel, server, T0);
        writeLocal(rel, mine);
        setLocalTime(rel, LATER);
    }
    // The server answers its checksum request for `rel` with the checksum the client computes.
    void serverVouches(const std::string& rel)
    {
        std::string checksum;
        ASSERT_TRUE(Ombrix::Util::getFileCRC(local(rel), checksum, 0, -1, nullptr));
        server.state().with([&](FakeServerData& d) { d.sync.checksums[remote(rel)] = checksum; });
    }
    int serverVersion(const std::string& rel) { return server.state().node(S::ACCOUNT, remote(rel))->version; }
    // Downloads of the server's `rel`, whatever they were for.
    int downloadsOf(const std::string& rel)
    {
        int n = 0;
        for (const auto& r : server.requests().to("/core/downloadfile")) {
            std::string path;
            std::string name;
            for (const auto& [key, value] : r.queryFields()) {
                if (key == "filepath")
                    path = value;
                if (key == "filename")
                    name = value;
            }
            n += path == remote(rel) || path + "/" + name == remote(rel) ? 1 : 0;
        }
        return n;
    }
    std::string conflictCopy(const std::string& rel, int n = 1) const
    {
        return Ombrix::Sync::FOConflictName(rel, n);
    }
};

struct Kind {
    const char* name;
    int syncType;
};
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class FirstPairing : public JobPairing, public ::testing::WithParamInterface<std::tuple<Kind, bool>> {};

std::string pairingName(const ::testing::TestParamInfo<std::tuple<Kind, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_checkmodtime1" : "_checkmodtime0");
}

} // namespace

TEST_P(FirstPairing, KeepsBothVersionsUnlessTheContentsMatch)
{
    const Kind kind = std::get<0>(GetParam());
    set("checkmodtime", std::get<1>(GetParam()) ? "1" : "0");
    job.syncType = kind.syncType;
    if (kind.syncType == FOOfflineJobData::BACKUP)
        set("scanremotebeforebackup", "1");
    const bool backup = kind.syncType == FOOfflineJobData::BACKUP;

    pair("differ.txt", "server 1", "mine  22");
    pair("same.txt", "one text", "one text");
    pair("same-unvouched.txt", "two text", "two text");
    pair("longer.txt", "server", "mine, longer");
    serverVouches("same.txt");

    runJob(false);

    // Different contents: both versions stay. A backup sends its own; the others leave the
    // server's file as it is and put its version beside the local one.
    for (const std::string rel : {"differ.txt", "longer.txt"}) {
        SCOPED_TRACE(rel);
        const std::string mine = rel == "differ.txt" ? "mine  22" : "mine, longer";
        const std::string theirs = rel == "differ.txt" ? "server 1" : "server";
        EXPECT_EQ(mine, localContent(rel));
        if (backup) {
            EXPECT_EQ(mine, remoteContent(rel));
            EXPECT_FALSE(localHas(conflictCopy(rel)));
        } else {
            EXPECT_EQ(theirs, remoteContent(rel));
            EXPECT_EQ(1, serverVersion(rel));
            EXPECT_EQ(theirs, localContent(conflictCopy(rel)));
        }
    }
    // The same contents: one file, recorded, nothing sent or written on either side.
    for (const std::string rel : {"same.txt", "same-unvouched.txt"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(1, serverVersion(rel));
        EXPECT_FALSE(localHas(conflictCopy(rel)));
        EXPECT_EQ(LATER.epochTime(), Poco::File(local(rel)).getLastModified().epochTime());
        EXPECT_TRUE(db->getFORecord(local(rel)));
    }
    // The server's word for equal contents spares the download.
    EXPECT_EQ(0, downloadsOf("same.txt"));

    // Settled: a second run sends, fetches and copies nothing more.
    const auto uploadsBefore = server.requests().countTo("/upload");
    const auto downloadsBefore = server.requests().countTo("/core/downloadfile");
    auto again = runJob(false);
    EXPECT_EQ(uploadsBefore, server.requests().countTo("/upload"));
    EXPECT_EQ(downloadsBefore, server.requests().countTo("/core/downloadfile"));
    for (const std::string rel : {"differ.txt", "longer.txt", "same.txt", "same-unvouched.txt"})
        EXPECT_FALSE(localHas(conflictCopy(rel, 2))) << rel;
    if (!backup) {
        EXPECT_EQ("server 1", remoteContent("differ.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FirstPairing,
                         ::testing::Combine(::testing::Values(Kind{"TwoWay", FOOfflineJobData::SYNC_BOTH},
                                                              Kind{"Copy", FOOfflineJobData::COPY_DOWN},
                                                              Kind{"Backup", FOOfflineJobData::BACKUP}),
                                            ::testing::Bool()),
                         pairingName);

namespace {
class AfterAConflictingPairing : public JobPairing, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};
} // namespace

// The local version never reached the server: no later server change may replace it, and once the
// user removes the server's copy it goes up, whatever the time and checksum settings.
TEST_P(AfterAConflictingPairing, TheLocalVersionIsNeverOverwrittenAndGoesUpOnceResolved)
{
    set("checkmodtime", std::get<0>(GetParam()) ? "1" : "0");
    set("checkcrc", std::get<1>(GetParam()) ? "1" : "0");
    pair("notes.txt", "server 1", "mine  22");
    pair("draft.txt", "server 1", "mine  22");
    runJob(false);
    ASSERT_EQ("server 1", localContent(conflictCopy("notes.txt")));
    ASSERT_EQ("server 1", localContent(conflictCopy("draft.txt")));

    putRemote("notes.txt", "server 2, longer", LATER);
    Poco::File(local(conflictCopy("draft.txt"))).remove();
    runJob(false);
    EXPECT_EQ("mine  22", localContent("notes.txt"));
    EXPECT_EQ("server 2, longer", localContent(conflictCopy("notes.txt", 2)));
    EXPECT_EQ("server 2, longer", remoteContent("notes.txt"));
    EXPECT_EQ("mine  22", remoteContent("draft.txt"));
    EXPECT_EQ("mine  22", localContent("draft.txt"));
}

INSTANTIATE_TEST_SUITE_P(Settings, AfterAConflictingPairing, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// The server's checksum is of its own kind: an answer that differs proves nothing (the contents
// decide), and a server that answers so is not asked again in that run.
TEST_F(JobPairing, AServerChecksumOfAnotherKindIsSettledByTheContents)
{
    pair("a.txt", "same bytes", "same bytes");
    pair("b.txt", "more bytes", "more bytes");
    server.state().with([&](FakeServerData& d) {
        d.sync.checksums[remote("a.txt")] = "c0ffee";
        d.sync.checksums[remote("b.txt")] = "c0ffee";
    });
    auto run = runJob(false);
    for (const std::string rel : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(localHas(conflictCopy(rel)));
        EXPECT_EQ(1, serverVersion(rel));
        EXPECT_TRUE(db->getFORecord(local(rel)));
    }
    EXPECT_EQ(1u, server.requests().countTo("/app/sync/getchecksum"));
    EXPECT_EQ(0, run->conflicts());
}

// A comparison that cannot be made (the server's file cannot be read) settles nothing: both files
// stay as they are, unrecorded, the user hears of it once, and the next run pairs them.
TEST_F(JobPairing, ACompareThatFailsLeavesBothFilesAndIsTriedAgain)
{
    pair("a.txt", "server 1", "mine  22");
    server.faults().add("/core/downloadfile", FakeFault::reply(500, "busy"));
    runJob(false);
    EXPECT_EQ("mine  22", localContent("a.txt"));
    EXPECT_EQ("server 1", remoteContent("a.txt"));
    EXPECT_EQ(1, serverVersion("a.txt"));
    EXPECT_FALSE(localHas(conflictCopy("a.txt")));
    EXPECT_FALSE(db->getFORecord(local("a.txt")));
    EXPECT_TRUE(hasActivity("Could not compare this file with the server's file of the same name"));

    runJob(false);
    EXPECT_EQ("mine  22", localContent("a.txt"));
    EXPECT_EQ("server 1", localContent(conflictCopy("a.txt")));
    EXPECT_EQ(1, serverVersion("a.txt"));
}

// An edit made while the server's file is read for the comparison was never compared: it is not
// recorded as the server's file, and the next run finds the two different.
TEST_F(JobPairing, AnEditDuringTheComparisonIsComparedAgainNextRun)
{
    pair("a.txt", "one text", "one text");
    // The server's bytes are held back (within the run's time-outs) while the edit lands.
    server.faults().add("/core/downloadfile", FakeFault::delay(3500));
    std::thread run([this] { runJob(false); });
    bool asked = false;
    for (int i = 0; i < 300 && !asked; ++i) {
        server.requests().waitForCount(server.requests().count() + 1, std::chrono::milliseconds(100));
        asked = server.requests().countTo("/core/downloadfile") > 0;
    }
    EXPECT_TRUE(asked);
    writeLocal("a.txt", "two text");
    setLocalTime("a.txt", Poco::Timestamp::fromEpochTime(1700007200));
    run.join();
    EXPECT_FALSE(db->getFORecord(local("a.txt")));
    EXPECT_EQ("one text", remoteContent("a.txt"));

    runJob(false);
    EXPECT_EQ("two text", localContent("a.txt"));
    EXPECT_EQ("one text", localContent(conflictCopy("a.txt")));
    EXPECT_EQ(1, serverVersion("a.txt"));
}

namespace {

// A path of the comparison that waits on the server, and where the user's edit lands meanwhile.
struct VerdictPath {
    const char* name;
    const char* server;  // the server's bytes
    const char* mine;    // the local bytes, of the same size
    const char* vouch;   // the server's checksum answer: "ours" (of the local file), "other", or none
    const char* editAt;  // the request during which the user saves an edit
};
void PrintTo(const VerdictPath& path, std::ostream* out) { *out << path.name; }

const VerdictPath kVerdictPaths[] = {
    {"SameByChecksum", "one text", "one text", "ours", "/app/sync/getchecksum"},
    {"SameByContents", "one text", "one text", "", "/core/downloadfile"},
    {"SameByContentsAfterAnotherKindOfChecksum", "one text", "one text", "other", "/core/downloadfile"},
    {"DifferentByContents", "one text", "two text", "", "/core/downloadfile"},
};

class EditDuringComparison : public JobPairing, public ::testing::WithParamInterface<std::tuple<VerdictPath, Kind>> {};

std::string editName(const ::testing::TestParamInfo<std::tuple<VerdictPath, Kind>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

} // namespace

// Whatever the comparison found, it found it of the file as it was: an edit saved meanwhile leaves
// the pair undecided (nothing recorded, sent or fetched for it), and the next run compares the
// edit. No later run may take the edit for the server's version and write the server's bytes over it.
TEST_P(EditDuringComparison, LeavesThePairUndecidedAndTheEditIsNeverOverwritten)
{
    const VerdictPath path = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    const bool backup = kind.syncType == FOOfflineJobData::BACKUP;
    job.syncType = kind.syncType;
    set("scanremotebeforebackup", "1");
    pair("a.txt", path.server, path.mine);
    if (std::string(path.vouch) == "ours")
        serverVouches("a.txt");
    else if (std::string(path.vouch) == "other")
        server.state().with([&](FakeServerData& d) { d.sync.checksums[remote("a.txt")] = "c0ffee"; });
    const std::string edit = "the user's edit, saved while compared";
    const std::string editAt = path.editAt;
    std::atomic<bool> edited{false};
    server.setRequestObserver([&, editAt](const FakeRecordedRequest& request) {
        if (!edited && request.path() == editAt) {
            edited = true;
            writeLocal("a.txt", edit);
        }
    });

    auto first = runJob(false);
    server.setRequestObserver({});
    ASSERT_TRUE(edited);
    EXPECT_EQ(edit, localContent("a.txt"));
    EXPECT_FALSE(db->getFORecord(local("a.txt")));
    EXPECT_FALSE(localHas(conflictCopy("a.txt")));
    EXPECT_EQ(path.server, remoteContent("a.txt"));
    EXPECT_EQ(0, first->downloads() + first->uploads() + first->conflicts() + first->foundOnServer());

    // The next runs compare the edit: both versions are kept, and the backup sends the edit.
    runJob(false);
    runJob(false);
    EXPECT_EQ(edit, localContent("a.txt"));
    if (backup) {
        EXPECT_EQ(edit, remoteContent("a.txt"));
    } else {
        EXPECT_EQ(path.server, remoteContent("a.txt"));
        EXPECT_EQ(1, serverVersion("a.txt"));
        EXPECT_EQ(path.server, localContent(conflictCopy("a.txt")));
        EXPECT_FALSE(localHas(conflictCopy("a.txt", 2)));
    }
}

INSTANTIATE_TEST_SUITE_P(VerdictPaths, EditDuringComparison,
                         ::testing::Combine(::testing::ValuesIn(kVerdictPaths),
                                            ::testing::Values(Kind{"TwoWay", FOOfflineJobData::SYNC_BOTH},
                                                              Kind{"Copy", FOOfflineJobData::COPY_DOWN},
                                                              Kind{"Backup", FOOfflineJobData::BACKUP})),
                         editName);
