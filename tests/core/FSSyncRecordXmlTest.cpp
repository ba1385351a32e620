// The element form of the record reader.

#include "FSSyncRecord.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using Ombrix::Sync::FSSyncRecord;

namespace {

// These three strings go into every fromXMLRecord call. The "/alice" prefix of the server paths
// below is what the tests expect to turn into "My Files".
const std::string ACCOUNT = "alice";
const std::string NETWORK = "Network Folders";
const std::string SYNC_FOLDER = "/alice/docs";
const std::string ID_TEXT = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// 2015-03-01 10:20:30 UTC as a UTC time value.
const Poco::Int64 MARCH_2015_UTC = 1425205230LL * 10000000LL + 122192928000000000LL;

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields folderFields()
{
    // The values test parsing as well as copying. "1,234" carries a group separator. The "&" and
    // "<>" characters must survive escaping. A parent of "/" marks the root, and the flags "SKIP"
    // must stay plain text. Type "0" makes this a folder.
    return {{"id", ID_TEXT},          {"updateversion", "1,234"}, {"updatepeer", "server"},
            {"createversion", "7"},   {"createpeer", "laptop"},  {"isdeleted", "0"},
            {"type", "0"},            {"name", "docs & more"},   {"parent", "/"},
            {"fullpath", "/alice/docs & more"}, {"size", "0"},   {"modified", "2015-03-01 10:20:30"},
            {"attribs", "x,"},        {"flags", "SKIP"},         {"friendly", "Alice's <Laptop>"}};
}

// The copy keeps the order of the input. A key in `changes` that is not in `fields` is ignored,
// and only the one key equal to `drop` is left out; the default "" drops nothing here. For
// example, changed(folderFields(), {{"type", "1"}}, "size") gives 14 elements with type "1" and no
// size.
Fields changed(Fields fields, const std::map<std::string, std::string>& changes, const std::string& drop = "")
{
    Fields out;
    for (auto& [key, value] : fields) {
        if (key == drop)
            continue;
        auto it = changes.find(key);
        out.emplace_back(key, it == changes.end() ? value : it->second);
    }
    return out;
}

// Reads `fields` as the children of one "record" element, written out as escaped XML text.
class XmlRecord {
public:
    // Only values are escaped, so keys must already be valid element names. Quotes need no
    // escaping in element text, so "Alice's <Laptop>" is written as "Alice's &lt;Laptop&gt;". The
    // newline after each child adds whitespace text nodes between the elements, which the reader
    // must skip.
    explicit XmlRecord(const Fields& fields)
    {
        std::string xml = "<record>";
        for (const auto& [key, value] : fields) {
            std::string escaped;
            for (char c : value)
                escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
            xml += "<" + key + ">" + escaped + "</" + key + ">\n";
        }
        xml += "</record>";
        Poco::XML::DOMParser parser;
        document_ = parser.parseString(xml);
    }
    // The returned element belongs to document_, so it is valid only while this XmlRecord lives.
    const Poco::XML::Element* element() const { return document_->documentElement(); }

private:
    Poco::AutoPtr<Poco::XML::Document> document_;
};

// The XML object outlives the call because it is a local here. The same record may be read into
// again: fields whose elements are absent keep their earlier values.
bool read(FSSyncRecord& record, const Fields& fields)
{
    const XmlRecord xml(fields);
    return record.fromXMLRecord(ACCOUNT, SYNC_FOLDER, xml.element(), NETWORK);
}

} // namespace

TEST(FSSyncRecordXml, ReadsEveryElementAndTheFolderTime)
{
    FSSyncRecord record;
    // ASSERT stops the test here, since checking fields after a refused read would be meaningless.
    ASSERT_TRUE(read(record, folderFields()));
    EXPECT_EQ(record.id.toString(), ID_TEXT);
    // The group separator is ignored, so "1,234" reads as 1234.
    EXPECT_EQ(record.updatedVersion, 1234);
    EXPECT_EQ(record.updatedPeer, "server");
    EXPECT_EQ(record.createdVersion, 7);
    EXPECT_EQ(record.createdPeer, "laptop");
    EXPECT_EQ(record.isDeleted, 0);
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.name, "docs & more");
    EXPECT_EQ(record.syncFolderPath, SYNC_FOLDER);
    // "/" is the root: no parent. No skip rule: the flags stay flags and the paths are real.
    EXPECT_EQ(record.parent, "");
    EXPECT_EQ(record.localParent, "");
    EXPECT_EQ(record.fullPath, "/alice/docs & more");
    // The account prefix "/alice" is replaced by "My Files", while fullPath keeps the server form.
    EXPECT_EQ(record.localFullPath, "My Files/docs & more");
    EXPECT_EQ(record.flags, "SKIP");
    // A folder's time is read too.
    EXPECT_EQ(record.modified, MARCH_2015_UTC);
    EXPECT_EQ(record.attribs, "x,");
    EXPECT_EQ(record.friendlyName, "Alice's <Laptop>");
}

