// Locks, share links, access details and favourites, served from the account's tree.

#include "ConnectorFilesFixture.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"

#include <functional>
#include <string>
#include <vector>

namespace S = ConnectorTestSettings;
using Answer = Ombrix::OmbrixConnector::RemoteAnswer;

// The fixture places, on the server, a file whose name contains a space, '&', '=' and '+'. Every
// request must encode these characters to keep the path as one form value.
class LockShare : public ConnectorFiles {
protected:
    LockShare() { putFile(FILE, "content"); }

    const std::string FILE = home("docs/a & b=+.txt");
    // FILE percent-encoded: '/' becomes %2F, a space becomes %20, '&' becomes %26, '=' becomes %3D
    // and '+' becomes %2B.
    const std::string ENCODED = "%2Falice%2Fdocs%2Fa%20%26%20b%3D%2B.txt";
};

TEST_F(LockShare, LockAndUnlockFollowTheServersTree)
{
    // The lock is checked in the server's tree, not only through the return value. The owner must
    // be the account, and readlock=1 must set the read lock.
    ASSERT_TRUE(connector->lockFile(FILE, 1)) << connector->getLastError();
    EXPECT_EQ(server.requests().lastTo("/core/lock").body, "path=" + ENCODED + "&readlock=1");
    auto node = server.state().node(S::ACCOUNT, FILE);
    EXPECT_EQ(node->lockOwner, S::ACCOUNT);
    EXPECT_TRUE(node->readLock);

    // Locking a file that is already locked returns false with Answer::No. That is a refusal the
    // server stated, as opposed to NoAnswer when the reply could not be read.
    EXPECT_FALSE(connector->lockFile(FILE, 0));
    EXPECT_EQ(server.requests().lastTo("/core/lock").body, "path=" + ENCODED + "&readlock=0");
    EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::No);
    EXPECT_EQ(connector->getLastError(), "File is already locked by alice");

    ASSERT_TRUE(connector->unlockFile(FILE)) << connector->getLastError();
    EXPECT_EQ(server.requests().lastTo("/core/unlock").body, "path=" + ENCODED);
    EXPECT_TRUE(server.state().node(S::ACCOUNT, FILE)->lockOwner.empty());
    // Unlocking an unlocked file is refused with the server's own message.
    EXPECT_FALSE(connector->unlockFile(FILE));
    EXPECT_EQ(connector->getLastError(), "File is not locked");

    // A lock held by another user must survive this account's unlock attempt. The owner stays
    // unchanged in the tree.
    server.state().lockFile(S::ACCOUNT, FILE, "bob");
    EXPECT_FALSE(connector->unlockFile(FILE));
    EXPECT_EQ(connector->getLastError(), "File is locked by another user");
    EXPECT_EQ(server.state().node(S::ACCOUNT, FILE)->lockOwner, "bob");
}

TEST_F(LockShare, ALockReplyThatIsNotOneCommandIsAFailure)
{
    // loggedText holds a log fragment expected on top of the "DATA =" trace line, or "" when none
    // is expected.
    struct Case {
        FakeFault fault;
        std::string logged; // "" when nothing beyond the trace is expected
    };
    // Two command records in one reply. A lock reply counts only when it holds exactly one
    // command.
    const std::string two = FakeXmlReply("commands")
                                .record("command", {{"result", "1"}})
                                .record("command", {{"result", "1"}})
                                .str();
    // The cases are a non-XML page, an empty body, two commands, no commands, and a 401 that
    // carries a well-formed command. Each must give NoAnswer rather than No.
    for (const Case& c : {Case{FakeFault::reply(200, "<html>not xml", "text/html"), "lockFile ["},
                          Case{FakeFault::reply(200, ""), "lockFile ["}, Case{FakeFault::reply(200, two), ""},
                          Case{FakeFault::reply(200, FakeXmlReply("commands").str()), ""},
                          Case{FakeFault::reply(401, FakeXmlReply::command("lock", "1", "Session expired")),
                               "lockFile : server answered HTTP status 401"}}) {
        server.faults().add("/core/lock", c.fault);
        LogCapture log;
        EXPECT_FALSE(connector->lockFile(FILE, 0)) << c.fault.body;
        EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::NoAnswer) << c.fault.body;
        // The raw body is logged for every case, including the empty one.
        EXPECT_TRUE(log.contains("lockFile : DATA = " + c.fault.body));
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
    // None of the failed replies may leave a lock on the server.
    EXPECT_TRUE(server.state().node(S::ACCOUNT, FILE)->lockOwner.empty());
}

