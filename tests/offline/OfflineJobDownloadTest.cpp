// The server side of a job run: the download decision table, the folder table, hostile server
// entries, listing failures, items removed on the server, conflict copies and the cap on server
// deletes.

#include "JobRunFixture.h"

#include "TimeZone.h"

#include <AttributeManager.h>
#include <FakeXmlReply.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineEntry;
using Ombrix::Sync::FOOfflineJobData;

namespace {

const Poco::Timestamp T0 = Poco::Timestamp::fromEpochTime(1700000000);

Poco::Timestamp plusSeconds(const Poco::Timestamp& t, int seconds)
{
    return t + static_cast<Poco::Timestamp::TimeDiff>(seconds) * Poco::Timestamp::resolution();
}

class JobDownload : public JobRunFixture {
public:
    // A recorded file as the job left it: its row (size, server time T0, the local time it saw).
    void record(const std::string& rel, Poco::Int64 size, const Poco::Timestamp& localTime = T0)
    {
        std::string name = rel.substr(rel.rfind('/') + 1);
        const std::string full = local(rel);
        FOOfflineEntry entry(full, 1, name, full.substr(0, full.rfind('/')), size, T0.utcTime(), local(), "",
                             Ombrix::Sync::AttributeManager::getUTCTimeStrFromUTCTimestamp(localTime.utcTime()));
        ASSERT_TRUE(db->FOAddRecord(entry));
    }
    void recordFolder(const std::string& rel)
    {
        const std::string full = local(rel);
        ASSERT_TRUE(db->FOAddRecord(FOOfflineEntry(full, 0, rel.substr(rel.rfind('/') + 1),
                                                   full.substr(0, full.rfind('/')), 0, T0.utcTime(), local(), "", "")));
    }
    // The number of deletions the last question to the user named.
    int questionCount() const
    {
        int number = -1;
        for (const auto& e : events->events())
            if (e.type == Ombrix::Sync::DEL_CONFIRM)
                number = e.number;
        return number;
    }
    void writeAt(const std::string& rel, const std::string& content, const Poco::Timestamp& t = T0)
    {
        writeLocal(rel, content);
        setLocalTime(rel, t);
    }
};

class DownloadTable : public JobDownload, public ::testing::WithParamInterface<bool> {};

enum class Want { Download, Conflict, Nothing };

} // namespace

