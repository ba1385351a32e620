// Remote management commands: fetch, hand over, acknowledge.

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "FSSyncDB.h"
#include "FakeXmlReply.h"
#include "OmbrixRmcDbMemory.h"
#include "TempDir.h"
#include "OmbrixConstants.h"
#include "ombrixcbfs_Network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

namespace {
// Endpoint paths used to find recorded requests and to attach faults. The tests tell the fetch and
// the acknowledgement apart only by these paths.
const std::string FETCH = "/core/getrmccommands";
const std::string ACK = "/core/ackrmccommands";

// Returns each record's rid in list order, so a test can compare order as a plain vector.
std::vector<std::string> rids(const RecordList& commands)
{
    std::vector<std::string> result;
    for (const auto& c : commands)
        result.push_back(recordValue(c, Ombrix::RMC_COMMAND_RID_KEY));
    return result;
}
} // namespace

// Each test starts logged in: the constructor registers the account on the fake server, then
// authenticates. `server` is declared before `connector`, and members are built in declaration
// order, so `server.baseUrl()` is valid when `connector` is built.
class RemoteCommands : public ::testing::Test {
protected:
    RemoteCommands() : connector(S::make(server.baseUrl()), true, S::AGENT)
    {
        server.state().addAccount(S::ACCOUNT, S::PASSWORD);
        EXPECT_TRUE(connector.Authenticate(false));
    }

    FakeCloudServer server;
    OmbrixConnector connector;
};

TEST_F(RemoteCommands, NoCommandsStillSendsAnEmptyAcknowledgement)
{
    // The list starts with one record, so the emptiness check below proves the call replaces the
    // contents rather than appending to them.
    RecordList commands{makeRecordMap()};
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));
    EXPECT_TRUE(commands.empty());

    const FakeRecordedRequest fetch = server.requests().lastTo(FETCH);
    EXPECT_EQ(fetch.method, "POST");
    EXPECT_EQ(fetch.body, "remote_client_id=client-1");
    EXPECT_TRUE(fetch.hasHeader("Cookie"));
    // With nothing fetched, an acknowledgement is still sent: `command_rids` is present but empty,
    // followed by the client id.
    EXPECT_EQ(server.requests().lastTo(ACK).body, "command_rids=&remote_client_id=client-1");
}

TEST_F(RemoteCommands, SeveralCommandsAreHandedOverAndAcknowledgedInOrder)
{
    const std::string r1 = server.state().queueRmcCommand(S::CLIENT_ID, "10000", "Please call IT & stay calm");
    const std::string r2 = server.state().queueRmcCommand(S::CLIENT_ID, "10002");
    const std::string r3 = server.state().queueRmcCommand(S::CLIENT_ID, "10001");
    // This command belongs to another client. It must be neither handed over nor acknowledged, and
    // it stays queued (see the check at the end).
    server.state().queueRmcCommand("another-client", "10001");

    RecordList commands;
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));
    // Commands come back in queue order, not sorted by command id: "10002" is queued before
    // "10001" and stays before it.
    EXPECT_EQ(rids(commands), (std::vector<std::string>{r1, r2, r3}));
    EXPECT_EQ(recordValue(commands[0], Ombrix::RMC_COMMAND_ID_KEY), "10000");
    // The message with `&` and spaces comes through unaltered. Its encoding matters only in the
    // request body checked below.
    EXPECT_EQ(recordValue(commands[0], Ombrix::MESSAGE_KEY), "Please call IT & stay calm");
    EXPECT_EQ(recordValue(commands[2], Ombrix::RMC_COMMAND_ID_KEY), Ombrix::RMC_WIPE_AND_ABORT_LOGIN_KEY);

    const FakeRecordedRequest ack = server.requests().lastTo(ACK);
    // Rids are joined with `#`, which form encoding writes as `%23`. For rids a, b, c the body is
    // `command_rids=a%23b%23c&remote_client_id=client-1`. `formValue` reads the decoded value.
    EXPECT_EQ(ack.body, "command_rids=" + r1 + "%23" + r2 + "%23" + r3 + "&remote_client_id=client-1");
    EXPECT_EQ(ack.formValue("command_rids"), r1 + "#" + r2 + "#" + r3);
    EXPECT_TRUE(server.state().rmcQueue(S::CLIENT_ID).empty());
    EXPECT_EQ(server.state().rmcQueue("another-client").size(), 1u);
}

TEST_F(RemoteCommands, ASingleCommandIsAcknowledgedWithoutSeparator)
{
    const std::string rid = server.state().queueRmcCommand(S::CLIENT_ID, "10002");
    RecordList commands;
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));
    EXPECT_EQ(server.requests().lastTo(ACK).formValue("command_rids"), rid);
}

