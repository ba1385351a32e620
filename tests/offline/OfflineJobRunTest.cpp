// The job run's life cycle against the fake server: login outcomes, the server's checks, the base
// folders, the last-run time, the completion notice, the backup record and a stop request.

#include "JobRunFixture.h"

#include <FOOfflineFilesManager.h>
#include <OmbrixConstants.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/URI.h>

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineJobData;
using Ombrix::Sync::OfflineJobActivity;
using Outcome = Ombrix::Sync::OfflineJobActivity::Outcome;

namespace {

// Adds nothing to JobRunFixture, so these tests run under the suite name JobRun with the fixture's
// fake server, settings, database and event recorder.
class JobRun : public JobRunFixture {};

// Percent-encodes value, treating Ombrix::URL_SPECIAL_CHARS as extra reserved characters; the
// backup-record test uses it to build the form body it expects, field by field.
std::string encoded(const std::string& value)
{
    std::string out;
    Poco::URI::encode(value, Ombrix::URL_SPECIAL_CHARS, out);
    return out;
}

} // namespace

// Each case breaks the login in its own way. The run must end with that case's outcome and post
// that case's UI event exactly once. It must also record no last-run time, download nothing and
// give no "Completed" notice.
TEST_F(JobRun, LoginFailuresNeverCountAsACompletedRun)
{
    struct Case {
        std::string name;
        std::function<void(JobRun&)> arrange;
        Outcome outcome;
        Ombrix::Sync::uiEventType event;
    };
    const std::vector<Case> cases{
        {"bad password", [](JobRun& t) { t.set(Ombrix::PASSWORD_KEY, "wrong"); }, Outcome::LoginRefused,
         Ombrix::Sync::SHOW_2FA_DIALOG},
        {"second factor", [](JobRun& t) { t.server.state().setTwoFactorCode(S::ACCOUNT, "424242"); },
         Outcome::LoginRefused, Ombrix::Sync::SHOW_2FA_DIALOG},
        {"device session expired",
         [](JobRun& t) {
             t.server.state().addDeviceCode(S::ACCOUNT, "OLD");
             t.server.state().expireDeviceCode(S::ACCOUNT, "OLD");
             t.set(Ombrix::LOGINMODE_KEY, "1");
             t.set(Ombrix::DEV_AUTH_CODE_KEY, "OLD");
         },
         Outcome::SessionExpired, Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG},
        {"no server",
         [](JobRun& t) { t.set(Ombrix::URL_KEY, "http://127.0.0.1:" + std::to_string(S::closedPort())); },
         Outcome::Unreachable, Ombrix::Sync::SHOW_NOTIFICATION},
    };
    const RecordList original = settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are rebuilt for every case, so a wrong password or URL set by an earlier case
        // cannot reach a later one; the friendly name is set again on the fresh records.
        settings = S::make(server.baseUrl());
        set("friendlyname", "Laptop 7");
        // Clearing the recorded events makes the count of c.event below belong to this case alone.
        events->clear();
        c.arrange(*this);
        putRemote("a.txt", "server");
        auto run = runJob(true);
        EXPECT_EQ(c.outcome, run->outcome());
        EXPECT_EQ(1u, events->count(c.event));
        EXPECT_EQ("", lastRun());
        EXPECT_FALSE(localHas("a.txt"));
        for (const auto& n : notices())
            EXPECT_EQ(std::string::npos, n.find("Completed")) << n;
        server.state().setTwoFactorCode(S::ACCOUNT, "");
    }
    // Of the four failures, only one leaves a notice. That notice reads "Failed", two spaces, then
    // the local job folder.
    EXPECT_EQ(1u, notices().size());
    EXPECT_NE(std::string::npos, notices()[0].find("Failed  " + local())) << notices()[0];
}

// A scheduled run with nothing to transfer completes silently but still stores its time. A run
// started by hand posts a notice even when nothing moved.
TEST_F(JobRun, AQuietRunAnnouncesItselfOnlyWhenAskedForAndRecordsItsTime)
{
    auto scheduled = runJob(false);
    EXPECT_EQ(Outcome::Completed, scheduled->outcome());
    EXPECT_TRUE(notices().empty());
    const std::string first = lastRun();
    int tzd = 0;
    Poco::DateTime parsed;
    // The stored last-run value must parse in Poco's sortable format, year-month-day then
    // hours:minutes:seconds.
    EXPECT_TRUE(Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, first, parsed, tzd)) << first;

    auto byHand = runJob(true);
    EXPECT_EQ(std::vector<std::string>{"Completed  " + local()}, notices());
    EXPECT_EQ("Completed  " + local(), byHand->completionNotice());
}