// Local present or missing x row present or absent x sizes and times x "checkmodtime".
TEST_P(DownloadTable, DecidesPerFile)
{
    const bool checkModTime = GetParam();
    set("checkmodtime", checkModTime ? "1" : "0");
    struct Case {
        std::string name;
        int local;   // -1 missing, else the local size
        int row;     // -1 no row, else the recorded size
        int remote;  // server size
        int secondsApart; // server time minus the recorded time
        bool editedSameSize; // the local file's time moved since it was recorded
        Want want;
        Want wantWithModTime;
    };
    const std::vector<Case> cases{
        {"new-on-server", -1, -1, 5, 0, false, Want::Download, Want::Download},
        {"deleted-here-no-remote-delete", -1, 5, 5, 0, false, Want::Download, Want::Download},
        {"same-size-unrecorded", 5, -1, 5, 0, false, Want::Conflict, Want::Conflict},
        {"both-new", 4, -1, 5, 0, false, Want::Conflict, Want::Conflict},
        {"time-61s", 5, 5, 5, 61, false, Want::Nothing, Want::Download},
        {"time-59s", 5, 5, 5, 59, false, Want::Nothing, Want::Nothing},
        {"time-minus-61s", 5, 5, 5, -61, false, Want::Nothing, Want::Download},
        {"server-changed", 5, 5, 7, 0, false, Want::Download, Want::Download},
        {"local-changed", 6, 5, 5, 0, false, Want::Nothing, Want::Nothing},
        {"both-changed", 6, 5, 7, 0, false, Want::Conflict, Want::Conflict},
        {"same-size-edit-and-server-changed", 5, 5, 7, 0, true, Want::Conflict, Want::Conflict},
    };
    for (const auto& c : cases) {
        const std::string file = c.name + ".txt";
        putRemote(file, std::string(static_cast<std::size_t>(c.remote), 'S'), plusSeconds(T0, c.secondsApart));
        if (c.local >= 0)
            writeAt(file, std::string(static_cast<std::size_t>(c.local), 'L'), c.editedSameSize ? plusSeconds(T0, 3600) : T0);
        if (c.row >= 0)
            record(file, c.row);
    }
    runJob(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.name + ".txt";
        const Want want = checkModTime ? c.wantWithModTime : c.want;
        const std::string server(static_cast<std::size_t>(c.remote), 'S');
        const std::string mine = c.local >= 0 ? std::string(static_cast<std::size_t>(c.local), 'L') : "";
        EXPECT_FALSE(localHas(file + ".part"));
        switch (want) {
        case Want::Download:
            EXPECT_EQ(server, localContent(file));
            EXPECT_FALSE(localHas("Conflict_" + file));
            ASSERT_TRUE(db->getFORecord(local(file)));
            EXPECT_EQ(c.remote, db->getFORecord(local(file))->size);
            EXPECT_EQ(plusSeconds(T0, c.secondsApart).epochTime(),
                      Poco::File(local(file)).getLastModified().epochTime());
            break;
        case Want::Conflict:
            EXPECT_EQ(mine, localContent(file));
            EXPECT_EQ(server, localContent("Conflict_" + file));
            break;
        case Want::Nothing:
            EXPECT_EQ(mine, localContent(file));
            EXPECT_FALSE(localHas("Conflict_" + file));
            break;
        }
        // Only local changes go up; the server's copy of a conflict stays as it was.
        if (c.name == "local-changed")
            EXPECT_EQ(mine, remoteContent(file));
        else
            EXPECT_EQ(server, remoteContent(file));
    }
    EXPECT_FALSE(db->getFORecord(local("same-size-unrecorded.txt")) &&
                 db->getFORecord(local("same-size-unrecorded.txt"))->size != 5);
}

INSTANTIATE_TEST_SUITE_P(CheckModTime, DownloadTable, ::testing::Bool());

TEST_F(JobDownload, FoldersFollowTheTableAndRemoteDeleteSkipsWhatLayBelow)
{
    set("skipdeleteapproval", "1");
    job.remoteDelete = true;
    makeRemoteFolder("gone");
    putRemote("gone/inner.txt", "I");
    putRemote("gonex/other.txt", "O"); // begins with the same text, but is not below
    makeRemoteFolder("fresh");
    makeRemoteFolder("present");
    recordFolder("gone");
    record("gone/inner.txt", 1);
    Poco::File(local("present")).createDirectories();
    auto run = runJob(false);

    EXPECT_FALSE(remoteHas("gone"));
    EXPECT_FALSE(localHas("gone"));
    EXPECT_FALSE(db->getFORecord(local("gone")));
    EXPECT_FALSE(db->getFORecord(local("gone/inner.txt")));
    EXPECT_EQ("O", localContent("gonex/other.txt"));
    EXPECT_TRUE(localHas("fresh"));
    ASSERT_TRUE(db->getFORecord(local("fresh")));
    EXPECT_EQ(0, db->getFORecord(local("fresh"))->type);
    EXPECT_TRUE(db->getFORecord(local("present")));
    EXPECT_EQ(1, run->deletes());
    EXPECT_TRUE(hasActivity("gone"));
}

TEST_F(JobDownload, WithoutRemoteDeleteAFolderDeletedHereComesBack)
{
    makeRemoteFolder("gone");
    putRemote("gone/inner.txt", "I");
    recordFolder("gone");
    record("gone/inner.txt", 1);
    runJob(false);
    EXPECT_TRUE(remoteHas("gone/inner.txt"));
    EXPECT_EQ("I", localContent("gone/inner.txt"));
}

