// Remote file operations: the fields each sends, what the server's tree looks like after, the
// server's refusals, and failures that must never read as the server's "no".

#include "ConnectorFilesFixture.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"

#include <functional>
#include <string>
#include <vector>

namespace S = ConnectorTestSettings;
using Answer = Ombrix::OmbrixConnector::RemoteAnswer;

class FileOps : public ConnectorFiles {
protected:
    FileOps()
    {
        // The name holds +, =, a space and #, and the form encoding must escape each of them (%2B,
        // %3D, %20, %23), as the expected bodies below show.
        putFile(home("docs/a+b=c #1.txt"), "abc");
        putFile(home("docs/x.txt"), "x");
        // An empty folder that the copy and move cases land in.
        makeFolder(home("backup"));
    }
};

TEST_F(FileOps, EachOperationSendsItsFieldsEncodedAndChangesTheTree)
{
    // One operation, described by the request path its POST is looked up by, the exact form body
    // it must send, and a check of the server's tree afterwards.
    struct Case {
        std::string name;
        std::function<bool(Ombrix::OmbrixConnector&)> call;
        std::string path;
        std::string body;
        std::function<void()> check;
    };
    // The cases run in order on one tree and build on one another. "move" turns docs/x.txt into
    // backup/y.txt, then "move over" puts it over the copy that "copy" made, so that copy's
    // content changes from "abc" to "x". Reordering the cases breaks the later checks.
    const std::vector<Case> cases{
        {"exists", [](auto& c) { return c.remoteFileExists(home("docs/a+b=c #1.txt")); }, "/app/explorer/fileexists",
         "file=%2Falice%2Fdocs%2Fa%2Bb%3Dc%20%231.txt", [] {}},
        {"create", [](auto& c) { return c.createRemoteFolder("new & folder", home("docs")); },
         "/app/explorer/createfolder", "path=%2Falice%2Fdocs&name=new%20%26%20folder",
         [&] { EXPECT_TRUE(server.state().node(S::ACCOUNT, home("docs/new & folder"))->isFolder); }},
        {"copy", [](auto& c) { return c.copyRemoteFile(home("docs"), "a+b=c #1.txt", home("backup")); },
         "/app/explorer/copyfile", "path=%2Falice%2Fdocs&name=a%2Bb%3Dc%20%231.txt&copyto=%2Falice%2Fbackup",
         [&] {
             EXPECT_EQ(serverContent(home("backup/a+b=c #1.txt")), "abc");
             EXPECT_TRUE(serverHas(home("docs/a+b=c #1.txt")));
         }},
        {"move", [](auto& c) { return c.renameOrMoveRemoteFile(home("docs/x.txt"), home("backup/y.txt"), false); },
         "/app/explorer/renameormove", "fromname=%2Falice%2Fdocs%2Fx.txt&toname=%2Falice%2Fbackup%2Fy.txt",
         [&] {
             EXPECT_EQ(serverContent(home("backup/y.txt")), "x");
             EXPECT_FALSE(serverHas(home("docs/x.txt")));
         }},
        {"move over", [](auto& c) { return c.renameOrMoveRemoteFile(home("backup/y.txt"), home("backup/a+b=c #1.txt"), true); },
         "/app/explorer/renameormove",
         "fromname=%2Falice%2Fbackup%2Fy.txt&toname=%2Falice%2Fbackup%2Fa%2Bb%3Dc%20%231.txt&overwrite=1",
         [&] { EXPECT_EQ(serverContent(home("backup/a+b=c #1.txt")), "x"); }},
        {"delete", [](auto& c) { return c.deleteRemoteFile(home("docs"), "a+b=c #1.txt"); },
         "/app/explorer/deletefile", "path=%2Falice%2Fdocs&name=a%2Bb%3Dc%20%231.txt",
         [&] { EXPECT_FALSE(serverHas(home("docs/a+b=c #1.txt"))); }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call(*connector)) << c.name << ": " << connector->getLastError();
        // A true result is not enough: the answer must be the server's Yes.
        EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::Yes) << c.name;
        EXPECT_EQ(connector->getLastError(), "") << c.name;
        // lastTo takes the latest request recorded for the path, so earlier cases to the same
        // path, such as the two moves, do not get in the way.
        const FakeRecordedRequest r = server.requests().lastTo(c.path);
        EXPECT_EQ(r.method, "POST") << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded") << c.name;
        c.check();
    }
}