TEST_F(LockShare, AShareLinkIsMadeOnceForAPathAndAMissingPathGivesNone)
{
    RecordList shares;
    ASSERT_TRUE(connector->quickShare(FILE, shares));
    EXPECT_EQ(server.requests().lastTo("/app/plimtor/quickshare").body, "sharelocation=" + ENCODED);
    ASSERT_EQ(shares.size(), 1u);
    const std::string link = recordValue(shares[0], "shareurl");
    // The share link must point at the server's own base URL under /url/.
    EXPECT_EQ(link.rfind(server.baseUrl() + "/url/", 0), 0u) << link;

    RecordList again;
    ASSERT_TRUE(connector->quickShare(FILE, again));
    // Asking again for the same path returns the same link rather than a new one.
    EXPECT_EQ(recordValue(again.at(0), "shareurl"), link);

    // The server refuses a missing path with a failing command record: that is no empty answer.
    shares = {makeRecordMap()};
    // The server answers a missing path with a failing command. The connector must report Refused
    // and keep the server's message as its error.
    EXPECT_FALSE(connector->quickShare(home("docs/missing.txt"), shares));
    EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Refused);
    EXPECT_EQ(connector->getLastError(), "Path not found");
    EXPECT_EQ(shares.size(), 1u) << "the caller's list is left alone";

    // A well-formed shares reply with no share record inside it.
    server.faults().add("/app/plimtor/quickshare", FakeFault::reply(200, FakeXmlReply("shares").str()));
    // Unlike the refusal above, this call succeeds and clears the list that was filled in advance.
    ASSERT_TRUE(connector->quickShare(home("docs/missing.txt"), shares));
    EXPECT_TRUE(shares.empty()) << "a well-formed reply without a share: no link, no failure";
}

TEST_F(LockShare, AccessDetailsComeFromThePathOrTheNearestFolderAbove)
{
    makeFolder("/EXTERNAL/team");
    putFile("/EXTERNAL/team/read-only/r.txt", "r");
    // Read is granted and write is denied on the folder, so a file inside it must inherit read "1"
    // and write "0".
    server.state().setPermission(S::ACCOUNT, "/EXTERNAL/team/read-only", true, false);

    struct Case {
        std::string path;
        std::size_t records;
        std::string read, write;
    };
    // Three cases. The first is a file under a folder with its own permission. The second is the
    // home file, expected to be readable and writable. The third is a path with nothing above it,
    // which still succeeds but gives zero records.
    for (const Case& c : {Case{"/EXTERNAL/team/read-only/r.txt", 1, "1", "0"}, Case{FILE, 1, "1", "1"},
                          Case{"/EXTERNAL/nothing", 0, "", ""}}) {
        // Two records are filled in advance. A success replaces them, so the size always equals
        // the expected count.
        RecordList permissions{makeRecordMap(), makeRecordMap()};
        LogCapture log;
        ASSERT_TRUE(connector->getAccessDetailsForPath(c.path, permissions)) << c.path;
        // The path is sent in the fullpath field, not in a field named path.
        EXPECT_EQ(server.requests().lastTo("/core/getaccessdetailsforpath").formValue("fullpath"), c.path);
        ASSERT_EQ(permissions.size(), c.records) << c.path;
        if (c.records) {
            EXPECT_EQ(recordValue(permissions[0], "read"), c.read);
            EXPECT_EQ(recordValue(permissions[0], "write"), c.write);
        }
        EXPECT_TRUE(log.contains(" === RECORD DATA  ==="));
    }
}