TEST_F(JobDownload, AMassDeletionWaitsForTheUsersYesAndIsAskedOncePerBatch)
{
    job.remoteDelete = true;
    for (const std::string name : {"a", "b", "c"}) {
        putRemote(name + ".txt", "x");
        writeAt(name + ".txt", "x");
        record(name + ".txt", 1);
    }
    // One of three recorded files (33 %) is over the default 10 %: held, not fetched back, and
    // the user is asked as for the sync folder, once for this batch.
    Poco::File(local("a.txt")).remove();
    for (int i = 0; i < 2; ++i) {
        auto held = runJob(false);
        EXPECT_TRUE(remoteHas("a.txt"));
        EXPECT_FALSE(localHas("a.txt"));
        EXPECT_EQ(0, held->deletes());
    }
    ASSERT_EQ(1u, events->count(Ombrix::Sync::DEL_CONFIRM));
    EXPECT_EQ(local(), events->texts(Ombrix::Sync::DEL_CONFIRM)[0]);
    EXPECT_EQ(1, questionCount());
    EXPECT_EQ(1, activityCount("Waiting for approval to delete 1 items on the server for " + local()));
    EXPECT_TRUE(notices().empty());

    // Yes: the next run carries it out.
    jobState->deletions().answer(1);
    auto done = runJob(false);
    EXPECT_FALSE(remoteHas("a.txt"));
    EXPECT_EQ(1, done->deletes());
    EXPECT_FALSE(db->getFORecord(local("a.txt")));
    EXPECT_TRUE(hasActivity("a.txt ("));

    // The share is configurable, as for the sync folder.
    set("deleteapprovalpct", "60");
    Poco::File(local("b.txt")).remove();
    EXPECT_EQ(1, runJob(false)->deletes());
    EXPECT_EQ(1u, events->count(Ombrix::Sync::DEL_CONFIRM));
}

TEST_F(JobDownload, SmallDeletionsGoAndARefusedMassDeletionBringsTheFilesBack)
{
    job.remoteDelete = true;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        putRemote(name, "x");
        writeAt(name, "x");
        record(name, 1);
    }
    Poco::File(local("f0.txt")).remove(); // 1 of 20: 5 %
    EXPECT_EQ(1, runJob(false)->deletes());
    EXPECT_FALSE(remoteHas("f0.txt"));

    for (const std::string name : {"f1.txt", "f2.txt"}) // 2 of 19: 10 %
        Poco::File(local(name)).remove();
    EXPECT_EQ(0, runJob(false)->deletes());
    ASSERT_EQ(1u, events->count(Ombrix::Sync::DEL_CONFIRM));
    EXPECT_EQ(2, questionCount());

    // No: they come back from the server, and nothing more is asked.
    jobState->refuseDeletions();
    auto restored = runJob(false);
    EXPECT_EQ(2, restored->downloads());
    EXPECT_EQ("x", localContent("f1.txt"));
    EXPECT_EQ("x", localContent("f2.txt"));
    EXPECT_TRUE(remoteHas("f1.txt"));
    EXPECT_EQ(0, runJob(false)->downloads());
    EXPECT_EQ(1u, events->count(Ombrix::Sync::DEL_CONFIRM));
}

TEST_F(JobDownload, HostileServerEntriesAreSkippedAndNothingLandsOutsideTheJob)
{
    putRemote("good.txt", "G");
    const std::string base = remote();
    auto entry = [](const std::string& path, const std::string& dirpath, const std::string& name,
                    const std::string& type = "file") {
        return FakeXmlReply::Fields{{"path", path}, {"dirpath", dirpath}, {"name", name}, {"type", type},
                                    {"fullsize", "1"}, {"modifiedepoch", "1700000000"}};
    };
    server.api().setRoute("/core/getfilelist", [&](const FakeRecordedRequest&) {
        FakeXmlReply reply("entries");
        reply.meta({{"total", "7"}});
        reply.record("entry", entry(base + "/..", base, ".."));
        reply.record("entry", entry(base + "/../escape.txt", base, "../escape.txt"));
        reply.record("entry", entry(base + "/a\tb.txt", base, "a\tb.txt"));
        reply.record("entry", entry("/" + S::ACCOUNT + "/elsewhere/x.txt", base, "x.txt"));
        reply.record("entry", entry(base + "/y.txt", "/" + S::ACCOUNT + "/elsewhere", "y.txt"));
        reply.record("entry", entry(base + "/", base, ""));
        reply.record("entry", entry(base + "/good.txt", base, "good.txt"));
        return FakeReply::xml(reply.str());
    });
    auto run = runJob(false);
    EXPECT_EQ("G", localContent("good.txt"));
    EXPECT_EQ((std::vector<std::string>{"job", "offline.db"}), TestSupport::listFolder(dir.path()));
    EXPECT_EQ(std::vector<std::string>{"good.txt"}, TestSupport::listFolder(local()));
    EXPECT_EQ(1u, run->getRemoteListing().at(base).size());
    int skipped = 0;
    for (const auto& m : activities())
        skipped += m == "Skipping server entry with an unsafe name or path" ? 1 : 0;
    EXPECT_EQ(6, skipped);
}

