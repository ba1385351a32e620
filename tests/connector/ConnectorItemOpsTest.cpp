// The listing as raw text, the rename in place, one item's information and the list of the
// server's installed applications.

#include "ConnectorFilesFixture.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"
#include "OmbrixXmlHandler.h"
#include "ombrixcbfs_XmlParser.h"

#include <sstream>
#include <string>

namespace S = ConnectorTestSettings;
using Answer = Ombrix::OmbrixConnector::RemoteAnswer;

namespace {

// Parses raw reply XML and collects each "entry" element as a record, so a test can check what the
// server sent without going through the connector's own listing parser.
RecordList entriesOf(const std::string& xml)
{
    Ombrix::OmbrixXmlHandler handler("entry");
    std::istringstream in(xml);
    Ombrix::OmbrixXmlParser::parse(handler, in);
    return handler.getParsedData();
}

} // namespace

class ItemOps : public ConnectorFiles {
protected:
    // The names hold '&', space, '=' and '+' so that every request must percent-encode them; the
    // content is exactly 12 bytes, which the fileinfo test expects as fullsize.
    ItemOps()
    {
        makeFolder(home("a & b"));
        putFile(home("a & b/x=1+2.txt"), "twelve bytes");
    }
};

TEST_F(ItemOps, ListingTextIsTheServersReplyPlainOrInflated)
{
    // With gzip on and off, the handed-back text must parse to the same single entry, so a
    // compressed listing has to come back inflated.
    for (const bool compressed : {true, false}) {
        server.state().with([&](FakeServerData& d) { d.gzipListings = compressed; });
        std::string text;
        std::string error;
        ASSERT_TRUE(connector->getFileListStr(home("a & b"), text, error, 0, true)) << error;
        const FakeRecordedRequest sent = server.requests().lastTo("/core/getfilelist");
        // "/alice/a & b" is encoded as %2Falice%2Fa%20%26%20b, with space as %20 rather than '+'
        // and '&' escaped so it cannot split the form.
        EXPECT_EQ(sent.body, "path=%2Falice%2Fa%20%26%20b&showhidden=0&fc=1");
        // The header is expected in both passes, so gzip is offered whether or not the server uses
        // it.
        EXPECT_EQ(sent.header("Accept-Encoding"), "gzip");
        const RecordList entries = entriesOf(text);
        ASSERT_EQ(entries.size(), 1u) << text;
        EXPECT_EQ(recordValue(entries[0], "name"), "x=1+2.txt");
    }
}

TEST_F(ItemOps, ListingTextFailures)
{
    // The sentinel shows that a failed call leaves the caller's text as it was.
    std::string text = "untouched";
    std::string error;
    // An error page is no listing, whatever it holds.
    EXPECT_FALSE(connector->getFileListStr(home("missing"), text, error, 0, true));
    // rfind at position 0 returning 0 is a starts-with check on the error text.
    EXPECT_EQ(error.rfind("Failed getFileList: ", 0), 0u) << error;
    EXPECT_EQ(text, "untouched");

    Ombrix::OmbrixReplyLimits limits;
    // A 100-byte cap is smaller than the listing reply, so the connector must refuse the reply and
    // report the limit.
    limits.replyBytes = 100;
    connector->setReplyLimits(limits);
    EXPECT_FALSE(connector->getFileListStr(home("a & b"), text, error, 0, true));
    EXPECT_NE(error.find("longer than 100 bytes"), std::string::npos) << error;
    EXPECT_EQ(text, "untouched");

    // This connector never authenticated, so it has to fail before sending anything; clearing the
    // log first lets the count prove that.
    Ombrix::OmbrixConnector stranger(S::make(server.baseUrl()), true, S::AGENT);
    server.requests().clear();
    EXPECT_FALSE(stranger.getFileListStr(home(), text, error, 0, true));
    EXPECT_EQ(error, "Failed: No Authentication to get filelist");
    EXPECT_EQ(server.requests().count(), 0u);
}

