// The fake server's sync API, which the engine's server rounds are tested against: folder lists
// and status texts from the change counter, deltas with ids, versions and peers, batches, moves,
// deletions, the echo of a client's own upload, and the reply faults.

#include "ConnectorFilesFixture.h"
#include "FakeSyncState.h"
#include "OmbrixUrlEncoder.h"
#include "ombrixcbfs_XmlParser.h"

#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <set>
#include <sstream>

namespace {

// A sync reply ready to inspect. records() runs the client's own XML parser over the body for one
// element name. meta() reads a key from the first meta record, giving "" when there is no such
// record or key.
struct SyncReply {
    int status = 0;
    std::string encoding;
    std::string body; // inflated when the reply says gzip and is gzip
    RecordList records(const std::string& name) const
    {
        std::istringstream in(body);
        return Ombrix::OmbrixXmlParser::parseOmbrixXML(name, in);
    }
    std::string meta(const std::string& key) const
    {
        const RecordList metas = records("meta");
        if (metas.empty() || !metas.front()->count(key))
            return std::string();
        return metas.front()->at(key);
    }
};

// Gives "" for an absent field, so checks on missing fields compare against "" rather than
// throwing.
std::string fieldOf(const RecordMap& record, const std::string& key)
{
    auto it = record->find(key);
    return it == record->end() ? std::string() : it->second;
}

// Sends raw sync API requests with the connector's login, so the fake server's replies can be
// checked exactly as sent.
class FakeSyncApi : public ConnectorFiles {
protected:
    SyncReply post(const std::string& target, const std::string& body, bool inflate = true)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target, Poco::Net::HTTPMessage::HTTP_1_0);
        // The connector prepares the request as it would its own, and this must succeed.
        EXPECT_TRUE(connector->prepareHTTPRequest(request));
        request.set("Accept-Encoding", "gzip");
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        SyncReply reply;
        reply.status = response.getStatus();
        reply.encoding = response.get("Content-Encoding", "");
        // With inflate false the raw bytes are kept, so a reply marked gzip but sent plain can be
        // seen.
        if (reply.encoding == "gzip" && inflate) {
            Poco::InflatingInputStream inflater(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            Poco::StreamCopier::copyToString(inflater, reply.body);
        } else {
            Poco::StreamCopier::copyToString(in, reply.body);
        }
        return reply;
    }
    // The status travels form-encoded in the body because it can hold '&' and '='.
    SyncReply delta(const std::string& folder, const std::string& status, bool inflate = true)
    {
        return post("/app/sync/getsyncdelta?friendly=Laptop&name=" + ConnectorTestSettings::CLIENT_ID +
                        "&path=" + Ombrix::OmbrixUrlEncoder::encode(folder),
                    "status=" + Ombrix::OmbrixUrlEncoder::encode(status), inflate);
    }
    SyncReply folderList(const std::vector<std::string>& paths = {})
    {
        // The body is count=N followed by path1 to pathN, numbered from 1.
        std::string body = "count=" + std::to_string(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i)
            body += "&path" + std::to_string(i + 1) + "=" + Ombrix::OmbrixUrlEncoder::encode(paths[i]);
        return post("/app/sync/getsyncfolderlist?friendly=Laptop", body);
    }
    // Returns "(not listed)" for an absent folder, so it can never equal a real status text.
    std::string statusOf(const SyncReply& list, const std::string& folder)
    {
        for (const auto& r : list.records("syncfolder")) {
            if (fieldOf(r, "name") == folder)
                return fieldOf(r, "statusset");
        }
        return "(not listed)";
    }
};

} // namespace

TEST_F(FakeSyncApi, FolderListNamesSyncFoldersWithStatusTextsThatMoveWithEveryChange)
{
    // A shared folder added with skip detection on, which the list reports as skipdetect=1.
    server.state().addSyncFolder(ConnectorTestSettings::ACCOUNT, "/SHARED/bob/plans", true);
    makeFolder("/EXTERNAL/nas/media");
    // One external folder exists and one does not; only the existing one comes back.
    const SyncReply first = folderList({"/EXTERNAL/nas/media", "/EXTERNAL/missing"});
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.meta("allowsync"), "1");
    const RecordList folders = first.records("syncfolder");
    ASSERT_EQ(folders.size(), 3u) << first.body;
    // The account's home comes first, then the shared folder, then the external one.
    EXPECT_EQ(fieldOf(folders[0], "name"), home());
    EXPECT_EQ(fieldOf(folders[1], "name"), "/SHARED/bob/plans");
    EXPECT_EQ(fieldOf(folders[1], "skipdetect"), "1");
    EXPECT_EQ(fieldOf(folders[2], "name"), "/EXTERNAL/nas/media");

    putFile(home("a.txt"), "one");
    const SyncReply second = folderList({"/EXTERNAL/nas/media"});
    // A change inside home moves home's status text, while the shared folder's stays the same.
    EXPECT_NE(statusOf(second, home()), statusOf(first, home()));
    EXPECT_EQ(statusOf(second, "/SHARED/bob/plans"), statusOf(first, "/SHARED/bob/plans"));

    // with() runs the lambda on the server's data, here turning sync off for the next reply.
    server.state().with([](FakeServerData& d) { d.sync.allowSync = false; });
    EXPECT_EQ(folderList().meta("allowsync"), "0");
}

