// The fake server's own behaviour that later tests build on: the file tree, file contents and
// fault ordering.

#include "FakeCloudServer.h"
#include "FakeContentBuilder.h"
#include "FakeDataFolder.h"
#include "FakeFileTree.h"
#include "FakeXmlReply.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/XML/XMLWriter.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {
// Collects node names in the order children() returns them, so they can be compared with a plain
// list.
std::vector<std::string> names(const std::vector<const FakeFileNode*>& nodes)
{
    std::vector<std::string> result;
    for (const auto* n : nodes)
        result.push_back(n->name);
    return result;
}

// Sends one GET on a fresh connection and reads the whole body before returning the status. The
// request is finished and logged when the call returns.
int statusOf(FakeCloudServer& server, const std::string& target)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    return response.getStatus();
}
} // namespace

TEST(FakeFileTree, KeepsFoldersFilesVersionsAndChanges)
{
    FakeFileTree tree;
    tree.makeFolder("/alice");
    // The counter is read before any file exists, so changedSince(start) covers everything below.
    const std::uint64_t start = tree.changeCounter();
    // putFile creates missing parents, so /alice/docs is a folder afterwards.
    FakeFileNode& file = tree.putFile("/alice/docs/a.txt", "one");
    const std::string uuid = file.uuid;
    // A second put on the same path becomes version 2, with "one" kept in versions.
    tree.putFile("/alice/docs/a.txt", "two");
    tree.putFile("/alice/docs/b c.txt", "x");
    tree.putFile("/alice/docs-old/z.txt", "z");

    const FakeFileNode* a = tree.find("/alice/docs/a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->content, "two");
    EXPECT_EQ(a->version, 2);
    ASSERT_EQ(a->versions.size(), 1u);
    EXPECT_EQ(a->versions[0].content, "one");
    EXPECT_EQ(a->uuid, uuid) << "a new version keeps the file's identity";
    EXPECT_TRUE(tree.find("/alice/docs")->isFolder);
    EXPECT_EQ(names(tree.children("/alice/docs")), (std::vector<std::string>{"a.txt", "b c.txt"}));
    EXPECT_EQ(names(tree.children("/alice")), (std::vector<std::string>{"docs", "docs-old"}));

    // A move carries the whole subtree. "/alice/docs-old" shares the text prefix "/alice/docs" and
    // must not move with it.
    EXPECT_TRUE(tree.move("/alice/docs", "/alice/archive/docs"));
    EXPECT_FALSE(tree.exists("/alice/docs/a.txt"));
    EXPECT_EQ(tree.find("/alice/archive/docs/a.txt")->uuid, uuid);
    EXPECT_TRUE(tree.exists("/alice/docs-old/z.txt")) << "a sibling sharing the prefix stays";

    // Copying the archived folder into /alice recreates /alice/docs. The copy gets a new uuid.
    EXPECT_TRUE(tree.copy("/alice/archive/docs", "/alice"));
    EXPECT_NE(tree.find("/alice/docs/a.txt")->uuid, uuid);

    const std::uint64_t beforeDelete = tree.changeCounter();
    EXPECT_TRUE(tree.remove("/alice/archive"));
    // Removing a path that is already gone returns false.
    EXPECT_FALSE(tree.remove("/alice/archive"));
    EXPECT_EQ(tree.deletedSince(beforeDelete).size(), 4u); // archive, docs, a.txt, b c.txt
    EXPECT_FALSE(tree.changedSince(start).empty());
    // putFile onto the path of an existing folder throws.
    EXPECT_THROW(tree.putFile("/alice/docs", "in the way of a folder"), std::invalid_argument);
}

TEST(FakeServer, FaultsApplyToTheNextRequestsOfTheirPathInOrder)
{
    FakeCloudServer server;
    // With a count of 2, the first fault covers two /a requests; the 418 applies only after both.
    server.faults().add("/a", FakeFault::reply(503, "busy"), 2);
    server.faults().add("/a", FakeFault::reply(418, "tea"));
    // Matching goes by path, so the query string does not stop the fault.
    EXPECT_EQ(statusOf(server, "/a?x=1"), 503);
    // /b has no route and answers 404 without using up any /a fault.
    EXPECT_EQ(statusOf(server, "/b"), 404);
    EXPECT_EQ(statusOf(server, "/a"), 503);
    EXPECT_EQ(statusOf(server, "/a"), 418);
    // Once its faults are used up, /a has no handler and answers 404.
    EXPECT_EQ(statusOf(server, "/a"), 404);
    // All five requests are logged, the unmatched /b included.
    EXPECT_EQ(server.requests().count(), 5u);
    EXPECT_EQ(server.requests().all()[0].target, "/a?x=1");
}

TEST(FakeContent, JoinedPiecesInMemoryAndOnDiskReadAsOne)
{
    FakeDataFolder folder;
    // The builder's limit is 4 bytes. Appending 7 exceeds it, so the content goes to a file in the
    // data folder.
    FakeContentBuilder spilled(folder.path(), 4);
    ASSERT_TRUE(spilled.append("defghij", 7));
    const FakeContent onDisk = spilled.finish();
    ASSERT_FALSE(onDisk.inMemory());
    // Empty pieces are allowed: 3 + 7 + 0 + 3 = 13 bytes in all.
    const FakeContent joined = FakeContent::join({FakeContent("abc"), onDisk, FakeContent(""), FakeContent("klm")});
    EXPECT_EQ(joined.size(), 13);
    EXPECT_EQ(joined.str(), "abcdefghijklm");

    struct Range {
        std::int64_t offset, length;
        std::string bytes; // "!" when the range lies outside
    };
    // Ranges may cross pieces and the memory/disk border. Zero-length reads at 0 and at the end
    // succeed. A range running past the end (12 + 2 > 13) or starting before 0 fails.
    for (const Range& r : {Range{2, 3, "cde"}, Range{9, 4, "jklm"}, Range{0, 0, ""}, Range{13, 0, ""},
                           Range{12, 2, "!"}, Range{-1, 1, "!"}}) {
        std::string got;
        // The callback returns true to keep receiving bytes.
        const bool ok = joined.read(r.offset, r.length, [&](const char* d, std::size_t n) {
            got.append(d, n);
            return true;
        });
        EXPECT_EQ(ok, r.bytes != "!") << r.offset << "+" << r.length;
        if (ok) {
            EXPECT_EQ(got, r.bytes) << r.offset << "+" << r.length;
        }
    }
}

namespace {

// What the XML writer makes of the same reply: the server's replies are parsed by the client's
// own reader, so the fake server's bytes must be those of a real writer.
std::string writtenByTheXmlWriter(const std::string& root,
                                  const std::vector<std::pair<std::string, FakeXmlReply::Fields>>& elements)
{
    // The document gets an XML declaration. Each element gets one child per field, and an empty
    // value leaves that child without text.
    std::ostringstream out;
    Poco::XML::XMLWriter writer(out, Poco::XML::XMLWriter::WRITE_XML_DECLARATION);
    writer.startDocument();
    writer.startElement("", "", root);
    for (const auto& [name, fields] : elements) {
        writer.startElement("", "", name);
        for (const auto& [field, value] : fields) {
            writer.startElement("", "", field);
            if (!value.empty())
                writer.characters(value);
            writer.endElement("", "", field);
        }
        writer.endElement("", "", name);
    }
    writer.endElement("", "", root);
    writer.endDocument();
    return out.str();
}

} // namespace

TEST(FakeXmlReply, WritesTheBytesAnXmlWriterWouldWrite)
{
    using Elements = std::vector<std::pair<std::string, FakeXmlReply::Fields>>;
    // Cases: no elements, an element without fields, and an empty field value. Then markup
    // characters with tab, newline, CR and DEL, and multi-byte UTF-8 text.
    const std::vector<Elements> cases = {
        {},
        {{"meta", {}}},
        {{"meta", {{"total", "2"}}}, {"file", {{"name", "a.txt"}, {"size", ""}, {"path", "/alice/x"}}}},
        {{"file", {{"name", "<&>\"' tab\there\nline\rcr\x7f"}}}},
        {{"file", {{"name", "caf\xc3\xa9 \xe2\x82\xac"}, {"note", "\xf0\x9f\x98\x80 & <"}}}},
    };
    for (const Elements& elements : cases) {
        FakeXmlReply reply("entries");
        for (const auto& [name, fields] : elements) {
            // Elements named "meta" go through meta(), all others through record(), while the
            // writer sees them all alike.
            if (name == "meta")
                reply.meta(fields);
            else
                reply.record(name, fields);
        }
        EXPECT_EQ(reply.str(), writtenByTheXmlWriter("entries", elements));
    }
    // Text no XML can hold is refused as the writer refuses it.
    FakeXmlReply bad("entries");
    bad.record("file", {{"name", std::string("a\x01b")}});
    // The refusal comes when the text is written, from str(), not when the record is added.
    EXPECT_ANY_THROW(bad.str());
}