// `ackRmcCommands` joins exactly what it is given. A record without a rid adds an empty field, so
// three records with rids 7, none and 9 give "7##9"; nothing is dropped.
TEST_F(RemoteCommands, RidsAreJoinedAsGivenEvenWhenOneIsMissing)
{
    RecordMap a = makeRecordMap();
    (*a)[Ombrix::RMC_COMMAND_RID_KEY] = "7";
    RecordMap none = makeRecordMap();
    RecordMap c = makeRecordMap();
    (*c)[Ombrix::RMC_COMMAND_RID_KEY] = "9";
    ASSERT_TRUE(connector.ackRmcCommands(RecordList{a, none, c}));
    EXPECT_EQ(server.requests().lastTo(ACK).formValue("command_rids"), "7##9");
}

TEST_F(RemoteCommands, TheHandlerActsBeforeTheAcknowledgementIsSent)
{
    server.state().queueRmcCommand(S::CLIENT_ID, "10001");
    // The value starts at 99 rather than 0, so the check below fails if the handler never runs.
    std::size_t acksSeenByHandler = 99;
    int calls = 0;
    RecordList commands;
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands, [&](const RecordList& handed) {
        ++calls;
        // Counting acknowledgements from inside the handler shows that the handler runs before the
        // acknowledgement is sent.
        acksSeenByHandler = server.requests().countTo(ACK);
        EXPECT_EQ(handed.size(), 1u);
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(acksSeenByHandler, 0u);
    EXPECT_EQ(server.requests().countTo(ACK), 1u);
}

TEST_F(RemoteCommands, AFailedFetchSendsNoAcknowledgementAndHandsOverNothing)
{
    server.state().queueRmcCommand(S::CLIENT_ID, "10001");
    // Three failure modes are tried: a dropped connection, a 200 carrying no command XML, and a
    // 502 with an empty body. Each must return false, clear the pre-filled list and skip the
    // handler.
    for (const FakeFault& fault : {FakeFault::drop(), FakeFault::reply(200, "<html>maintenance"), FakeFault::reply(502, "")}) {
        server.faults().add(FETCH, fault);
        RecordList commands{makeRecordMap()};
        int calls = 0;
        EXPECT_FALSE(connector.getAndAckRmcCommands(commands, [&](const RecordList&) { ++calls; }));
        EXPECT_TRUE(commands.empty());
        EXPECT_EQ(calls, 0);
    }
    // Since no acknowledgement ever went out, the command is still queued for a later fetch.
    EXPECT_EQ(server.requests().countTo(ACK), 0u);
    EXPECT_EQ(server.state().rmcQueue(S::CLIENT_ID).size(), 1u);
}

TEST_F(RemoteCommands, ALostAcknowledgementNeitherLosesACommandNorRepeatsIt)
{
    const std::string wipe = server.state().queueRmcCommand(S::CLIENT_ID, "10001");
    server.faults().add(ACK, FakeFault::drop());

    std::vector<std::string> actedOn;
    auto act = [&](const RecordList& handed) {
        for (const auto& r : rids(handed))
            actedOn.push_back(r);
    };
    RecordList commands;
    // The dropped acknowledgement does not make the call fail, because the fetched commands were
    // already handed to the handler.
    EXPECT_TRUE(connector.getAndAckRmcCommands(commands, act)) << "the fetch worked: act on what it brought";
    EXPECT_EQ(actedOn, (std::vector<std::string>{wipe}));
    ASSERT_EQ(server.state().rmcQueue(S::CLIENT_ID).size(), 1u) << "the server never saw the acknowledgement";

    const std::string block = server.state().queueRmcCommand(S::CLIENT_ID, "10002");
    EXPECT_TRUE(connector.getAndAckRmcCommands(commands, act));
    // The next fetch brings the unacknowledged command again together with the new one. Only the
    // new one reaches the handler and the list, yet the acknowledgement below covers both, so the
    // server's queue empties.
    EXPECT_EQ(actedOn, (std::vector<std::string>{wipe, block})) << "the repeated wipe is not acted on again";
    EXPECT_EQ(rids(commands), (std::vector<std::string>{block}));
    EXPECT_EQ(server.requests().lastTo(ACK).formValue("command_rids"), wipe + "#" + block);
    EXPECT_TRUE(server.state().rmcQueue(S::CLIENT_ID).empty());
}

// When the acknowledgement is refused, the combined call still returns true because the commands
// were handed over. The server's refusal text is kept in `getLastError`.
TEST_F(RemoteCommands, ARefusedAcknowledgementLeavesTheServersMessage)
{
    server.state().queueRmcCommand(S::CLIENT_ID, "10000", "hello");
    server.faults().add(ACK, FakeFault::reply(200, FakeXmlReply::command("ackrmccommands", "0", "ack refused")));
    RecordList commands;
    EXPECT_TRUE(connector.getAndAckRmcCommands(commands));
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(connector.getLastError(), "ack refused");

    RecordMap one = makeRecordMap();
    (*one)[Ombrix::RMC_COMMAND_RID_KEY] = "1";
    server.faults().add(ACK, FakeFault::reply(200, FakeXmlReply::command("ackrmccommands", "0", "still refused")));
    EXPECT_FALSE(connector.ackRmcCommands(RecordList{one}));
    // A reply without an `ackrmccommands` entry also counts as a failed acknowledgement.
    server.faults().add(ACK, FakeFault::reply(200, "<commands/>"));
    EXPECT_FALSE(connector.ackRmcCommands(RecordList{one}));
}

// Without a login, none of the three calls sends a request. Unlike a failed fetch, this leaves the
// list as it was.
TEST_F(RemoteCommands, NothingIsSentWithoutALogin)
{
    OmbrixConnector loggedOut(S::make(server.baseUrl()), true, S::AGENT);
    // Clearing here means the count at the end covers only the calls below.
    server.requests().clear();
    RecordList commands{makeRecordMap()};
    EXPECT_FALSE(loggedOut.getRmcCommands(commands));
    EXPECT_EQ(commands.size(), 1u) << "the list is left untouched";
    EXPECT_FALSE(loggedOut.ackRmcCommands(commands));
    EXPECT_FALSE(loggedOut.getAndAckRmcCommands(commands));
    EXPECT_EQ(server.requests().count(), 0u);
}

// An expired session makes the fetch fail instead of reading as an empty queue. No acknowledgement
// goes out, and the command is still there after logging in again.
TEST_F(RemoteCommands, AnErrorStatusIsAFailedFetchNotAnEmptyQueue)
{
    server.state().queueRmcCommand(S::CLIENT_ID, "10002");
    server.state().expireAllSessions();
    RecordList commands;
    EXPECT_FALSE(connector.getRmcCommands(commands));
    EXPECT_FALSE(connector.getAndAckRmcCommands(commands));
    EXPECT_EQ(server.requests().countTo(ACK), 0u);

    ASSERT_TRUE(connector.Authenticate(false));
    EXPECT_TRUE(connector.getAndAckRmcCommands(commands));
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(RemoteCommands, HandedOutCommandsAreRememberedAcrossARestart)
{
    TestSupport::TempDir dbDir;
    // Every call opens the same database file, so the connector before the restart and the one
    // after share what was remembered.
    auto openDb = [&] {
        auto db = std::make_shared<Ombrix::Sync::FSSyncDB>();
        db->openDB(dbDir / "syncclient.db", "");
        return db;
    };
    int actedOn = 0;
    auto act = [&](const RecordList& handed) { actedOn += static_cast<int>(handed.size()); };

    server.state().queueRmcCommand(S::CLIENT_ID, "10001");
    server.faults().add(ACK, FakeFault::drop());
    RecordList commands;
    {
        auto db = openDb();
        OmbrixConnector before(S::make(server.baseUrl()), true, S::AGENT);
        before.setRmcMemory(std::make_shared<Ombrix::OmbrixRmcDbMemory>(db));
        ASSERT_TRUE(before.Authenticate(false));
        EXPECT_TRUE(before.getAndAckRmcCommands(commands, act));
        // Closing the database before the scope ends stands for the program ending with the
        // acknowledgement lost.
        db->closeDB();
    } // the program ends; the server never saw the acknowledgement
    ASSERT_EQ(server.state().rmcQueue(S::CLIENT_ID).size(), 1u);
    EXPECT_EQ(actedOn, 1);

    auto db = openDb();
    OmbrixConnector after(S::make(server.baseUrl()), true, S::AGENT);
    after.setRmcMemory(std::make_shared<Ombrix::OmbrixRmcDbMemory>(db));
    ASSERT_TRUE(after.Authenticate(false));
    EXPECT_TRUE(after.getAndAckRmcCommands(commands, act));
    EXPECT_EQ(actedOn, 1) << "the wipe is not repeated after the restart";
    // The only command fetched was one already remembered, so nothing is handed over.
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(server.state().rmcQueue(S::CLIENT_ID).empty()) << "but it is acknowledged";

    // A command without an id is acted on again only when its text changed.
    auto withoutRid = [](const std::string& message) {
        return FakeXmlReply("rmc_commands")
            .record("rmc_command", {{"remote_command_id", "10000"}, {"message", message}})
            .str();
    };
    // The first reply is served for two fetches, then the changed text. Over three calls, "hello"
    // is acted on (actedOn 2), repeated "hello" is skipped, and "hello again" is acted on (actedOn
    // 3).
    server.faults().add(FETCH, FakeFault::reply(200, withoutRid("hello")), 2);
    server.faults().add(FETCH, FakeFault::reply(200, withoutRid("hello again")));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(after.getAndAckRmcCommands(commands, act));
    EXPECT_EQ(actedOn, 3);

    // The memory is bounded.
    Ombrix::OmbrixRmcDbMemory memory(db, 4);
    for (int i = 0; i < 6; ++i)
        memory.remember("rid:" + std::to_string(i));
    EXPECT_FALSE(memory.seen("rid:1"));
    EXPECT_TRUE(memory.seen("rid:2"));
    EXPECT_TRUE(memory.seen("rid:5"));
}