TEST_F(FakeSyncApi, DeltaListsChangesSinceTheStatusSentWithIdsVersionsPeersAndDeletions)
{
    putFile(home("docs/a.txt"), "alpha");
    putFile(home("docs/b.txt"), "beta");
    // An empty status asks for everything under home.
    const SyncReply full = delta(home(), "");
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.encoding, "gzip");
    EXPECT_EQ(full.meta("status"), "SERVEROK");
    EXPECT_EQ(full.meta("syncprotocolversion"), "2");
    const RecordList records = full.records("record");
    ASSERT_EQ(records.size(), 4u) << full.body; // the folder itself, docs, a.txt, b.txt
    EXPECT_EQ(full.meta("numrecords"), "4");
    // With records in the order the comment above gives, a.txt is the third and b.txt the fourth.
    const RecordMap& a = records[2];
    EXPECT_EQ(fieldOf(a, "fullpath"), home("docs/a.txt"));
    EXPECT_EQ(fieldOf(a, "parent"), home("docs"));
    EXPECT_EQ(fieldOf(a, "name"), "a.txt");
    EXPECT_EQ(fieldOf(a, "size"), "5");
    // Type 1 marks a file.
    EXPECT_EQ(fieldOf(a, "type"), "1");
    EXPECT_EQ(fieldOf(a, "isdeleted"), "0");
    EXPECT_EQ(fieldOf(a, "updatepeer"), "server");
    // Poco::UUID's string constructor throws on a malformed id.
    EXPECT_NO_THROW(Poco::UUID(fieldOf(a, "id")));
    const std::string status = full.meta("remotestatus");
    // Without batching, the latest status already equals the full one.
    EXPECT_EQ(status, full.meta("remotefullstatusset"));
    // So far the server has received one status, the empty one.
    ASSERT_EQ(server.state().with([](FakeServerData& d) { return d.sync.receivedStatuses.size(); }), 1u);

    // Nothing new: an empty delta, and the status arrived intact (it holds '&' and '=').
    const SyncReply none = delta(home(), status);
    EXPECT_EQ(none.meta("numrecords"), "0");
    // Sending the status back with nothing changed gives an empty delta, and the status is echoed
    // as localstatus.
    EXPECT_EQ(none.meta("localstatus"), status);
    EXPECT_EQ(server.state().with([](FakeServerData& d) { return d.sync.receivedStatuses.back(); }), status);

    // A move keeps the id and changes the path; a deletion stays as a record.
    ASSERT_TRUE(server.state().moveItem(ConnectorTestSettings::ACCOUNT, home("docs/a.txt"), home("old/a.txt")));
    ASSERT_TRUE(server.state().removeItem(ConnectorTestSettings::ACCOUNT, home("docs/b.txt")));
    const RecordList later = delta(home(), status).records("record");
    std::map<std::string, RecordMap> byPath;
    for (const auto& r : later)
        byPath[fieldOf(r, "fullpath")] = r;
    ASSERT_TRUE(byPath.count(home("old/a.txt")));
    // The moved file keeps the id it had before the move.
    EXPECT_EQ(fieldOf(byPath[home("old/a.txt")], "id"), fieldOf(a, "id"));
    EXPECT_FALSE(byPath.count(home("docs/a.txt"))) << "a moved item is no deletion";
    ASSERT_TRUE(byPath.count(home("docs/b.txt")));
    EXPECT_EQ(fieldOf(byPath[home("docs/b.txt")], "isdeleted"), "1");
    // The deletion record keeps b.txt's earlier id.
    EXPECT_EQ(fieldOf(byPath[home("docs/b.txt")], "id"), fieldOf(records[3], "id"));
}