TEST_F(JobDownload, ListingFailuresAndEmptyListingsDeleteNothing)
{
    putRemote("keep.txt", "K");
    makeRemoteFolder("sub");
    putRemote("sub/inner.txt", "I");
    runJob(false);
    ASSERT_TRUE(localHas("sub/inner.txt"));

    // The top listing fails: nothing below it is listed or removed.
    server.faults().add("/core/getfilelist", FakeFault::reply(500, "oops"));
    runJob(false);
    EXPECT_TRUE(localHas("keep.txt"));
    EXPECT_TRUE(hasActivity("Failed: "));

    // Empty listings, top and below: still nothing removed.
    server.state().removeItem(S::ACCOUNT, remote("sub/inner.txt"));
    server.state().removeItem(S::ACCOUNT, remote("keep.txt"));
    runJob(false);
    EXPECT_TRUE(localHas("sub/inner.txt"));
    EXPECT_FALSE(localHas("keep.txt")); // the top still lists "sub": keep.txt went with the server
    server.state().removeItem(S::ACCOUNT, remote("sub"));
    runJob(false);
    EXPECT_TRUE(localHas("sub/inner.txt"));
    EXPECT_TRUE(hasActivity("Failed: Top level remote path file listing is empty, skipping local deletion of files: " +
                            remote()));
}

namespace {

struct ListingFailure {
    const char* name;
    int syncType;
    bool jobFolder; // the job folder's own listing fails, else only that of "sub"
};
void PrintTo(const ListingFailure& c, std::ostream* out) { *out << c.name; }

class UnlistedFolder : public JobDownload, public ::testing::WithParamInterface<ListingFailure> {
public:
    // The error activities recorded for `path`.
    std::vector<std::string> errorsAt(const std::string& path)
    {
        std::vector<Ombrix::Sync::FSActivityPtr> list;
        db->activityCollectionGet(list, "", -2);
        std::vector<std::string> out;
        for (const auto& a : list)
            if (a->fullPath == path)
                out.push_back(a->message);
        return out;
    }
};

} // namespace

