// The new folder job's decisions over the recording runner with a real job database in a temp
// folder: the folders it takes, the ones it refuses, and what adding the job does.

#include "ShellFixture.h"

#include "FOOfflineDB.h"
#include "FolderJobOverlap.h"
#include "NewFolderJobController.h"
#include "TempDir.h"

#include <filesystem>

using Ombrix::RecordingPrompts;
using Ombrix::Sync::FOOfflineJobData;
using Ombrix::Sync::FolderJobOverlap;
using Ombrix::Sync::NewFolderJobController;

namespace {

// Adds a temp folder and a real job database kept in it to ShellFixture. The runner gets the
// database and a sync folder, so the controller meets stored jobs and has a folder to propose
// under.
class NewFolderJobControllerTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // Sync/My Files makes a proposal of that name land inside the synced tree; Music is a
        // local choice outside it.
        std::filesystem::create_directories(dir / "home/Sync/My Files");
        std::filesystem::create_directories(dir / "home/Music");
        runner.syncFolder = dir / "home/Sync";
        runner.networkFolderName = "Team Folders";
        db = std::make_shared<Ombrix::Sync::FOOfflineDB>();
        // A fresh database for each test, so each test starts with no jobs.
        db->openDB(dir / "offline.db", "");
        runner.offlineDB = db;
    }
    void TearDown() override
    {
        db->closeDB();
        ShellFixture::TearDown();
    }
    // Stores a manual job straight into the database, bypassing the controller. Its default remote
    // differs from those the tests choose, so a clash comes from the local path.
    void addJob(const std::string& local, const std::string& remote = "/alice/Old")
    {
        FOOfflineJobData job;
        job.localLinkPath = local;
        job.remotePath = remote;
        job.schedule = "manual";
        ASSERT_TRUE(db->FOAddJobRecord(job));
    }
    // Texts of the recorded prompts in order, checking that each is an Error box with the error
    // icon and no parent; an empty result means nothing was shown.
    std::vector<std::string> errorTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& p : prompts->prompts()) {
            EXPECT_EQ(p.title, "Error");
            EXPECT_EQ(p.icon, Ombrix::DesktopPrompts::Icon::Error);
            EXPECT_EQ(p.parent, nullptr);
            texts.push_back(p.text);
        }
        return texts;
    }
    std::size_t jobCount()
    {
        Ombrix::Sync::FOOfflineDB::JobList jobs;
        db->getAllFOJobRecord(jobs);
        return jobs.size();
    }

    TestSupport::TempDir dir;
    std::shared_ptr<Ombrix::Sync::FOOfflineDB> db;
    // Built with the fixture, before SetUp sets the runner's sync folder and database.
    NewFolderJobController controller{&runner, *prompts};
};

} // namespace

TEST_F(NewFolderJobControllerTest, TheChoiceTablesMapToTheStoredValues)
{
    std::vector<std::string> entries;
    std::vector<std::string> values;
    for (const auto& s : NewFolderJobController::schedules()) {
        entries.emplace_back(s.entry);
        values.emplace_back(s.value);
    }
    // Entries and values pair by index: index 3 shows "Every 2 hours" and stores "2h", as the add
    // test uses.
    EXPECT_EQ(entries, (std::vector<std::string>{"Manual", "Every 30 mins", "Every 1 hour", "Every 2 hours",
                                                 "Every 4 hours", "Every 8 hours", "Every 24 hours"}));
    EXPECT_EQ(values, (std::vector<std::string>{"manual", "30m", "1h", "2h", "4h", "8h", "24h"}));
    EXPECT_EQ(NewFolderJobController::modes(),
              (std::vector<std::string>{"Sync", "Backup: Local to Remote", "Local Copy: Remote to Local"}));
    // Both indices are out of range, -1 for the schedules and 7 for the three modes; the mode
    // falls back to 0.
    EXPECT_EQ(controller.job(-1, 7).schedule, "manual") << "an index outside the table is the first entry";
    EXPECT_EQ(controller.job(-1, 7).syncType, 0);
}