TEST_F(FileOps, RefusalsLeaveTheServersMessageOnce)
{
    // The lock is set before any case runs, so the delete case is refused with the server's lock
    // message.
    server.state().lockFile(S::ACCOUNT, home("docs/x.txt"), "bob");
    struct Case {
        std::string name;
        std::function<bool(Ombrix::OmbrixConnector&)> call;
        std::string message;
    };
    // Each case is one the server says no to. A missing file's existence comes back as a No with
    // the message "0".
    const std::vector<Case> cases{
        {"exists", [](auto& c) { return c.remoteFileExists(home("docs/none.txt")); }, "0"},
        {"create", [](auto& c) { return c.createRemoteFolder("docs", home()); },
         "A file or folder with the same name already exists"},
        {"copy", [](auto& c) { return c.copyRemoteFile(home("docs"), "none.txt", home("backup")); }, "Source not found"},
        {"move", [](auto& c) { return c.renameOrMoveRemoteFile(home("docs/a+b=c #1.txt"), home("nowhere/z"), false); },
         "Target folder not found"},
        {"delete", [](auto& c) { return c.deleteRemoteFile(home("docs"), "x.txt"); }, "File is locked by another user"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call(*connector)) << c.name;
        EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::No) << c.name;
        // The first read returns the server's message and the next read must be empty, so reading
        // the error clears it and hands the message out only once.
        EXPECT_EQ(connector->getLastError(), c.message) << c.name;
        EXPECT_EQ(connector->getLastError(), "") << c.name;
    }
    // No refused operation changed the tree: the locked file and the file the failed move named
    // are both still there.
    EXPECT_TRUE(serverHas(home("docs/x.txt")));
    EXPECT_TRUE(serverHas(home("docs/a+b=c #1.txt")));
}

TEST_F(FileOps, ExistenceIsTheMessageOfTheReplyWhateverItsResult)
{
    struct Case {
        std::string reply;
        bool exists;
        Answer answer;
    };
    // A fault on this path makes the fake server send the given reply in place of its own.
    const std::string path = "/app/explorer/fileexists";
    // Two command records where one is expected, so the connector must not pick either of them.
    const std::string two = FakeXmlReply("commands")
                                .record("command", {{"result", "1"}, {"message", "1"}})
                                .record("command", {{"result", "1"}, {"message", "1"}})
                                .str();
    // Existence follows the message, not the result. Result "0" with message "1" gives true and
    // Yes, and result "1" with message "0" gives false and No. Two records, or none, give false
    // and NoAnswer.
    for (const Case& c : {Case{FakeXmlReply::command("fileexists", "0", "1"), true, Answer::Yes},
                          Case{FakeXmlReply::command("fileexists", "1", "0"), false, Answer::No},
                          Case{two, false, Answer::NoAnswer}, Case{FakeXmlReply("commands").str(), false, Answer::NoAnswer}}) {
        server.faults().add(path, FakeFault::reply(200, c.reply));
        // Captures the log output made during this turn of the loop.
        LogCapture log;
        EXPECT_EQ(connector->remoteFileExists(home("docs")), c.exists) << c.reply;
        EXPECT_EQ(connector->getLastRemoteAnswer(), c.answer) << c.reply;
        if (c.answer == Answer::NoAnswer) {
            EXPECT_TRUE(log.contains("Unexpected XML response. More than the expected records received!"));
        }
    }
}

