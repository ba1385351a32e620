/*
 * Drives a started worker against the fake server to check its remote-management path. Commands
 * queued on the server for the test client are fetched by processRMC, turned into alerts and
 * acknowledged. The worker then remembers each one so that a repeat is not acted on again, even
 * after a restart. AlertDispatcher is tested on its own to show which alerts end as a wipe, a
 * login block or a desktop notice. checkForUnsynced is checked for the single alert it raises
 * about unexpected entries at the top of the sync folder. Faults added on the fake server's paths
 * drop an acknowledgement or fail a fetch.
 */
#include "FailingLister.h"
#include "WorkerFixture.h"

#include <AlertDispatcher.h>
#include <RecordingAlertConsumer.h>

using namespace EngineTest;

namespace {
class WorkerRemoteTest : public WorkerFixture {};
} // namespace

TEST_F(WorkerRemoteTest, CommandsBecomeAlertsInOrderAndAllAreAcknowledged)
{
    // With the level field gone, isRMCAware reports false (see the awareness test below), yet the
    // commands here are still turned into alerts.
    server.state().removeStatusField(Ombrix::RMC_LEVEL_KEY);
    ASSERT_TRUE(startDriven());
    const std::string id = ConnectorTestSettings::CLIENT_ID;
    // Three commands are queued in this order. The hide-open-with command yields no alert, so two
    // alerts are expected, but all three rids must be acknowledged in the order queued.
    const std::string r1 = server.state().queueRmcCommand(id, Ombrix::RMC_DISPLAY_MESSAGE_KEY, "Back up your files");
    const std::string r2 = server.state().queueRmcCommand(id, Ombrix::RMC_MOBILE_HIDEOPENWITH_KEY);
    const std::string r3 = server.state().queueRmcCommand(id, Ombrix::RMC_LOGIN_BLOCKED_KEY);
    worker->processRMC();
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    // A display-message command becomes an alert whose text is its message after "Admin Message:
    // ". The login-blocked command's alert text is the code 10002, which the dispatch table below
    // treats as a block.
    EXPECT_EQ(alerts[0].message, "Admin Message: Back up your files");
    EXPECT_EQ(alerts[1].message, "10002");
    for (const auto& a : alerts) {
        EXPECT_EQ(a.kind, Kind::Command);
        EXPECT_FALSE(a.flag);
        EXPECT_EQ(a.extra, "");
        EXPECT_EQ(a.title, "Ombrix Sync");
    }
    EXPECT_EQ(server.state().acknowledgedRids(), (std::vector<std::string>{r1, r2, r3}));

    // A second poll gets an empty queue, because the fake server erased every acknowledged rid.
    worker->processRMC();
    EXPECT_TRUE(takeAlerts().empty()) << "acknowledged commands do not come again";
}

TEST_F(WorkerRemoteTest, ACommandIsActedOnEvenWhenItsAcknowledgementIsLost)
{
    ASSERT_TRUE(startDriven());
    // Clears the alerts the login raised, so only this poll's alerts are counted.
    takeAlerts();
    server.state().queueRmcCommand(ConnectorTestSettings::CLIENT_ID, Ombrix::RMC_WIPE_AND_ABORT_LOGIN_KEY);
    // The acknowledgement request is dropped, so the command stays queued on the server and is
    // served again by the next poll.
    server.faults().add("/core/ackrmccommands", FakeFault::drop());
    worker->processRMC();
    const auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "10001");
    EXPECT_EQ(alerts[0].kind, Kind::Command);
    // The worker must recognise the rid it already handed out and raise nothing for it.
    worker->processRMC();
    EXPECT_TRUE(takeAlerts().empty()) << "the repeat of a command already handed out is not acted on twice";
}

