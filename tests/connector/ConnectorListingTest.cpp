// Folder listings: what the server's tree holds comes back as records, plain or compressed; a reply
// that is no listing is a failure, never an empty folder.

#include "ConnectorFilesFixture.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"
#include "OmbrixConstants.h"

#include <Poco/DeflatingStream.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace S = ConnectorTestSettings;

namespace {
// Endpoint path of folder listings. Requests are looked up and faults are attached by this exact
// string, so it must match the path the connector posts to.
const std::string LIST = "/core/getfilelist";

// Indexes records by their "name" value, so assertions do not depend on the order in which the
// server returns entries. If two records share a name, only the last one is kept.
std::map<std::string, std::map<std::string, std::string>> byName(const RecordList& records)
{
    std::map<std::string, std::map<std::string, std::string>> result;
    for (const auto& r : records)
        result[recordValue(r, "name")] = *r;
    return result;
}

// Builds a gzip-compressed body in memory. This lets a route return a reply that the connector
// itself must inflate.
std::string gzip(const std::string& text)
{
    std::ostringstream packed;
    Poco::DeflatingOutputStream deflater(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
    deflater << text;
    // close() finishes the gzip stream. Reading packed before this point would give an incomplete
    // stream.
    deflater.close();
    return packed.str();
}
} // namespace

class Listing : public ConnectorFiles {
protected:
    // Clears error before each call, so a message left by an earlier call cannot satisfy a later
    // assertion. Results go into the fixture's own fields.
    bool list(const std::string& path)
    {
        error.clear();
        return connector->getFileList(path, entries, meta, error, 0, true);
    }

    // entries and meta keep whatever the last call left in them. The failure cases fill them in
    // advance to check that a failed call leaves them alone.
    RecordList entries;
    RecordList meta;
    std::string error;
};

TEST_F(Listing, AFolderOfTheTreeComesBackAsEntriesAndMeta)
{
    const Poco::Timestamp when = Poco::Timestamp::fromEpochTime(1700000000);
    // A size of 1234567 bytes checks that fullsize comes back with thousands separators, as
    // "1,234,567".
    putFile(home("docs/report one.pdf"), std::string(1234567, 'r'), when);
    putFile(home("docs/notes.txt"), "hello", when);
    makeFolder(home("docs/sub folder"));
    // A file one level below the listed folder. Because the expected count is 3 and not 4, this
    // checks that the listing does not descend into subfolders.
    putFile(home("docs/sub folder/deep.txt"), "not listed");

    ASSERT_TRUE(list(home("docs"))) << error;
    const auto items = byName(entries);
    ASSERT_EQ(items.size(), 3u);
    const auto& pdf = items.at("report one.pdf");
    EXPECT_EQ(pdf.at("path"), home("docs/report one.pdf"));
    EXPECT_EQ(pdf.at("dirpath"), home("docs"));
    EXPECT_EQ(pdf.at("type"), "file");
    EXPECT_EQ(pdf.at("fullsize"), "1,234,567");
    EXPECT_EQ(pdf.at("modifiedepoch"), "1700000000");
    EXPECT_EQ(items.at("sub folder").at("type"), "dir");
    // A listing yields exactly one meta record, which describes the folder itself rather than its
    // children.
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(recordValue(meta[0], "isroot"), "0");
    EXPECT_EQ(recordValue(meta[0], "canupload"), "1");

    const FakeRecordedRequest request = server.requests().lastTo(LIST);
    EXPECT_EQ(request.method, "POST");
    // The folder path is percent-encoded in the form, with each '/' becoming %2F. showhidden and
    // fc are sent as fixed values.
    EXPECT_EQ(request.body, "path=%2Falice%2Fdocs&showhidden=0&fc=1");
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
}

TEST_F(Listing, TheTopLevelListsTheAccountsRootFolders)
{
    makeFolder("/SHARED/from bob");
    // An empty path asks for the top level. That level holds exactly the two root folders: the
    // account's home folder and /SHARED.
    ASSERT_TRUE(list("")) << error;
    const auto items = byName(entries);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at("My Files").at("path"), home());
    EXPECT_EQ(items.at("Shared with Me").at("path"), "/SHARED");
    EXPECT_EQ(recordValue(meta.at(0), "isroot"), "1");
}

TEST_F(Listing, CompressedAndPlainRepliesGiveTheSameRecords)
{
    // The '&' in the folder name would split the form body if it were sent unencoded. The server
    // must decode the path back to the original name.
    putFile(home("a & b/x.txt"), "x");
    putFile(home("a & b/y.txt"), "yy");
    server.state().setGzipListings(true);
    ASSERT_TRUE(list(home("a & b"))) << error;
    const auto zipped = byName(entries);
    const auto zippedMeta = *meta.at(0);

    // The same folder is listed again with compression switched off. Records and meta must be
    // equal map for map.
    server.state().setGzipListings(false);
    ASSERT_TRUE(list(home("a & b"))) << error;
    EXPECT_EQ(byName(entries), zipped);
    EXPECT_EQ(*meta.at(0), zippedMeta);
    EXPECT_EQ(zipped.size(), 2u);
    EXPECT_EQ(server.requests().lastTo(LIST).formValue("path"), home("a & b"));
}