// What a listing that failed did not show is unknown, not absent: below that folder nothing is
// paired, sent over the server's file, recorded or deleted on either side, and the user hears that
// the folder could not be listed. A backup still sends its own versions (as it does without a
// listing), a copy fetches nothing below it. The next run that lists the folder settles it all.
TEST_P(UnlistedFolder, NothingBelowItIsDecidedFromWhatTheListingDidNotShow)
{
    const ListingFailure c = GetParam();
    const bool twoWay = c.syncType == FOOfflineJobData::SYNC_BOTH;
    const bool backup = c.syncType == FOOfflineJobData::BACKUP;
    set("skipdeleteapproval", "1");
    set("scanremotebeforebackup", "1");
    job.remoteDelete = true;
    // Synced by an earlier run: one file the user deletes here, one the server deletes.
    makeRemoteFolder("sub");
    putRemote("sub/ours.txt", "ours", T0);
    putRemote("sub/theirs.txt", "theirs", T0);
    runJob(false);
    ASSERT_EQ("theirs", localContent("sub/theirs.txt"));
    Poco::File(local("sub/ours.txt")).remove();
    server.state().removeItem(S::ACCOUNT, remote("sub/theirs.txt"));
    // Never paired: on both sides with other contents, and only here.
    putRemote("sub/both.txt", "server's", T0);
    writeAt("sub/both.txt", "the local one");
    writeAt("sub/new.txt", "made here");
    writeAt("sub/made/inner.txt", "made here too");
    makeRemoteFolder("sub/shared");
    writeAt("sub/shared/x.txt", "x");
    putRemote("top.txt", "server's", T0);
    writeAt("top.txt", "the local one");

    job.syncType = c.syncType;
    if (!c.jobFolder)
        server.faults().add("/core/getfilelist", FakeFault()); // the job folder's listing goes through
    server.faults().add("/core/getfilelist", FakeFault::reply(500, "busy"));
    auto run = runJob(true);

    const std::string unlisted = c.jobFolder ? remote() : remote("sub");
    const auto errors = errorsAt(unlisted);
    EXPECT_EQ(1u, errors.size());
    EXPECT_TRUE(!errors.empty() && errors[0].rfind("Failed: ", 0) == 0);
    // Nothing deleted on either side.
    EXPECT_TRUE(remoteHas("sub/ours.txt"));
    EXPECT_EQ("theirs", localContent("sub/theirs.txt"));
    EXPECT_EQ(0, run->deletes());
    // Both versions of the unpaired file are where they were, and no row claims one of them.
    EXPECT_EQ("the local one", localContent("sub/both.txt"));
    EXPECT_FALSE(localHas("sub/Conflict_both.txt"));
    if (backup) {
        // As without a listing: the server is asked whether a folder is there, never told to make
        // one it has.
        EXPECT_EQ("the local one", remoteContent("sub/both.txt"));
        EXPECT_EQ("made here", remoteContent("sub/new.txt"));
        EXPECT_EQ("made here too", remoteContent("sub/made/inner.txt"));
        EXPECT_EQ("x", remoteContent("sub/shared/x.txt"));
        EXPECT_FALSE(hasActivity("Failed to Create Remote Folder"));
    } else {
        EXPECT_EQ("server's", remoteContent("sub/both.txt"));
        EXPECT_EQ(1, server.state().node(S::ACCOUNT, remote("sub/both.txt"))->version);
        EXPECT_FALSE(db->getFORecord(local("sub/both.txt")));
        EXPECT_FALSE(remoteHas("sub/new.txt"));
        EXPECT_FALSE(remoteHas("sub/made"));
        EXPECT_FALSE(db->getFORecord(local("sub/made")));
        EXPECT_FALSE(db->getFORecord(local("sub/shared")));
        EXPECT_EQ(0, run->uploads());
        EXPECT_EQ(std::string::npos, run->completionNotice().find("uploaded"));
    }
    if (c.jobFolder && !backup) {
        EXPECT_EQ("server's", remoteContent("top.txt"));
        EXPECT_FALSE(db->getFORecord(local("top.txt")));
    }

    // Listed again: the pair is kept as two versions, the new items go up, the deletions go through.
    runJob(false);
    EXPECT_EQ("the local one", localContent("sub/both.txt"));
    if (!backup) {
        EXPECT_FALSE(localHas("sub/theirs.txt"));
        EXPECT_EQ("server's", remoteContent("sub/both.txt"));
        EXPECT_EQ("server's", localContent("sub/Conflict_both.txt"));
    }
    if (twoWay) {
        EXPECT_FALSE(remoteHas("sub/ours.txt"));
        EXPECT_EQ("made here", remoteContent("sub/new.txt"));
        EXPECT_EQ("made here too", remoteContent("sub/made/inner.txt"));
        EXPECT_EQ("x", remoteContent("sub/shared/x.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, UnlistedFolder,
                         ::testing::Values(ListingFailure{"TwoWayJobFolder", FOOfflineJobData::SYNC_BOTH, true},
                                           ListingFailure{"TwoWaySubfolder", FOOfflineJobData::SYNC_BOTH, false},
                                           ListingFailure{"BackupJobFolder", FOOfflineJobData::BACKUP, true},
                                           ListingFailure{"BackupSubfolder", FOOfflineJobData::BACKUP, false},
                                           ListingFailure{"CopyJobFolder", FOOfflineJobData::COPY_DOWN, true},
                                           ListingFailure{"CopySubfolder", FOOfflineJobData::COPY_DOWN, false}),
                         [](const ::testing::TestParamInfo<ListingFailure>& info) { return std::string(info.param.name); });

TEST_F(JobDownload, RemovedOnTheServerTakesOnlyWhatTheJobLeftUnchanged)
{
    putRemote("keep.txt", "K");
    putRemote("plain.txt", "P");
    putRemote("edited.txt", "E");
    makeRemoteFolder("dir");
    putRemote("dir/old.txt", "O");
    runJob(false);
    writeLocal("edited.txt", "edited here");
    writeLocal("dir/mine.txt", "made here");
    ASSERT_TRUE(Poco::File(local("dir/old.txt")).exists());
    // A link in the folder to something outside it: never followed.
    TestSupport::writeFile(dir / "outside/precious.txt", "P");
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), local("dir/link").c_str()));
    job.syncType = FOOfflineJobData::COPY_DOWN; // nothing goes up, so what is kept stays local
    for (const std::string rel : {"plain.txt", "edited.txt", "dir"})
        server.state().removeItem(S::ACCOUNT, remote(rel));

    auto run = runJob(false);
    EXPECT_FALSE(localHas("plain.txt"));
    EXPECT_EQ("edited here", localContent("edited.txt"));
    EXPECT_FALSE(localHas("dir/old.txt"));
    EXPECT_EQ("made here", localContent("dir/mine.txt"));
    EXPECT_EQ("P", TestSupport::readFile(dir / "outside/precious.txt"));
    EXPECT_TRUE(localHas("keep.txt"));
    EXPECT_EQ(1, run->deletes());
    EXPECT_FALSE(db->getFORecord(local("edited.txt"))); // counts as new from now on
    EXPECT_TRUE(hasActivity("Kept local changes of an item removed on the server"));
}