// The proposal is the sync folder plus the last name of the server path, so
// "/alice/Documents/Work" gives home/Sync/Work, and it replaces the Music choice.
TEST_F(NewFolderJobControllerTest, AServerFolderProposesItsNameUnderTheSyncFolderReplacingTheLocalChoice)
{
    EXPECT_TRUE(controller.localChosen(dir / "home/Music"));
    EXPECT_FALSE(controller.canAdd()) << "both folders are required";
    EXPECT_TRUE(controller.remoteChosen("/alice/Documents/Work"));
    EXPECT_EQ(controller.remotePath(), "/alice/Documents/Work");
    EXPECT_EQ(controller.localPath(), dir / "home/Sync/Work");
    EXPECT_TRUE(controller.canAdd());
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(NewFolderJobControllerTest, AProposalThatMeetsAJobOrTheSyncedTreesIsRefusedAndTheLocalChoiceStays)
{
    addJob(dir / "home/Sync/Work");
    ASSERT_TRUE(controller.localChosen(dir / "home/Music"));
    // home/Sync/Work is the stored job's folder. SAME_JOB is shown, yet the call returns true and
    // keeps the server folder.
    EXPECT_TRUE(controller.remoteChosen("/alice/Documents/Work"));
    EXPECT_EQ(controller.remotePath(), "/alice/Documents/Work") << "the server folder is taken";
    EXPECT_EQ(controller.localPath(), dir / "home/Music");
    // home/Sync/My Files is inside the synced tree, so NEAR_SYNC_FOLDER is shown; Music stays the
    // local folder after both refusals.
    EXPECT_TRUE(controller.remoteChosen("/SHARED/bob/My Files"));
    EXPECT_EQ(controller.localPath(), dir / "home/Music");
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{FolderJobOverlap::SAME_JOB, FolderJobOverlap::NEAR_SYNC_FOLDER}));
}

TEST_F(NewFolderJobControllerTest, AServerFolderWithoutAUsableNameProposesNothing)
{
    // The root has no last name, so NO_PROPOSAL is shown and the local path stays empty, though
    // the server folder is kept.
    EXPECT_TRUE(controller.remoteChosen("/"));
    EXPECT_EQ(controller.remotePath(), "/");
    EXPECT_EQ(controller.localPath(), "");
    EXPECT_FALSE(controller.canAdd());
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{NewFolderJobController::NO_PROPOSAL}));
    EXPECT_FALSE(controller.remoteChosen("")) << "no choice changes nothing";
    EXPECT_EQ(controller.remotePath(), "/");
}

