// A job's download taking its place: the local file is looked at again right before it is
// replaced, a conflict copy never replaces anything, and the run's hidden files are noted so that
// only its own leftovers ever go.

#include "JobRunFixture.h"

#include <AttributeManager.h>
#include <FilePlacer.h>
#include <TemporaryNotes.h>

#include <atomic>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace OfflineTest;
using Ombrix::Sync::FilePlacer;
using Ombrix::Sync::FOOfflineEntry;
using Ombrix::Sync::FOOfflineJobData;
using Ombrix::Sync::TemporaryNotes;

namespace {

const Poco::Timestamp T0 = Poco::Timestamp::fromEpochTime(1700000000);

class JobPlacement : public JobRunFixture {
public:
    ~JobPlacement() override { FilePlacer::setBeforeReplaceHook({}); }

    // A file the job synced: its row (size, server time T0) and the local file as the job left it.
    void synced(const std::string& rel, const std::string& content)
    {
        putRemote(rel, content, T0);
        writeLocal(rel, content);
        setLocalTime(rel, T0);
        const std::string full = local(rel);
        ASSERT_TRUE(db->FOAddRecord(FOOfflineEntry(
            full, 1, rel.substr(rel.rfind('/') + 1), full.substr(0, full.rfind('/')),
            static_cast<Poco::Int64>(content.size()), T0.utcTime(), local(), "",
            Ombrix::Sync::AttributeManager::getUTCTimeStrFromUTCTimestamp(T0.utcTime()))));
    }

    // Runs `write` once, right before the run's download is about to take `rel`'s name.
    void whenPlacing(const std::string& rel, std::function<void()> write)
    {
        const std::string target = local(rel);
        FilePlacer::setBeforeReplaceHook([target, write, done = false](const std::string& placing) mutable {
            if (placing == target && !done) {
                done = true;
                write();
            }
        });
    }

    // The names in the job folder that begin with a dot.
    std::vector<std::string> hiddenNames() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(local().c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 2 && name[0] == '.')
                    names.push_back(name);
            }
            ::closedir(d);
        }
        return names;
    }

    // A hidden file a killed run left: noted, made and identified, never renamed into place.
    void leaveNoted(const std::string& path) { leftByAKilledRun({path}); }

    std::vector<TemporaryNotes::Note> notesLeft()
    {
        std::vector<TemporaryNotes::Note> notes;
        EXPECT_TRUE(db->readTemporaryNotes(local(), notes));
        return notes;
    }

    // What a run killed after its hidden files were made leaves: the files, noted with their
    // identities under one attachment (a second one would already settle the first).
    void leftByAKilledRun(const std::vector<std::string>& paths)
    {
        const auto notes = TemporaryNotes::attach(local(), *db);
        for (const auto& path : paths) {
            ASSERT_TRUE(TemporaryNotes::note(path));
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(5, ::write(fd, "bytes", 5));
            TemporaryNotes::identify(path, fd);
            ::close(fd);
        }
    }
};

} // namespace

// The download phase is long: the user edits a synced file, or makes one where the server's new
// file is about to land. Either way the user's bytes stay and the server's version goes beside.
TEST_F(JobPlacement, AFileTheUserWritesWhileTheJobDownloadsKeepsTheUsersBytes)
{
    struct Case {
        std::string label;
        bool wasSynced;
    };
    for (const Case& c : {Case{"edited while the job downloads it", true},
                          Case{"made here during the first download", false}}) {
        SCOPED_TRACE(c.label);
        const std::string file = c.wasSynced ? "edited.txt" : "new.txt";
        if (c.wasSynced)
            synced(file, "as synced");
        putRemote(file, "the server's new version", T0 + Poco::Timespan(3600, 0));
        whenPlacing(file, [&] { writeLocal(file, "the user's bytes"); });

        auto run = runJob(true);

        EXPECT_EQ(localContent(file), "the user's bytes");
        EXPECT_EQ(localContent("Conflict_" + file), "the server's new version");
        EXPECT_EQ(run->conflicts(), 1);
        EXPECT_TRUE(hiddenNames().empty());
        EXPECT_TRUE(notesLeft().empty());

        // As for any conflict of a job, the next run neither replaces the user's version nor
        // sends it over the server's while the copy stands.
        FilePlacer::setBeforeReplaceHook({});
        runJob(true);
        EXPECT_EQ(localContent(file), "the user's bytes");
        EXPECT_EQ(localContent("Conflict_" + file), "the server's new version");
        EXPECT_EQ(remoteContent(file), "the server's new version");
    }
}

// Nothing at a conflict copy's name is ever replaced: a copy that is judged at the start of the run
// and one that is decided only right before the rename both take the next free name.
TEST_F(JobPlacement, AConflictCopyNeverReplacesAFileThatAppearedAtItsName)
{
    struct Case {
        std::string file;
        bool lateConflict;
    };
    for (const Case& c : {Case{"early.txt", false}, Case{"late.txt", true}}) {
        SCOPED_TRACE(c.file);
        synced(c.file, "as synced");
        putRemote(c.file, "the server's new version", T0 + Poco::Timespan(3600, 0));
        if (!c.lateConflict)
            writeLocal(c.file, "edited before the run");
        const std::string copy = "Conflict_" + c.file;
        const std::string target = local(c.file);
        const std::string copyPath = local(copy);
        FilePlacer::setBeforeReplaceHook([&, target, copyPath](const std::string& placing) {
            if (placing == target && c.lateConflict)
                writeLocal(c.file, "edited during the run");
            else if (placing == copyPath && !localHas(copy))
                writeLocal(copy, "made at the copy's name meanwhile");
        });

        runJob(true);

        EXPECT_EQ(localContent(copy), "made at the copy's name meanwhile");
        EXPECT_EQ(localContent("Conflict_2_" + c.file), "the server's new version");
        EXPECT_EQ(localContent(c.file), c.lateConflict ? "edited during the run" : "edited before the run");
        EXPECT_TRUE(hiddenNames().empty());
        FilePlacer::setBeforeReplaceHook({});
    }
}