TEST_F(JobDownload, AnEarlierConflictCopyIsNeverOverwritten)
{
    writeAt("both.txt", "mine");
    writeLocal("Conflict_both.txt", "first copy");
    putRemote("both.txt", "server, longer");
    job.syncType = FOOfflineJobData::COPY_DOWN;
    auto run = runJob(true);
    EXPECT_EQ("first copy", localContent("Conflict_both.txt"));
    EXPECT_EQ("server, longer", localContent("Conflict_2_both.txt"));
    EXPECT_EQ("mine", localContent("both.txt"));
    EXPECT_EQ(1, run->conflicts());
    EXPECT_NE(std::string::npos, run->completionNotice().find("1 conflicts"));
}

TEST_F(JobDownload, AShortDownloadLeavesTheLocalFileAndItsRow)
{
    putRemote("a.txt", "first");
    runJob(false);
    putRemote("a.txt", "second version");
    server.faults().add("/core/downloadfile", FakeFault::wrongLength(5));
    auto run = runJob(false);
    EXPECT_EQ("first", localContent("a.txt"));
    EXPECT_EQ(5, db->getFORecord(local("a.txt"))->size);
    EXPECT_EQ(0, run->downloads());
    EXPECT_TRUE(hasActivity("Failed Download : "));
    ASSERT_FALSE(notices().empty());
    runJob(false); // the next run tries again
    EXPECT_EQ("second version", localContent("a.txt"));
}

TEST_F(JobDownload, ServerTimesAreUtcWhateverTheLocalZone)
{
    set("checkmodtime", "1");
    putRemote("a.txt", "A", T0);
    TestSupport::inTimeZone("EST5EDT", [&] {
        runJob(false);
        EXPECT_EQ(T0.epochTime(), Poco::File(local("a.txt")).getLastModified().epochTime());
        EXPECT_EQ(T0.utcTime(), db->getFORecord(local("a.txt"))->modified);
    });
    // A later run in another zone (a daylight-saving change, a trip) fetches nothing again.
    TestSupport::inTimeZone("CET-1CEST", [&] {
        auto run = runJob(false);
        EXPECT_EQ(0, run->downloads());
    });
}

TEST_F(JobDownload, AFolderNamedLikeAConflictCopyStillGetsItsFilesInPlace)
{
    putRemote("Conflict_notes/a.txt", "A");
    auto run = runJob(false);
    EXPECT_EQ("A", localContent("Conflict_notes/a.txt"));
    EXPECT_FALSE(localHas("Conflict_notes/a.txt.part"));
    EXPECT_EQ(0, run->conflicts());
}
