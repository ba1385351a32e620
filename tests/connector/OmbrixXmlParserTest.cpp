/*
 * Tests the reader that turns an XML reply into records. A handler named after the record element
 * collects each such element's child texts into a name-to-text map and keeps a separate meta list.
 * The parser drives the handler from a stream and throws Poco exceptions on bad input. The tests
 * read the handler's lists even after a failure, so they also pin down what a broken or oversized
 * reply leaves behind. They check that document type declarations, entity expansion and size caps
 * are refused.
 */
#include "LogCapture.h"
#include "OmbrixXmlHandler.h"
#include "ombrixcbfs_XmlParser.h"

#include "TempDir.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using Ombrix::OmbrixXmlHandler;
using Ombrix::OmbrixXmlParser;

namespace {
using Fields = std::map<std::string, std::string>;

// Records are compared by value. A null entry becomes an empty map, so it still shows in the
// comparison.
std::vector<Fields> plain(const RecordList& records)
{
    std::vector<Fields> result;
    for (const auto& r : records)
        result.push_back(r ? *r : Fields());
    return result;
}

struct Parsed {
    std::vector<Fields> records;
    std::vector<Fields> meta;
    bool failed = false;
};

// The exception is caught and the lists are read anyway, so a case can assert both that parsing
// failed and which records came before the failure.
Parsed parseWithHandler(const std::string& recordName, const std::string& xml)
{
    OmbrixXmlHandler handler(recordName);
    std::istringstream in(xml);
    Parsed parsed;
    try {
        OmbrixXmlParser::parse(handler, in);
    } catch (const Poco::Exception&) {
        parsed.failed = true;
    }
    parsed.records = plain(handler.getParsedData());
    parsed.meta = plain(handler.getMetaData());
    return parsed;
}
} // namespace

struct XmlCase {
    std::string name;
    std::string recordName;
    std::string xml;
    std::vector<Fields> records;
    std::vector<Fields> meta;
    bool failed;
};

// Makes gtest print only the case name when a parameterised case fails, rather than the raw bytes
// of the struct.
void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.name; }

class AwkwardReplies : public ::testing::TestWithParam<XmlCase> {};

TEST_P(AwkwardReplies, BecomeTheseRecords)
{
    const XmlCase& c = GetParam();
    const Parsed parsed = parseWithHandler(c.recordName, c.xml);
    EXPECT_EQ(parsed.failed, c.failed);
    EXPECT_EQ(parsed.records, c.records);
    EXPECT_EQ(parsed.meta, c.meta);
}