// Two new local files go up, and both.txt differs on the two sides. Even a scheduled run posts a
// notice here, because something moved. The counts are appended in the order downloaded, uploaded,
// conflicts.
TEST_F(JobRun, TheNoticeCountsUploadsAndConflicts)
{
    writeLocal("one.txt", "1");
    writeLocal("two.txt", "22");
    writeLocal("both.txt", "local edit");
    putRemote("both.txt", "server version, longer");
    auto run = runJob(false);
    EXPECT_EQ(std::vector<std::string>{"Completed  " + local() + " 1 files downloaded 2 files uploaded 1 conflicts"}, notices());
    EXPECT_EQ(1, run->downloads()); // the conflict copy
    EXPECT_EQ("server version, longer", localContent("Conflict_both.txt"));
    EXPECT_EQ("local edit", localContent("both.txt"));
    EXPECT_EQ("1", remoteContent("one.txt"));
    EXPECT_EQ("server version, longer", remoteContent("both.txt")); // held back while the copy exists
}

// With the allownetworkfoldersync status field gone, a job under the team EXTERNAL_docs path is
// refused. Then allowbackup "0" refuses a backup job. Each refusal yields its own single notice,
// and no run time is stored.
TEST_F(JobRun, AdministratorSwitchesEndTheRunWithANotice)
{
    server.state().removeStatusField("allownetworkfoldersync");
    job.remotePath = "/" + S::ACCOUNT + "/team/EXTERNAL_docs";
    auto network = runJob(true);
    EXPECT_EQ(Outcome::ServerRefused, network->outcome());
    EXPECT_EQ(std::vector<std::string>{"Network Folder Sync has been disabled by Admin"}, notices());

    // Clearing events also empties what notices() returns, as the next expectation shows only the
    // backup notice.
    events->clear();
    server.state().setStatusField("allowbackup", "0");
    job.remotePath = remote();
    job.syncType = FOOfflineJobData::BACKUP;
    auto backup = runJob(true);
    EXPECT_EQ(Outcome::ServerRefused, backup->outcome());
    EXPECT_EQ(std::vector<std::string>{"Backup has been disabled by Admin"}, notices());
    EXPECT_EQ("", lastRun());
}

// A missing server folder ends a copy job with both a notice and an activity entry. A backup job
// instead creates the missing folders below the account folder and uploads into them.
TEST_F(JobRun, AMissingServerFolderEndsACopyJobButIsMadeForABackup)
{
    job.syncType = FOOfflineJobData::COPY_DOWN;
    job.remotePath = "/" + S::ACCOUNT + "/nowhere";
    auto copy = runJob(true);
    EXPECT_EQ(Outcome::BaseFolderFailed, copy->outcome());
    const std::string message = "ERROR: Remote Path doesn't exist /" + S::ACCOUNT + "/nowhere";
    EXPECT_EQ(std::vector<std::string>{message}, notices());
    EXPECT_TRUE(hasActivity(message));

    job.syncType = FOOfflineJobData::BACKUP;
    job.remotePath = "/" + S::ACCOUNT + "/backups/laptop";
    writeLocal("a.txt", "A");
    auto backup = runJob(true);
    EXPECT_EQ(Outcome::Completed, backup->outcome());
    EXPECT_EQ("A", server.state().fileContent(S::ACCOUNT, "/" + S::ACCOUNT + "/backups/laptop/a.txt"));

    // The first component is never made: below a missing top the walk fails.
    job.remotePath = "/team/backups/laptop";
    auto noTop = runJob(true);
    EXPECT_EQ(Outcome::BaseFolderFailed, noTop->outcome());
    EXPECT_FALSE(server.state().exists(S::ACCOUNT, "/team"));
    // The walk stops at the missing /team, so the folder it reports failing to create is
    // /team/backups.
    EXPECT_TRUE(hasActivity("Failed to Create Remote Path /team/backups"));
}

// Remote deletion is on with approval skipped. After the job folder vanishes, a run that read it
// as empty would delete a.txt and sub/b.txt on the server. The run must instead fail on the base
// folder and must not recreate it.
TEST_F(JobRun, AJobFolderThatIsGoneIsNeverTakenForAnEmptyOne)
{
    job.remoteDelete = true;
    set("skipdeleteapproval", "1");
    putRemote("a.txt", "A");
    putRemote("sub/b.txt", "B");
    runJob(false);
    ASSERT_TRUE(localHas("sub/b.txt"));
    Poco::File(local()).remove(true); // an unmounted disk, say

    auto run = runJob(false);
    EXPECT_EQ(Outcome::BaseFolderFailed, run->outcome());
    EXPECT_TRUE(remoteHas("a.txt"));
    EXPECT_TRUE(remoteHas("sub/b.txt"));
    EXPECT_FALSE(localHas(""));
    EXPECT_TRUE(hasActivity("Local folder is missing"));
}