// The record is reused across both reads, so the second read must overwrite the local paths set by
// the first.
TEST(FSSyncRecordXml, PathsKeepOutOfTheNetworkFolderAndAreNotRefusedForIt)
{
    FSSyncRecord record;
    ASSERT_TRUE(read(record, changed(folderFields(), {{"parent", "/EXTERNAL/share"},
                                                      {"fullpath", "/EXTERNAL/share/docs & more"}})));
    EXPECT_EQ(record.fullPath, "/EXTERNAL/share/docs & more");
    // Paths under "/EXTERNAL" get no local path, yet the read still succeeds.
    EXPECT_EQ(record.localFullPath, "");
    EXPECT_EQ(record.localParent, "");

    ASSERT_TRUE(read(record, changed(folderFields(), {{"parent", "/SHARED/bob/x"}, {"fullpath", "/SHARED/bob/x/y"}})));
    // "/SHARED/bob" maps to "Shared with Me/bob".
    EXPECT_EQ(record.localParent, "Shared with Me/bob/x");
    EXPECT_EQ(record.localFullPath, "Shared with Me/bob/x/y");
}

// Each pass drops one optional element from a file record (type "1"). The preset values show that
// an absent element leaves its field untouched and a present one overwrites it.
TEST(FSSyncRecordXml, OptionalElementsAreReadOnlyWhenPresent)
{
    const Fields file = changed(folderFields(), {{"type", "1"}, {"size", "2,048"}, {"parent", "/alice"},
                                                 {"flags", ""}});
    for (const std::string& key : {"parent", "size", "modified", "attribs", "flags", "friendly"}) {
        FSSyncRecord record;
        record.parent = "p";
        record.localParent = "lp";
        record.size = 5;
        record.modified = 6;
        record.attribs = "a";
        record.flags = "f";
        record.friendlyName = "n";
        ASSERT_TRUE(read(record, changed(file, {}, key))) << key;
        EXPECT_EQ(record.parent, key == "parent" ? "p" : "/alice") << key;
        EXPECT_EQ(record.localParent, key == "parent" ? "lp" : "My Files") << key;
        // "2,048" reads as 2048, just as "1,234" does.
        EXPECT_EQ(record.size, key == "size" ? 5 : 2048) << key;
        EXPECT_EQ(record.modified, key == "modified" ? 6 : MARCH_2015_UTC) << key;
        EXPECT_EQ(record.attribs, key == "attribs" ? "a" : "x,") << key;
        EXPECT_EQ(record.flags, key == "flags" ? "f" : "") << key;
        EXPECT_EQ(record.friendlyName, key == "friendly" ? "n" : "Alice's <Laptop>") << key;
    }
}

// Each required element is refused in two ways: when it is left out and when it is present but
// empty.
TEST(FSSyncRecordXml, RefusesMissingEmptyOrBadElements)
{
    for (const std::string& key : {"id", "updateversion", "updatepeer", "createversion", "createpeer", "isdeleted",
                                   "type", "name", "fullpath"}) {
        FSSyncRecord missing;
        EXPECT_FALSE(read(missing, changed(folderFields(), {}, key))) << "missing " << key;
        FSSyncRecord empty;
        EXPECT_FALSE(read(empty, changed(folderFields(), {{key, ""}}))) << "empty " << key;
    }
    // Each map changes one element of an otherwise valid record; the failure message prints that
    // one key and value.
    const std::vector<std::map<std::string, std::string>> bad{
        {{"id", "not-a-uuid"}},
        {{"updateversion", "ten"}},
        {{"isdeleted", "no"}},
        {{"size", ""}},
        {{"modified", "never"}},
        // Server names never lead out of the sync folder.
        {{"name", ".."}},
        {{"name", "a/b"}},
        {{"fullpath", "/alice/../../etc"}},
        {{"parent", "/alice/.."}},
    };
    for (const auto& change : bad) {
        FSSyncRecord record;
        EXPECT_FALSE(read(record, changed(folderFields(), change))) << change.begin()->first << "="
                                                                    << change.begin()->second;
    }
    FSSyncRecord record;
    // A null element is refused rather than dereferenced.
    EXPECT_FALSE(record.fromXMLRecord(ACCOUNT, SYNC_FOLDER, nullptr, NETWORK));
}