TEST_F(ItemOps, RenameInPlaceSendsEncodedNamesOverHttp10)
{
    ASSERT_TRUE(connector->renameRemoteFile(home("a & b"), "x=1+2.txt", "y #1.txt")) << connector->getLastError();
    const FakeRecordedRequest sent = server.requests().lastTo("/app/explorer/renamefile");
    EXPECT_EQ(sent.version, "HTTP/1.0");
    // '=' becomes %3D, '+' becomes %2B and '#' becomes %23 in both the old and the new name.
    EXPECT_EQ(sent.body, "path=%2Falice%2Fa%20%26%20b&name=x%3D1%2B2.txt&newname=y%20%231.txt");
    EXPECT_TRUE(serverHas(home("a & b/y #1.txt")));
    EXPECT_FALSE(serverHas(home("a & b/x=1+2.txt")));
    EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::Yes);

    // Refused: no error text is handed out.
    LogCapture log;
    // The server refuses the rename, so the answer is No, the last error stays empty and the
    // server's message shows only in the log.
    EXPECT_FALSE(connector->renameRemoteFile(home("a & b"), "gone.txt", "z.txt"));
    EXPECT_EQ(connector->getLastRemoteAnswer(), Answer::No);
    EXPECT_EQ(connector->getLastError(), "");
    EXPECT_TRUE(log.contains("Rename Item failed.  result=0 message: Source not found")) << log.text();

    Ombrix::OmbrixConnector stranger(S::make(server.baseUrl()), true, S::AGENT);
    server.requests().clear();
    EXPECT_FALSE(stranger.renameRemoteFile(home("a & b"), "y #1.txt", "z.txt"));
    EXPECT_EQ(server.requests().count(), 0u);
}

TEST_F(ItemOps, FileInfoHandsBackTheOneEntry)
{
    RecordMap info;
    ASSERT_TRUE(connector->getFileInfo(home("a & b/x=1+2.txt"), info));
    EXPECT_EQ(server.requests().lastTo("/core/fileinfo").target,
              "/core/fileinfo?file=%2Falice%2Fa%20%26%20b%2Fx%3D1%2B2.txt");
    EXPECT_EQ(recordValue(info, "fullsize"), "12");
    EXPECT_EQ(recordValue(info, "path"), home("a & b/x=1+2.txt"));

    // No entry (a missing item), two entries, an error page: the caller's record stays.
    const RecordMap before = info;
    // The reply holds two entry records, and the call must fail because it hands back exactly one.
    const std::string two = FakeXmlReply("x").record("entry", {{"name", "a"}}).record("entry", {{"name", "b"}}).str();
    // Each fault is taken in turn: a command reply with result 0, two entries, and a status 500
    // that carries a valid entry.
    for (const FakeFault& fault :
         {FakeFault::reply(200, FakeXmlReply::command("fileinfo", "0", "File not found")), FakeFault::reply(200, two),
          FakeFault::reply(500, FakeXmlReply("x").record("entry", {{"name", "a"}}).str())}) {
        server.faults().add("/core/fileinfo", fault);
        LogCapture log;
        EXPECT_FALSE(connector->getFileInfo(home("a & b/x=1+2.txt"), info)) << fault.body;
        EXPECT_EQ(info, before);
    }
    // Without an injected fault, a file absent on the server must also leave the record unchanged.
    EXPECT_FALSE(connector->getFileInfo(home("missing.txt"), info));
    EXPECT_EQ(info, before);

    Ombrix::OmbrixConnector stranger(S::make(server.baseUrl()), true, S::AGENT);
    EXPECT_FALSE(stranger.getFileInfo(home("a & b/x=1+2.txt"), info));
    EXPECT_EQ(info, before);
}

TEST_F(ItemOps, PluginListReplacesTheCallersList)
{
    // The list starts with one empty record, so coming back empty shows the list is replaced
    // rather than appended to.
    RecordList plugins{makeRecordMap()};
    ASSERT_TRUE(connector->getInstalledPluginList(plugins));
    EXPECT_TRUE(plugins.empty());

    server.state().with([](FakeServerData& d) {
        d.plugins = {{{"name", "Docs"}, {"url", "/ui/docs"}}, {{"name", "Media"}, {"url", "/ui/media"}}};
    });
    ASSERT_TRUE(connector->getInstalledPluginList(plugins));
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(recordValue(plugins[1], "name"), "Media");
    const FakeRecordedRequest sent = server.requests().lastTo("/core/getpluginlaunchlist");
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/core/getpluginlaunchlist");

    // An unparseable body makes the call fail, keep the two earlier plugins and log the caught
    // exception.
    server.faults().add("/core/getpluginlaunchlist", FakeFault::reply(200, "not xml"));
    LogCapture log;
    EXPECT_FALSE(connector->getInstalledPluginList(plugins));
    EXPECT_EQ(plugins.size(), 2u);
    EXPECT_TRUE(log.contains("getInstalledPluginList : Caught Exception ")) << log.text();

    Ombrix::OmbrixConnector stranger(S::make(server.baseUrl()), true, S::AGENT);
    EXPECT_FALSE(stranger.getInstalledPluginList(plugins));
    EXPECT_EQ(plugins.size(), 2u);
}