// A run killed after its download was named but before it took its place leaves a noted hidden
// file: the next run removes it. A hidden file of the user's of the same form stays.
TEST_F(JobPlacement, OnlyTheRunsOwnNotedLeftoversGo)
{
    putRemote("a.txt", "server");
    const std::string leftover = local(".a.txt.0123456789abcdef.part");
    const std::string users = local(".b.txt.fedcba9876543210.part");
    leaveNoted(leftover);
    writeLocal(".b.txt.fedcba9876543210.part", "the user's");

    runJob(true);

    EXPECT_FALSE(Poco::File(leftover).exists());
    EXPECT_EQ(TestSupport::readFile(users), "the user's");
    EXPECT_EQ(localContent("a.txt"), "server");
    EXPECT_TRUE(notesLeft().empty());
}

namespace {

struct Mode {
    const char* name;
    int syncType;
};
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class RunNotes : public JobPlacement, public ::testing::WithParamInterface<Mode> {};

} // namespace

// A run owns its hidden names from its start to its end, whatever the kind of job: a killed run's
// leftovers go before anything is listed (so none of them reads as a local change, and a folder
// the server deleted goes with them), and the copy of the server's file that a first pairing reads
// is noted while it exists (so a kill then leaves nothing that a later run may not remove).
TEST_P(RunNotes, LeftoversGoBeforeTheListingAndEveryHiddenFileOfTheRunIsNoted)
{
    const Mode mode = GetParam();
    const bool backup = mode.syncType == FOOfflineJobData::BACKUP;
    makeRemoteFolder("dir");
    putRemote("dir/a.txt", "synced", T0);
    runJob(false);
    ASSERT_EQ("synced", localContent("dir/a.txt"));

    job.syncType = mode.syncType;
    set("scanremotebeforebackup", "1");
    leftByAKilledRun({local("dir/.a.txt.0123456789abcdef.part"), local(".top.txt.fedcba9876543210.part")});
    server.state().removeItem(S::ACCOUNT, remote("dir"));
    // A first pairing that reads the server's bytes: same size, other contents.
    putRemote("p.txt", "server", T0);
    writeLocal("p.txt", "mine!!");
    std::atomic<int> downloads{0};
    std::atomic<bool> copyNoted{false};
    server.setRequestObserver([&](const FakeRecordedRequest& request) {
        if (request.path() != "/core/downloadfile" || downloads++ != 0)
            return;
        std::vector<TemporaryNotes::Note> notes;
        db->readTemporaryNotes(local(), notes);
        for (const auto& note : notes)
            copyNoted = copyNoted || note.path.rfind(local(".p.txt."), 0) == 0;
    });

    auto run = runJob(false);
    server.setRequestObserver({});

    EXPECT_TRUE(copyNoted);
    EXPECT_TRUE(hiddenNames().empty());
    EXPECT_FALSE(localHas("dir/.a.txt.0123456789abcdef.part"));
    EXPECT_TRUE(notesLeft().empty());
    EXPECT_FALSE(hasActivity("Kept local changes of an item removed on the server"));
    if (backup) {
        // A backup never deletes here what went on the server.
        EXPECT_EQ("synced", localContent("dir/a.txt"));
        EXPECT_EQ("mine!!", remoteContent("p.txt"));
    } else {
        EXPECT_FALSE(localHas("dir"));
        EXPECT_EQ(1, run->deletes());
        EXPECT_EQ("server", localContent("Conflict_p.txt"));
        EXPECT_EQ("server", remoteContent("p.txt"));
    }
    EXPECT_FALSE(remoteHas("dir"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, RunNotes,
                         ::testing::Values(Mode{"TwoWay", FOOfflineJobData::SYNC_BOTH},
                                           Mode{"Backup", FOOfflineJobData::BACKUP},
                                           Mode{"Copy", FOOfflineJobData::COPY_DOWN}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// Where the file system keeps no birth time, the run's hidden files (a download's temporary, the
// copy of the server's file a first pairing compares, a conflict copy on its way) still go once
// the run is done with them, and a killed run's leftover goes while it is as the run left it.
TEST_F(JobPlacement, WithoutBirthTimesTheRunsOwnHiddenFilesStillGo)
{
    struct NoBirthTimes {
        NoBirthTimes() { TemporaryNotes::ignoreBirthTimes(true); }
        ~NoBirthTimes() { TemporaryNotes::ignoreBirthTimes(false); }
    } noBirthTimes;
    const std::string leftover = local(".a.txt.0123456789abcdef.part");
    leaveNoted(leftover);
    putRemote("a.txt", "server");
    // Both sides hold it, with other bytes: the server's copy is read into a hidden name to compare.
    putRemote("paired.txt", "the server's", T0);
    writeLocal("paired.txt", "mine, other bytes");
    synced("edited.txt", "as synced");
    putRemote("edited.txt", "the server's new version", T0 + Poco::Timespan(3600, 0));
    whenPlacing("edited.txt", [&] { writeLocal("edited.txt", "the user's bytes"); });

    runJob(true);

    EXPECT_FALSE(Poco::File(leftover).exists());
    EXPECT_EQ(localContent("a.txt"), "server");
    EXPECT_EQ(localContent("paired.txt"), "mine, other bytes");
    EXPECT_EQ(localContent("edited.txt"), "the user's bytes");
    EXPECT_EQ(localContent("Conflict_edited.txt"), "the server's new version");
    EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
    EXPECT_TRUE(notesLeft().empty());
}