// The lambda at the end turns each case name into the test name, so names must be unique
// identifiers. Note that with <a>x<b>y</b>z</a> the text after the nested child joins its value
// while the text before it is lost. A truncated reply keeps its two complete records and still
// reports failure.
INSTANTIATE_TEST_SUITE_P(
    Table, AwkwardReplies,
    ::testing::Values(
        XmlCase{"flat", "entry", "<list><entry><name>a</name><size>12</size></entry></list>", {{{"name", "a"}, {"size", "12"}}}, {}, false},
        XmlCase{"meta_beside_records", "entry",
                "<list><meta><total>2</total></meta><entry><name>a</name></entry><entry><name>b</name></entry></list>",
                {{{"name", "a"}}, {{"name", "b"}}}, {{{"total", "2"}}}, false},
        XmlCase{"repeated_field_keeps_last", "command",
                "<r><command><result>0</result><result>1</result></command></r>", {{{"result", "1"}}}, {}, false},
        XmlCase{"empty_child_and_empty_record", "command", "<r><command><message/></command><command/></r>",
                {{{"message", ""}}, {}}, {}, false},
        XmlCase{"whitespace_between_children", "entry", "<l>\n <entry>\n  <name>a</name>\n  <type>dir</type>\n </entry>\n</l>",
                {{{"name", "a"}, {"type", "dir"}}}, {}, false},
        XmlCase{"nested_children", "entry", "<l><entry><a><b>x</b></a></entry></l>", {{{"b", "x"}}}, {}, false},
        XmlCase{"nested_with_text_around", "entry", "<l><entry><a>x<b>y</b>z</a></entry></l>", {{{"b", "yz"}}}, {}, false},
        XmlCase{"text_directly_in_record_is_dropped", "entry", "<l><entry>loose<name>a</name></entry></l>",
                {{{"name", "a"}}}, {}, false},
        XmlCase{"cdata_counts_as_text", "command",
                "<r><command><message><![CDATA[a <b> & c]]></message></command></r>", {{{"message", "a <b> & c"}}}, {}, false},
        XmlCase{"predefined_entities_decoded", "command", "<r><command><message>a &amp; b &lt;c&gt;</message></command></r>",
                {{{"message", "a & b <c>"}}}, {}, false},
        XmlCase{"prefixed_names_match_by_local_name", "command",
                "<x:r xmlns:x=\"urn:x\"><x:command><x:result>1</x:result></x:command></x:r>", {{{"result", "1"}}}, {}, false},
        XmlCase{"attributes_comments_and_outside_elements_ignored", "entry",
                "<l a=\"1\"><!-- c --><junk>j</junk><entry id=\"9\"><name>a</name></entry><?pi x?></l>",
                {{{"name", "a"}}}, {}, false},
        XmlCase{"other_record_name_gives_nothing", "status", "<l><entry><name>a</name></entry></l>", {}, {}, false},
        XmlCase{"truncated_after_second_of_three", "entry",
                "<l><entry><n>1</n></entry><entry><n>2</n></entry><entry><n>3", {{{"n", "1"}}, {{"n", "2"}}}, {}, true},
        XmlCase{"not_xml", "command", "<html><body>Bad gateway", {}, {}, true},
        XmlCase{"empty_body", "command", "", {}, {}, true}),
    [](const ::testing::TestParamInfo<XmlCase>& info) { return info.param.name; });

TEST(XmlReader, ExternalEntitiesAreNeverExpanded)
{
    TestSupport::TempDir dir;
    const std::string secretFile = dir / "secret.txt";
    TestSupport::writeFile(secretFile, "TOP-SECRET-CONTENT");
    // The entity names a real file with known content, so a leak would show up as that text in a
    // field even when the parse fails.
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY leak SYSTEM \"file://" + secretFile +
                            "\">]><r><command><message>&leak;</message></command></r>";
    const Parsed parsed = parseWithHandler("command", xml);
    EXPECT_TRUE(parsed.failed) << "a reply with a document type declaration is refused";
    for (const auto& record : parsed.records) {
        for (const auto& field : record)
            EXPECT_EQ(field.second.find("TOP-SECRET"), std::string::npos);
    }
}

TEST(XmlReader, RepliesOverACapAreRefusedAndKeepNothingBeyondIt)
{
    Ombrix::OmbrixReplyLimits limits;
    limits.fieldText = 16;
    limits.records = 2;
    struct Case {
        std::string xml;
        std::string failure;
    };
    // The first case puts 17 bytes against a 16-byte cap. In the second, two entries and a meta
    // element count as three records against a cap of two. The third, exactly 16 bytes and two
    // records, is the boundary that must pass.
    for (const Case& c : {Case{"<r><entry><name>0123456789abcdefX</name></entry></r>", "longer than 16 bytes"},
                          Case{"<r><entry/><entry/><meta/></r>", "more than 2 records"},
                          Case{"<r><entry><name>0123456789abcdef</name></entry><entry/></r>", ""}}) {
        OmbrixXmlHandler handler("entry");
        handler.setLimits(limits);
        std::istringstream in(c.xml);
        std::string failure;
        try {
            OmbrixXmlParser::parse(handler, in);
        } catch (const Poco::DataFormatException& exc) {
            failure = exc.message();
        }
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "") << c.xml;
            EXPECT_EQ(handler.getParsedData().size(), 2u);
        } else {
            // Only part of the message is matched, so the wording around the number may change.
            EXPECT_NE(failure.find(c.failure), std::string::npos) << c.xml << " -> " << failure;
            EXPECT_TRUE(handler.failed());
        }
    }
    // The memory the records would hold is capped as a whole too.
    limits = Ombrix::OmbrixReplyLimits();
    limits.recordMemory = 4096;
    OmbrixXmlHandler handler("entry");
    handler.setLimits(limits);
    // A hundred entries of 100 bytes hold about 10000 bytes of text, more than the 4096-byte cap.
    // The parse therefore throws part way through, and fewer than 100 records remain.
    std::string xml = "<r>";
    for (int i = 0; i < 100; ++i)
        xml += "<entry><a>" + std::string(100, 'x') + "</a></entry>";
    xml += "</r>";
    std::istringstream in(xml);
    EXPECT_THROW(OmbrixXmlParser::parse(handler, in), Poco::DataFormatException);
    EXPECT_LT(handler.getParsedData().size(), 100u);
}