TEST_F(WorkerRemoteTest, AFailedFetchIsLoggedAndRaisesNothing)
{
    ASSERT_TRUE(startDriven());
    takeAlerts();
    server.state().queueRmcCommand(ConnectorTestSettings::CLIENT_ID, Ombrix::RMC_LOGIN_BLOCKED_KEY);
    // The fetch answers 500, so processRMC must log once and raise no alert for the queued
    // command.
    server.faults().add("/core/getrmccommands", FakeFault::reply(500, "broken"));
    ScopedLogCapture logs({"Sync"});
    worker->processRMC();
    EXPECT_TRUE(takeAlerts().empty());
    EXPECT_EQ(logs->count("processRMC : Error getting Rmc Commands! "), 1u);
}

TEST_F(WorkerRemoteTest, RemoteManagementAwarenessFollowsTheStatusField)
{
    ASSERT_TRUE(startDriven());
    EXPECT_TRUE(worker->isRMCAware());
    // isRMCAware follows whether the field is present, not its value. An empty string still
    // counts, and only removing the field turns it off.
    server.state().setStatusField(Ombrix::RMC_LEVEL_KEY, "");
    EXPECT_TRUE(worker->isRMCAware()) << "an empty value still names remote management";
    server.state().removeStatusField(Ombrix::RMC_LEVEL_KEY);
    EXPECT_FALSE(worker->isRMCAware());
}

TEST_F(WorkerRemoteTest, OnlyACommandAlertCanBlockOrWipe)
{
    using Item = Ombrix::System::NotificationQueue::Item;
    // Each row holds an alert item and how many login blocks, wipes and notices the dispatcher
    // must send to the consumer for it.
    struct Case {
        Item item;
        int blocks;
        int wipes;
        int notices;
    };
    // Only a Command item whose whole text is 10001 wipes, and only one whose whole text is 10002
    // blocks. The same codes with a prefix, or on a Notice item with either flag, reach the
    // consumer as one notice.
    const std::vector<Case> cases = {
        {Item{"t", "10001", "", false, Kind::Command}, 0, 1, 0},
        {Item{"t", "10002", "", false, Kind::Command}, 1, 0, 0},
        {Item{"t", "Admin Message: 10001", "", false, Kind::Command}, 0, 0, 1},
        {Item{"t", "10001", "", true, Kind::Notice}, 0, 0, 1},
        {Item{"t", "10002", "", false, Kind::Notice}, 0, 0, 1},
        {Item{"t", "Login Failed, relogin", "", true, Kind::Notice}, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.message);
        // A fresh consumer per case, so counts from one row cannot carry into the next.
        Ombrix::Sync::RecordingAlertConsumer consumer;
        Ombrix::Sync::AlertDispatcher::dispatch(c.item, consumer);
        EXPECT_EQ(consumer.loginBlocks(), c.blocks);
        EXPECT_EQ(consumer.wipes(), c.wipes);
        ASSERT_EQ(static_cast<int>(consumer.notices().size()), c.notices);
        if (c.notices) {
            // Notices carry the title "Sync App", not the item's own title "t", and keep the
            // item's message unchanged.
            EXPECT_EQ(consumer.notices()[0].title, "Sync App");
            EXPECT_EQ(consumer.notices()[0].message, c.item.message);
        }
    }

    // An error whose text happens to be a command code reaches the desktop as a notice.
    build();
    // reportError queues an error alert. Although its text is 10001, it is not a Command item, so
    // dispatch gives a notice and no wipe.
    worker->reportError("10001", "/alice/x", "laptop", Ombrix::Sync::FSActivity::ERROR);
    Ombrix::Sync::RecordingAlertConsumer consumer;
    Item item;
    ASSERT_TRUE(worker->getAlertQueue().getNextItem(item));
    Ombrix::Sync::AlertDispatcher::dispatch(item, consumer);
    EXPECT_EQ(consumer.wipes(), 0);
    EXPECT_EQ(consumer.notices().size(), 1u);
}