TEST_F(Listing, AnEmptyFolderIsTrueWithNoEntries)
{
    makeFolder(home("empty"));
    // A stale record is placed in entries in advance. A successful empty listing must clear it,
    // unlike a failure, which leaves the list as it was.
    entries.push_back(makeRecordMap());
    LogCapture log;
    ASSERT_TRUE(list(home("empty")));
    EXPECT_TRUE(entries.empty());
    // The success log carries the requested path and a count of 0, followed by the timing line
    // checked next.
    EXPECT_TRUE(log.contains("getFileList : [/alice/empty] : 0 records received "));
    EXPECT_TRUE(log.contains(" Elapsed time = "));
}

// One failing reply for the parameterised test. errorStart is checked as a prefix of the
// connector's error text.
struct BadListing {
    std::string name;
    FakeFault fault; // Action::Normal: no fault, the folder is missing
    bool expireSession;
    std::string errorStart;
};

// Gives gtest the case name to print on failure, instead of a byte dump of the struct.
void PrintTo(const BadListing& c, std::ostream* os) { *os << c.name; }

class ListingFailure : public Listing, public ::testing::WithParamInterface<BadListing> {};

// Each of these once read as "the folder is empty"; a sync would then delete the local copies.
TEST_P(ListingFailure, FailsAndLeavesTheCallersListsAlone)
{
    const BadListing& c = GetParam();
    putFile(home("docs/keep.txt"), "k");
    // A fault is installed only when one is given. The 404 case relies on asking for a folder that
    // does not exist.
    if (c.fault.action != FakeFault::Action::Normal)
        server.faults().add(LIST, c.fault);
    if (c.expireSession)
        server.state().expireAllSessions();
    // One entry and two meta records are filled in advance, so any clearing or appending on
    // failure shows up as a changed size.
    entries = {makeRecordMap()};
    meta = {makeRecordMap(), makeRecordMap()};

    EXPECT_FALSE(list(c.name == "missing folder" ? home("gone") : home("docs")));
    // rfind(prefix, 0) == 0 is a starts-with check.
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(meta.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ListingFailure,
    ::testing::Values(
        BadListing{"expired session", FakeFault(), true, "Failed getFileList: HTTP status 401"},
        BadListing{"missing folder", FakeFault(), false, "Failed getFileList: HTTP status 404"},
        BadListing{"error page", FakeFault::reply(500, "<html>oops", "text/html"), false,
                   "Failed getFileList: HTTP status 500"},
        BadListing{"well-formed error", FakeFault::reply(500, FakeXmlReply("entries").str()), false,
                   "Failed getFileList: HTTP status 500"},
        BadListing{"not xml", FakeFault::reply(200, "this is no listing", "text/plain"), false,
                   "Failed getFileList: "},
        BadListing{"cut short",
                   FakeFault::reply(200, FakeXmlReply("entries").record("entry", {{"name", "n"}}).str().substr(0, 60)),
                   false, "Failed getFileList: "}),
    [](const ::testing::TestParamInfo<BadListing>& info) {
        // gtest parameter names may hold only letters, digits and underscores. For example,
        // "expired session" becomes "expired_session".
        std::string name;
        for (char c : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(Listing, ACompressedReplyIsInflatedOnlyForExactlyGzip)
{
    const std::string xml = FakeXmlReply("entries").record("entry", {{"name", "z"}}).str();
    // Only the exact lowercase value "gzip" is expected to make the connector inflate the body.
    // With "GZIP" the compressed bytes are read as they are, and the call must fail.
    for (const std::string& encoding : {std::string("gzip"), std::string("GZIP")}) {
        // The route is replaced on each pass. It captures encoding by reference, which is valid
        // because list() runs inside the same pass of the loop.
        server.api().setRoute(LIST, [&](const FakeRecordedRequest&) {
            FakeReply reply = FakeReply::xml(gzip(xml));
            reply.headers.emplace_back("Content-Encoding", encoding);
            return reply;
        });
        EXPECT_EQ(list(home()), encoding == "gzip") << encoding;
        if (encoding == "gzip")
            EXPECT_EQ(recordValue(entries.at(0), "name"), "z");
        else
            EXPECT_EQ(error.rfind("Failed getFileList: ", 0), 0u);
    }
}

TEST_F(Listing, NotLoggedInOrUnreachableSendsNothingOrFailsCleanly)
{
    // A connector that has never authenticated must refuse before sending anything. No timing line
    // is logged either.
    Ombrix::OmbrixConnector fresh(S::make(server.baseUrl()), true, S::AGENT);
    LogCapture log;
    EXPECT_FALSE(fresh.getFileList(home(), entries, meta, error, 0, true));
    EXPECT_EQ(error, "Failed: No Authentication to get filelist");
    EXPECT_EQ(server.requests().countTo(LIST), 0u);
    EXPECT_FALSE(log.contains("Elapsed time"));

    {
        // A second server in its own scope, so the dropped connection and the server's shutdown
        // never touch the fixture's server.
        FakeCloudServer gone;
        gone.state().addAccount(S::ACCOUNT, S::PASSWORD);
        Ombrix::OmbrixConnector c(S::make(gone.baseUrl()), true, S::AGENT);
        ASSERT_TRUE(c.Authenticate(false));
        // The listing request's connection is dropped after a successful login. The failure must
        // still come back with the usual error prefix.
        gone.faults().add(LIST, FakeFault::drop());
        error.clear();
        EXPECT_FALSE(c.getFileList(home(), entries, meta, error, 0, true));
        EXPECT_EQ(error.rfind("Failed getFileList: ", 0), 0u) << error;
    }
}