TEST_F(FakeSyncApi, BatchesDifferFromTheFullStatusUntilTheClientCatchesUp)
{
    for (int i = 0; i < 5; ++i)
        putFile(home("f" + std::to_string(i) + ".txt"), "x");
    // Each reply now holds at most two records, so the full change set needs several rounds.
    server.state().setDeltaBatchSize(2);
    std::string status;
    std::set<std::string> seen;
    int replies = 0;
    while (true) {
        const SyncReply reply = delta(home(), status);
        ++replies;
        for (const auto& r : reply.records("record"))
            seen.insert(fieldOf(r, "fullpath"));
        status = reply.meta("remotestatus");
        // The client has caught up once the status it got equals the full status.
        if (status == reply.meta("remotefullstatusset"))
            break;
        // Stops a reply that never catches up from looping forever.
        ASSERT_LT(replies, 10);
    }
    EXPECT_EQ(replies, 3); // 6 changes (the folder and five files) in batches of 2
    EXPECT_EQ(seen.size(), 6u);
}

TEST_F(FakeSyncApi, TheClientsOwnUploadComesBackWithItsPeerAndFriendlyName)
{
    // The status is taken before the upload, so the next delta holds only the upload.
    const std::string status = delta(home(), "").meta("remotestatus");
    const std::string file = writeLocal("mine.txt", "from the client");
    std::string error;
    ASSERT_TRUE(connector->uploadFile(home(), file, error, "explorer", -1)) << error;
    const RecordList echo = delta(home(), status).records("record");
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(fieldOf(echo[0], "fullpath"), home("mine.txt"));
    // Both peers are the client's id, and the friendly name comes from the delta request's query.
    EXPECT_EQ(fieldOf(echo[0], "updatepeer"), ConnectorTestSettings::CLIENT_ID);
    EXPECT_EQ(fieldOf(echo[0], "createpeer"), ConnectorTestSettings::CLIENT_ID);
    EXPECT_EQ(fieldOf(echo[0], "friendly"), "Laptop");
    EXPECT_EQ(fieldOf(echo[0], "id"), server.state().node(ConnectorTestSettings::ACCOUNT, home("mine.txt"))->uuid);
}

TEST_F(FakeSyncApi, DeltaFaultsChangeOnlyTheNextReply)
{
    putFile(home("a.txt"), "a");
    using Kind = FakeSyncFault::Kind;
    // Five faults are queued, and each changes one delta reply in the order added.
    server.state().addDeltaFault(FakeSyncFault::of(Kind::WrongNumRecords));
    server.state().addDeltaFault(FakeSyncFault::of(Kind::BadUuid));
    server.state().addDeltaFault(FakeSyncFault::of(Kind::WrongProtocol));
    server.state().addDeltaFault(FakeSyncFault::of(Kind::NotGzip));
    server.state().addDeltaFault(FakeSyncFault::extraRecords({{{"id", "x"}, {"fullpath", "/alice/../etc"}}}));

    const SyncReply wrongCount = delta(home(), "");
    // numrecords claims one record more than the reply holds.
    EXPECT_EQ(wrongCount.meta("numrecords"), std::to_string(wrongCount.records("record").size() + 1));
    // The first record's id is replaced by text that is no UUID.
    EXPECT_EQ(fieldOf(delta(home(), "").records("record").front(), "id"), "not-a-uuid");
    EXPECT_EQ(delta(home(), "").meta("syncprotocolversion"), "1");
    // Inflating is turned off to see the body exactly as sent.
    const SyncReply plain = delta(home(), "", false);
    EXPECT_EQ(plain.encoding, "gzip");
    // The reply is marked gzip, yet its body starts as plain XML.
    EXPECT_EQ(plain.body.rfind("<?xml", 0), 0u) << "marked gzip, sent plain";
    const SyncReply extra = delta(home(), "");
    EXPECT_EQ(fieldOf(extra.records("record").back(), "fullpath"), "/alice/../etc");
    // The extra record is counted in numrecords, unlike the WrongNumRecords case.
    EXPECT_EQ(extra.meta("numrecords"), std::to_string(extra.records("record").size()));
    // After five faulted replies the queue is empty and the normal protocol version returns.
    EXPECT_EQ(delta(home(), "").meta("syncprotocolversion"), "2") << "faults are used up";
}

TEST_F(FakeSyncApi, WithoutALoginTheReplySaysAuthenticationFailed)
{
    server.state().expireAllSessions();
    const SyncReply reply = folderList();
    // Even without a login the status is 200; the failure is only in the body text.
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("Authentication Failed"), std::string::npos);
    // An unauthenticated reply lists no sync folders.
    EXPECT_TRUE(reply.records("syncfolder").empty());
}