TEST_F(LockShare, FavouriteListsAndTheirEntries)
{
    makeFolder(home("projects"));
    // A favourites list with three paths, one of which does not exist. Only two entries are
    // expected back, so the missing path is dropped.
    const std::string id =
        server.state().addFavoriteList(S::ACCOUNT, "Work & more", {FILE, home("projects"), home("gone.txt")});
    // A list of type "recent" must not appear when asking for type "favorites".
    server.state().addFavoriteList(S::ACCOUNT, "Recent", {FILE}, "recent");

    RecordList lists;
    ASSERT_TRUE(connector->getAllFavoriteLists("favorites", lists));
    // Favourite lists are fetched with GET, with the type in the query string rather than in a
    // form body.
    EXPECT_EQ(server.requests().lastTo("/core/getallfavoritelists").target,
              "/core/getallfavoritelists?type=favorites");
    EXPECT_EQ(server.requests().lastTo("/core/getallfavoritelists").method, "GET");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(recordValue(lists[0], "name"), "Work & more");
    EXPECT_EQ(recordValue(lists[0], "id"), id);

    RecordList entries;
    ASSERT_TRUE(connector->getFavoritesInList(id, entries));
    EXPECT_EQ(server.requests().lastTo("/core/getfavoritesinlist").target,
              "/core/getfavoritesinlist?id=" + id + "&fc=1");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(recordValue(entries[0], "type"), "file");
    EXPECT_EQ(recordValue(entries[0], "dirpath"), home("docs"));
    EXPECT_EQ(recordValue(entries[1], "type"), "dir");
    EXPECT_EQ(recordValue(entries[1], "path"), home("projects"));

    // An unknown list id still succeeds. The entry filled in advance is cleared.
    entries = {makeRecordMap()};
    ASSERT_TRUE(connector->getFavoritesInList("no-such-list", entries));
    EXPECT_TRUE(entries.empty());
    // The last query field is fc, sent as "1".
    EXPECT_EQ(server.requests().lastTo("/core/getfavoritesinlist").queryFields().back().second, "1");
}

// An expired session's error page is no answer that there is nothing: the sync cycle, for one,
// would take an empty access list for "no access" and skip the file.
TEST_F(LockShare, AListRequestAnsweredWithAnErrorStatusFails)
{
    // With every session expired, each request gets an error status. Each call must return false
    // and keep the caller's list.
    server.state().expireAllSessions();
    // The four list calls share one loop. Each call gets a new list holding one record filled in
    // advance.
    const std::vector<std::function<bool(RecordList&)>> calls{
        [&](RecordList& l) { return connector->quickShare(FILE, l); },
        [&](RecordList& l) { return connector->getAccessDetailsForPath(FILE, l); },
        [&](RecordList& l) { return connector->getAllFavoriteLists("favorites", l); },
        [&](RecordList& l) { return connector->getFavoritesInList("fav-1", l); },
    };
    for (const auto& call : calls) {
        RecordList list{makeRecordMap()};
        EXPECT_FALSE(call(list));
        EXPECT_EQ(list.size(), 1u) << "the caller's list stays as it was";
    }
}

TEST_F(LockShare, NothingIsSentWithoutALogin)
{
    Ombrix::OmbrixConnector loggedOut(S::make(server.baseUrl()), true, S::AGENT);
    RecordList list;
    LogCapture log;
    EXPECT_FALSE(loggedOut.lockFile(FILE, 0));
    EXPECT_FALSE(loggedOut.unlockFile(FILE));
    EXPECT_FALSE(loggedOut.quickShare(FILE, list));
    EXPECT_FALSE(loggedOut.getAccessDetailsForPath(FILE, list));
    EXPECT_FALSE(loggedOut.getAllFavoriteLists("favorites", list));
    EXPECT_FALSE(loggedOut.getFavoritesInList("1", list));
    // None of the six calls reaches the server. Each must stop on the missing login before
    // building a request.
    EXPECT_EQ(server.requests().count(), 0u);
    // Log lines expected from the logged-out calls; the test checks only that each of these lines
    // appears.
    for (const char* line : {"Not authenticated. Cannot lock file", "Not authenticated. Cannot Share",
                             "Not authenticated. Cannot get access details for path",
                             "Not authenticated. Cannot get favorite lists",
                             "Not authenticated. Cannot get favorites in list"})
        EXPECT_TRUE(log.contains(line)) << line;
}