TEST_F(WorkerRemoteTest, UnsyncedItemsAtTheTopRaiseOneAlertForTheFirst)
{
    // Each case names the folders and files put at the top of the sync folder, and the name
    // expected in the log.
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        const char* reported; // nullptr: no alert
    };
    // "allowed" holds only names the check accepts. "other_case" uses "my files", which differs
    // from "My Files" only in case and still counts as unexpected.
    const std::vector<Case> cases = {
        {"allowed", {"Shared with Me", "Network Folders", ".Trash-1000"}, {"Icon\r", "desktop.ini", ".DS_Store",
                                                                             "Thumbs.db", "thumbs.db", "sync.ico"},
         nullptr},
        {"one_stray_file", {"Shared with Me", "Network Folders", ".Trash-1000"}, {"Icon?", "notes.txt"},
         "notes.txt"},
        {"other_case", {"my files"}, {}, "my files"},
    };
    ASSERT_TRUE(startDriven());
    takeAlerts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the sync folder of everything but My Files, so each case starts from the same
        // top level whatever the previous case left.
        std::vector<std::string> old;
        Ombrix::Sync::DirectoryLister::system()->list(syncPath, old);
        for (const auto& name : old) {
            if (name != "My Files")
                Poco::File(path(name)).remove(true);
        }
        for (const auto& f : c.folders)
            ::mkdir(path(f).c_str(), 0755);
        for (const auto& f : c.files)
            TestSupport::writeFile(path(f), "x");
        ScopedLogCapture logs({"Sync"});
        // One run must raise at most one alert and log the reported entry once, plus one summary
        // line.
        worker->checkForUnsynced();
        const auto alerts = takeAlerts();
        if (!c.reported) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        // The alert text and its extra field both name the sync folder itself, not the stray
        // entry. The entry appears only in the log.
        EXPECT_EQ(alerts[0].message, "Unknown Folders Found at " + syncPath +
                                         ", remove them or move them inside My Files or other subfolders");
        EXPECT_EQ(alerts[0].extra, syncPath);
        EXPECT_EQ(logs->count(std::string("Found unexpected file/folder in sync folder: ") + c.reported), 1u);
        EXPECT_EQ(logs->count("Unknown Folders found at " + syncPath + ". These will not be synced! "), 1u);
    }
}

// notes.txt at the top would raise an alert, but the lister fails on the sync folder itself, so
// the check sees nothing and raises nothing.
TEST_F(WorkerRemoteTest, AnUnreadableSyncFolderRaisesNoUnsyncedAlert)
{
    TestSupport::writeFile(path("notes.txt"), "x");
    build();
    auto failing = std::make_shared<FailingLister>();
    failing->failAtOnce.insert(syncPath);
    worker->setLister(failing);
    worker->checkForUnsynced();
    EXPECT_TRUE(takeAlerts().empty());
}

// The command is queued and its acknowledgement dropped before login, so it is acted on during
// startDriven's first poll.
TEST_F(WorkerRemoteTest, ACommandActedOnIsNotRepeatedByTheNextWorkerAfterALostAcknowledgement)
{
    server.state().queueRmcCommand(ConnectorTestSettings::CLIENT_ID, Ombrix::RMC_WIPE_AND_ABORT_LOGIN_KEY);
    server.faults().add("/core/ackrmccommands", FakeFault::drop());
    ASSERT_TRUE(startDriven()); // the login polls the commands once
    auto alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "10001");
    // Shutting down ends this worker. The database it shares with the next worker must remember
    // the rid.
    worker->shutdown();

    // A restart: a new worker, a new connector, the same database.
    ASSERT_TRUE(startDriven());
    // After the restart the worker raises nothing for the command. It still acknowledges it, as
    // the empty server queue on the next line shows.
    EXPECT_TRUE(takeAlerts().empty()) << "the wipe is not asked for twice";
    EXPECT_TRUE(server.state().rmcQueue(ConnectorTestSettings::CLIENT_ID).empty()) << "now acknowledged";
}