// The job's record is deleted before the run. The download still lands, but the run writes back
// neither the job record nor an entry for the file.
TEST_F(JobRun, AJobDeletedWhileItRanLeavesNoEntriesAndNoLastRun)
{
    putRemote("a.txt", "A");
    ASSERT_TRUE(db->FODeleteJobRecord(job));
    runJob(true);
    EXPECT_TRUE(localHas("a.txt"));
    EXPECT_FALSE(db->getFOJobRecord(job.localLinkPath));
    EXPECT_FALSE(db->getFORecord(local("a.txt")));
}

// A backup that uploads nothing sends no backup record. After two uploads, exactly one form POST
// goes out, with its fields in a fixed order. Its filestats value of 2 equals the upload count,
// and the friendly name "Laptop 7" is sent with its space encoded.
TEST_F(JobRun, ABackupWithUploadsReportsItsRecordByteForByte)
{
    job.syncType = FOOfflineJobData::BACKUP;
    job.sendEmail = true;
    runJob(true);
    EXPECT_EQ(0u, server.requests().countTo("/app/backup/addbackuprecord")); // nothing uploaded

    writeLocal("a.txt", "A");
    writeLocal("b.txt", "B");
    auto run = runJob(true);
    ASSERT_EQ(2, run->uploads());
    ASSERT_EQ(1u, server.requests().countTo("/app/backup/addbackuprecord"));
    const auto request = server.requests().lastTo("/app/backup/addbackuprecord");
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("application/x-www-form-urlencoded", request.header("Content-Type"));
    EXPECT_EQ("remote_client_id=" + encoded(S::CLIENT_ID) + "&device_name=Laptop%207&backup_set_name=job" +
                  "&backup_set_local_folder=" + encoded(local()) + "&backup_set_filestats=2&send_email=1",
              request.body);
    // The fake server stores the decoded fields in the order sent: index 0 is the client id and
    // index 3 is the local folder.
    auto records = server.state().with([](FakeServerData& d) { return d.backupRecords; });
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ((std::pair<std::string, std::string>{"remote_client_id", S::CLIENT_ID}), records[0][0]);
    EXPECT_EQ((std::pair<std::string, std::string>{"backup_set_local_folder", local()}), records[0][3]);
}

// killJob is called from the request observer as soon as the file listing is asked for. No
// transfer happens in either direction, and neither a last-run time nor a notice is written,
// although the run was started by hand.
TEST_F(JobRun, AStopDuringTheListingEndsTheRunWithoutItsBookkeeping)
{
    putRemote("a.txt", "A");
    putRemote("sub/b.txt", "B");
    writeLocal("new.txt", "N");
    auto run = std::make_shared<OfflineJobActivity>(settings, job, db, true);
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        if (r.path() == "/core/getfilelist")
            run->killJob();
    });
    run->run();
    server.setRequestObserver({});
    EXPECT_EQ(Outcome::Stopped, run->outcome());
    EXPECT_TRUE(run->isFinished());
    EXPECT_FALSE(localHas("a.txt"));
    EXPECT_FALSE(remoteHas("new.txt"));
    EXPECT_EQ("", lastRun());
    EXPECT_TRUE(notices().empty());
}

// The only outside shared_ptr is dropped right after start, so the running body must hold its own
// reference. The loop polls in 5 ms waits, at most 2000 times (about ten seconds), until the weak
// pointer expires.
TEST_F(JobRun, StartedOnThePoolItKeepsItselfAliveUntilItEnds)
{
    putRemote("a.txt", "A");
    std::weak_ptr<OfflineJobActivity> watch;
    {
        auto run = std::make_shared<OfflineJobActivity>(settings, job, db, false);
        watch = run;
        run->start();
        EXPECT_TRUE(run->isRunning() || run->isFinished());
    }
    // Nobody holds it but its own body; it still ends properly.
    for (int i = 0; i < 2000 && !watch.expired(); ++i)
        events->waitFor(Ombrix::Sync::CLOSE_PROGRESS_DIALOG, 100, std::chrono::milliseconds(5));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ("A", localContent("a.txt"));
}