TEST_F(NewFolderJobControllerTest, ALocalFolderMeetingAJobIsRefusedWithNothingChanged)
{
    addJob(dir / "home/Music");
    ASSERT_TRUE(controller.localChosen(dir / "home/Other"));
    // The cases are the same folder, a child, a parent and the sync folder itself. Prompts are
    // cleared for each case, so each shows exactly its one message.
    struct Case {
        const char* folder;
        const std::string& message;
    } cases[] = {
        {"home/Music", FolderJobOverlap::SAME_JOB},
        {"home/Music/Live", FolderJobOverlap::NEAR_JOB},
        {"home", FolderJobOverlap::NEAR_JOB},
        {"home/Sync", FolderJobOverlap::NEAR_SYNC_FOLDER},
    };
    for (const Case& c : cases) {
        prompts->clear();
        EXPECT_FALSE(controller.localChosen(dir / c.folder)) << c.folder;
        EXPECT_EQ(errorTexts(), std::vector<std::string>{c.message}) << c.folder;
        EXPECT_EQ(controller.localPath(), dir / "home/Other") << c.folder;
    }
    prompts->clear();
    // home/Music2 begins with the characters of home/Music, so overlap is judged by whole path
    // components.
    EXPECT_TRUE(controller.localChosen(dir / "home/Music2")) << "a sibling with a longer name is free";
    EXPECT_FALSE(controller.localChosen("")) << "a cancelled chooser changes nothing";
    EXPECT_EQ(controller.localPath(), dir / "home/Music2");
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(NewFolderJobControllerTest, AddingStoresTheJobThenRefreshesRealTimeFoldersAndRestartsTheWorkers)
{
    runner.running = true;
    ASSERT_TRUE(controller.remoteChosen("/alice/Documents/Work"));
    ASSERT_TRUE(controller.add(3, 2)); // "Every 2 hours", "Local Copy: Remote to Local"

    const auto stored = db->getFOJobRecord(dir / "home/Sync/Work");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->remotePath, "/alice/Documents/Work");
    EXPECT_EQ(stored->schedule, "2h");
    EXPECT_EQ(stored->syncType, FOOfflineJobData::COPY_DOWN);
    // These fields do not come from the choices: recursive, never run, no remote delete, no email.
    EXPECT_TRUE(stored->recurse);
    EXPECT_EQ(stored->lastRun, "");
    EXPECT_FALSE(stored->remoteDelete);
    EXPECT_FALSE(stored->sendEmail);
    // The real-time refresh comes first, then shutdown, then setSettings with the settings the
    // runner already had.
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"syncRealtimeJobs", "shutdown", "setSettings"}));
    ASSERT_EQ(runner.handedSettings.size(), 1u);
    EXPECT_EQ(*runner.handedSettings.front(), *runner.getSettings().front()) << "the unchanged settings";
    EXPECT_TRUE(runner.running);
}

TEST_F(NewFolderJobControllerTest, AddingChecksTheFolderAgainstJobsStoredSinceItWasChosen)
{
    ASSERT_TRUE(controller.remoteChosen("/alice/Live"));
    // Accepted because no job exists yet; the job stored next makes this folder a child of a job
    // only at add time.
    ASSERT_TRUE(controller.localChosen(dir / "home/Music/Live"));
    addJob(dir / "home/Music");
    EXPECT_FALSE(controller.add(0, 0));
    EXPECT_EQ(errorTexts(), std::vector<std::string>{FolderJobOverlap::NEAR_JOB});
    EXPECT_EQ(jobCount(), 1u);
    EXPECT_TRUE(runner.calls.empty()) << "nothing stored, nothing restarted";
}

TEST_F(NewFolderJobControllerTest, ARefusedInsertIsReportedAndRestartsNothing)
{
    // The proposal fills the local path, so only the insert can fail.
    ASSERT_TRUE(controller.remoteChosen("/alice/Work"));
    db->closeDB(); // every operation of a closed database fails
    EXPECT_FALSE(controller.add(0, 0));
    EXPECT_EQ(errorTexts(), std::vector<std::string>{NewFolderJobController::NOT_ADDED});
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(NewFolderJobControllerTest, BothFoldersAreRequiredToAdd)
{
    ASSERT_TRUE(controller.localChosen(dir / "home/Music"));
    EXPECT_FALSE(controller.add(0, 0));
    EXPECT_EQ(errorTexts(), std::vector<std::string>{NewFolderJobController::BOTH_REQUIRED});
    EXPECT_EQ(jobCount(), 0u);
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(NewFolderJobControllerTest, WithoutARunnerNothingIsAdded)
{
    // With no runner, choices are still taken, but adding shows NOT_ADDED.
    NewFolderJobController alone(nullptr, *prompts);
    EXPECT_TRUE(alone.localChosen(dir / "home/Music"));
    EXPECT_TRUE(alone.remoteChosen("/alice/Music"));
    EXPECT_EQ(alone.localPath(), dir / "home/Music") << "no sync folder to propose under";
    // Only the add's prompt is compared.
    prompts->clear();
    EXPECT_FALSE(alone.add(0, 0));
    EXPECT_EQ(errorTexts(), std::vector<std::string>{NewFolderJobController::NOT_ADDED});
}