// A sync reads a false existence check after a delete as "gone": a failure to ask must not look so.
TEST_F(FileOps, NoAnswerIsNeverTheServersNo)
{
    struct Case {
        std::string name;
        std::function<void()> setup;
    };
    // Built from the same settings but never logged in, for the last part of the test.
    Ombrix::OmbrixConnector loggedOut(S::make(server.baseUrl()), true, S::AGENT);
    const std::vector<Case> cases{
        {"expired session", [&] { server.state().expireAllSessions(); }},
        {"connection dropped",
         [&] {
             // Faults all three paths the loop calls, so each call meets the same failure.
             for (const char* p : {"/app/explorer/fileexists", "/app/explorer/deletefile", "/app/explorer/createfolder"})
                 server.faults().add(p, FakeFault::drop());
         }},
        {"error page",
         [&] {
             for (const char* p : {"/app/explorer/fileexists", "/app/explorer/deletefile", "/app/explorer/createfolder"})
                 server.faults().add(p, FakeFault::reply(502, "<html>Bad gateway</html>", "text/html"));
         }},
        {"not xml",
         [&] {
             for (const char* p : {"/app/explorer/fileexists", "/app/explorer/deletefile", "/app/explorer/createfolder"})
                 server.faults().add(p, FakeFault::reply(200, "maintenance", "text/plain"));
         }},
    };
    for (const Case& c : cases) {
        c.setup();
        // Each call must fail and report NoAnswer, never No, so that a caller cannot take a failed
        // check for "the file is gone".
        EXPECT_FALSE(connector->remoteFileExists(home("docs/x.txt"))) << c.name;
        EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::NoAnswer) << c.name;
        EXPECT_FALSE(connector->deleteRemoteFile(home("docs"), "x.txt")) << c.name;
        EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::NoAnswer) << c.name;
        EXPECT_FALSE(connector->createRemoteFolder("n", home())) << c.name;
        EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::NoAnswer) << c.name;
        // A failed exchange can leave the connector logged out, as with expired sessions. Logging
        // in again gives the next case a working session, and the test stops if that fails.
        ASSERT_TRUE(connector->Authenticate(false));
    }
    // No case got through to the server's delete.
    EXPECT_TRUE(serverHas(home("docs/x.txt")));

    // Clearing first lets the count below show only what the logged-out connector sends.
    server.requests().clear();
    EXPECT_FALSE(loggedOut.remoteFileExists(home("docs/x.txt")));
    EXPECT_EQ(loggedOut.getLastRemoteAnswer(), Answer::NoAnswer);
    EXPECT_FALSE(loggedOut.deleteRemoteFile(home("docs"), "x.txt"));
    EXPECT_FALSE(loggedOut.copyRemoteFile(home("docs"), "x.txt", home("backup")));
    EXPECT_FALSE(loggedOut.renameOrMoveRemoteFile(home("docs/x.txt"), home("docs/y.txt"), false));
    EXPECT_FALSE(loggedOut.createRemoteFolder("n", home()));
    // Without a login, every call fails before sending anything.
    EXPECT_EQ(server.requests().count(), 0u);
}

TEST_F(FileOps, AnUnexpectedReplyToRenameOrDeleteIsDumpedToTheLog)
{
    // Two records where one is expected, with different messages so the dump can be told apart.
    const std::string two = FakeXmlReply("commands")
                                .record("command", {{"result", "1"}, {"message", "first"}})
                                .record("command", {{"result", "1"}, {"message", "second"}})
                                .str();
    server.faults().add("/app/explorer/deletefile", FakeFault::reply(200, two));
    LogCapture log;
    EXPECT_FALSE(connector->deleteRemoteFile(home("docs"), "x.txt"));
    // The unexpected reply is written to the log field by field, and the second record's message
    // shows that every record is dumped, not just the first.
    EXPECT_TRUE(log.contains(" === RECORD DATA  ==="));
    EXPECT_TRUE(log.contains("message : second"));
    // The delete's reply was a fault, so the server's tree kept the file.
    EXPECT_TRUE(serverHas(home("docs/x.txt")));
}