TEST(XmlReader, EntityExpansionBombIsRefused)
{
    // Each level names the one below it ten times, so a11 would expand to 32 x 10^11 bytes. The
    // parse must fail, and no field may reach a million bytes.
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    for (int i = 1; i < 12; ++i) {
        xml += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            xml += "&a" + std::to_string(i - 1) + ";";
        xml += "\">";
    }
    xml += "]><r><command><message>&a11;</message></command></r>";
    const Parsed parsed = parseWithHandler("command", xml);
    EXPECT_TRUE(parsed.failed);
    for (const auto& record : parsed.records) {
        for (const auto& field : record)
            EXPECT_LT(field.second.size(), 1000000u);
    }
}

TEST(XmlReader, ParseOmbrixXmlLogsAMalformedDocumentAndKeepsWhatCameBefore)
{
    LogCapture log;
    std::istringstream in("<l><entry><n>1</n></entry><entry><n>2</n></entry><entry><n>3");
    // parseOmbrixXML does not throw on a malformed reply. It logs with the prefix checked below
    // and returns the records completed before the error.
    const RecordList records = OmbrixXmlParser::parseOmbrixXML("entry", in);
    EXPECT_EQ(plain(records), (std::vector<Fields>{{{"n", "1"}}, {{"n", "2"}}}));
    EXPECT_TRUE(log.contains("parseOmbrixXML : "));

    std::istringstream empty("");
    // An empty stream gives an empty list, not an exception.
    EXPECT_TRUE(OmbrixXmlParser::parseOmbrixXML("entry", empty).empty());
}

TEST(XmlReader, ParseOmbrixXmlReturnsNoMetaRecords)
{
    std::istringstream in("<l><meta><total>1</total></meta><entry><n>1</n></entry></l>");
    EXPECT_EQ(plain(OmbrixXmlParser::parseOmbrixXML("entry", in)), (std::vector<Fields>{{{"n", "1"}}}));
}

TEST(XmlReader, ASecondParseStartsWithEmptyLists)
{
    OmbrixXmlHandler handler("entry");
    std::istringstream first("<l><entry><n>1</n></entry></l>");
    // The same handler is reused, and its lists are reset at the start of each parse, so only the
    // second document's record remains.
    OmbrixXmlParser::parse(handler, first);
    std::istringstream second("<l><entry><n>2</n></entry></l>");
    OmbrixXmlParser::parse(handler, second);
    EXPECT_EQ(plain(handler.getParsedData()), (std::vector<Fields>{{{"n", "2"}}}));
}

TEST(XmlReader, PrintParsedDataWritesMetaThenRecordsAtDebugLevel)
{
    OmbrixXmlHandler handler("entry");
    std::istringstream in("<l><meta><total>1</total></meta><entry><n>1</n></entry></l>");
    OmbrixXmlParser::parse(handler, in);
    // Capture starts after parsing, so only the print's lines are compared. In order they are the
    // meta header and fields, the record header and fields, then a line of asterisks.
    LogCapture log;
    handler.printParsedData();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{" === META DATA  ===", "total : 1", " === RECORD DATA  ===",
                                                     "n : 1", " ********************************** "}));
}