// A plain file named blocker sits where a parent folder of the job folder is needed, so the folder
// cannot be created. The run fails, leaves the stored last-run empty, and its notice names the
// full job path.
TEST_F(JobRun, ALocalFolderThatCannotBeMadeEndsTheRunWithAnError)
{
    TestSupport::writeFile(dir / "blocker", "a file where a folder should be");
    job.localLinkPath = dir / "blocker/job";
    ASSERT_TRUE(db->FOAddJobRecord(job));
    putRemote("a.txt", "A");
    auto run = runJob(true);
    EXPECT_EQ(Outcome::BaseFolderFailed, run->outcome());
    EXPECT_EQ("", db->getFOJobRecord(job.localLinkPath)->lastRun);
    EXPECT_TRUE(hasActivity("FO Failed creating local base directory"));
    EXPECT_EQ(std::vector<std::string>{"FO Failed creating local base directory " + job.localLinkPath}, notices());
}

// The real scheduler, with a 5 ms idle wait, runs an added job end to end. The test waits up to 20
// seconds for the notice, then up to 400 loop turns for the manager to go idle.
TEST_F(JobRun, TheSchedulerRunsARealJobToItsEnd)
{
    putRemote("a.txt", "A");
    Ombrix::Sync::FOOfflineFilesManager::Options options;
    options.idleWait = std::chrono::milliseconds(5);
    Ombrix::Sync::FOOfflineFilesManager manager(settings, db, options);
    ASSERT_TRUE(manager.startup());
    manager.post(new Ombrix::Sync::OfflineJobNotification(Ombrix::Sync::OfflineJobNotification::ADD_JOB, job));
    ASSERT_TRUE(events->waitFor(Ombrix::Sync::SHOW_NOTIFICATION, 1, std::chrono::seconds(20)));
    for (int i = 0; i < 400 && manager.isActive(); ++i)
        manager.waitForTurns(manager.loopTurns() + 1, std::chrono::seconds(1));
    EXPECT_FALSE(manager.isActive());
    EXPECT_EQ("A", localContent("a.txt"));
    EXPECT_EQ(std::vector<std::string>{"Completed  " + local() + " 1 files downloaded"}, notices());
    EXPECT_NE("", lastRun());
    EXPECT_TRUE(manager.shutdown());
}

// The remote path is given one, then two trailing slashes. Both runs must complete against the
// same server folder: the second finds everything already synced, and the run logs nothing
// containing "unsafe".
TEST_F(JobRun, AServerFolderWrittenWithATrailingSlashIsTheSameFolder)
{
    putRemote("a.txt", "A");
    putRemote("sub/b.txt", "B");
    writeLocal("mine.txt", "M");
    for (const std::string& suffix : {"/", "//"}) {
        SCOPED_TRACE(suffix);
        job.remotePath = remote() + suffix;
        auto run = runJob(false);
        EXPECT_EQ(Outcome::Completed, run->outcome());
        EXPECT_EQ("A", localContent("a.txt"));
        EXPECT_EQ("B", localContent("sub/b.txt"));
        EXPECT_EQ("M", remoteContent("mine.txt"));
    }
    EXPECT_TRUE(db->getFORecord(local("sub/b.txt")));
    EXPECT_FALSE(hasActivity("unsafe"));
}

// Notices are rate-limited per spell of trouble. Three unreachable runs give one notice and one
// activity entry. For the disabled backup, the first quiet run notifies and the second does not.
// The by-hand run notifies again, a completed run ends the spell, and the next refusal starts a
// new one: three backup notices in all.
TEST_F(JobRun, AJobThatCannotRunTellsTheUserOncePerChangeOfItsTrouble)
{
    // The working server URL is taken from the first settings record so it can be restored after
    // the unreachable spell.
    const std::string url = (*settings[0])[Ombrix::URL_KEY];
    const std::string unreachable = "Failed  " + local() + " : the server could not be reached";
    const std::string disabled = "Backup has been disabled by Admin";
    set(Ombrix::URL_KEY, "http://127.0.0.1:" + std::to_string(S::closedPort()));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Outcome::Unreachable, runJob(false)->outcome());
    EXPECT_EQ(std::vector<std::string>{unreachable}, notices());

    set(Ombrix::URL_KEY, url);
    job.syncType = FOOfflineJobData::BACKUP;
    server.state().setStatusField("allowbackup", "0");
    runJob(false);
    runJob(false);
    runJob(true); // asked for: the user hears why, again
    server.state().setStatusField("allowbackup", "1");
    EXPECT_EQ(Outcome::Completed, runJob(false)->outcome());
    server.state().setStatusField("allowbackup", "0");
    runJob(false); // a new spell of the same trouble
    EXPECT_EQ((std::vector<std::string>{unreachable, disabled, disabled, disabled}), notices());
    EXPECT_EQ(1, activityCount(unreachable));
    EXPECT_EQ(3, activityCount(disabled));
    EXPECT_NE("", lastRun()); // by the one run that did its work
}
