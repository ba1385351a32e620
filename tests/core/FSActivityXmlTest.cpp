// The activity log as XML text, read back with an XML parser.

#include "DbTestSupport.h"

#include "Util.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/DateTime.h>
#include <Poco/Timespan.h>

#include <map>
#include <string>
#include <vector>

using namespace DbTest;
using Ombrix::Sync::FSActivity;

namespace {

using Row = std::map<std::string, std::string>;

// Holds the text of meta/total (kept as text, so tests compare it with strings such as "8") and
// one map per activity element.
struct Parsed {
    std::string total;
    std::vector<Row> rows;
};

// Fails the test (and gives nothing) when the text is not well-formed XML.
Parsed parse(const std::string& xml)
{
    Parsed out;
    Poco::AutoPtr<Poco::XML::Document> doc;
    try {
        Poco::XML::DOMParser parser;
        doc = parser.parseString(xml);
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << e.displayText() << " in " << xml;
        // Returns an empty Parsed, so the callers' row-count assertions fail rather than index
        // into nothing.
        return out;
    }
    out.total = doc->documentElement()->getChildElement("meta")->getChildElement("total")->innerText();
    Poco::AutoPtr<Poco::XML::NodeList> activities = doc->getElementsByTagName("activity");
    for (unsigned long i = 0; i < activities->length(); ++i) {
        Row row;
        // Each child node of an activity becomes a map entry from its node name to its text; a
        // repeated name keeps the last text.
        for (Poco::XML::Node* child = activities->item(i)->firstChild(); child; child = child->nextSibling())
            row[child->nodeName()] = child->innerText();
        out.rows.push_back(row);
    }
    return out;
}

class FSActivityXml : public DbFixture {
protected:
    // An entry dated `ageSeconds` before now.
    int add(int type, Poco::Int64 ageSeconds, const std::string& message = "m", int level = FSActivity::LEVEL_NORMAL,
            const std::string& path = "My Files/p", const std::string& who = "pc")
    {
        auto a = std::make_shared<FSActivity>(level, type, message, path, who);
        // The date is the current time minus ageSeconds, so 90 gives an entry a minute and a half
        // old when the XML is built.
        a->date = Poco::DateTime() - Poco::Timespan(ageSeconds, 0);
        EXPECT_TRUE(db->activityAdd(a));
        return a->id;
    }
};

} // namespace

TEST_F(FSActivityXml, ListsNewestFirstWithLabelsAndEscapedTexts)
{
    // Ampersand, angle brackets, both quotes, a control byte and a closing tag all have to survive
    // the XML writer.
    const std::string hostile = "a & b <c> \"d\" 'e' \x01 </message>";
    const std::map<int, std::string> labels{{1, "Download"}, {2, "Upload"},   {3, "Conflict"}, {4, "Delete"},
                                            {5, "Error"},    {6, "Error"},    {7, "Download"}, {9, "Download"}};
    // Ages fall from 1000 as the type rises, so type 1 is the oldest and type 9 the newest.
    // Newest-first listing therefore puts type 9 at index 0 and type 1 at index 7, which is why
    // index counts down from 7.
    Poco::Int64 age = 1000;
    for (const auto& [type, label] : labels)
        add(type, age--, hostile, 2, "My Files/" + hostile, hostile);

    const Parsed all = parse(db->activityCollectionGetXML(-1, 0, 0));
    EXPECT_EQ(all.total, "8");
    ASSERT_EQ(all.rows.size(), 8u);
    // The control byte comes back as U+FFFD, the replacement character, in UTF-8; the other
    // characters come back unchanged.
    const std::string shown = "a & b <c> \"d\" 'e' \xEF\xBF\xBD </message>";
    int index = 7;
    for (const auto& [type, label] : labels) {
        const Row& row = all.rows[static_cast<std::size_t>(index--)];
        EXPECT_EQ(row.at("type"), label) << type;
        EXPECT_EQ(row.at("level"), "2");
        EXPECT_EQ(row.at("message"), shown);
        EXPECT_EQ(row.at("path"), "My Files/" + shown);
        EXPECT_EQ(row.at("who"), shown);
        EXPECT_FALSE(row.at("when").empty());
    }

    // A page of the list; the total still counts every selected entry.
    const Parsed page = parse(db->activityCollectionGetXML(-1, 2, 3));
    EXPECT_EQ(page.total, "8");
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows[0].at("id"), all.rows[2].at("id"));
    EXPECT_EQ(page.rows[2].at("id"), all.rows[4].at("id"));

    // A source selects the entries of that type.
    const Parsed uploads = parse(db->activityCollectionGetXML(FSActivity::UPLOAD, 0, -5));
    EXPECT_EQ(uploads.total, "1");
    ASSERT_EQ(uploads.rows.size(), 1u);
    EXPECT_EQ(uploads.rows[0].at("type"), "Upload");
}

TEST_F(FSActivityXml, ByLevelShowsTheAgeAndEndsAfterAWeek)
{
    const Poco::Int64 day = 86400;
    add(FSActivity::UPLOAD, 8 * day + 60, "old");
    add(FSActivity::CONFLICT, 7 * day + 3600, "a week", FSActivity::LEVEL_HIGH);
    add(FSActivity::DELETE, 2 * day + 60, "two days");
    add(FSActivity::DOWNLOAD, 90, "minutes & <more>");

    // The total counts all four entries, but the rows stop at three. The entry eight days old is
    // left out, while the one a week and an hour old is still listed.
    const Parsed all = parse(db->activityCollectionGetXMLByLevel(-1, 0, 0));
    EXPECT_EQ(all.total, "4");
    ASSERT_EQ(all.rows.size(), 3u);
    EXPECT_EQ(all.rows[0].at("message"), "minutes & <more>");
    EXPECT_EQ(all.rows[0].at("elapsed"), Ombrix::Util::readableTimeSpan(90));
    // In this listing the type is shown as its number, not as a label, and the rows carry no path
    // child.
    EXPECT_EQ(all.rows[0].at("type"), "1");
    EXPECT_EQ(all.rows[1].at("elapsed"), Ombrix::Util::readableTimeSpan(2 * day + 60));
    EXPECT_EQ(all.rows[2].at("message"), "a week");
    EXPECT_EQ(all.rows[2].at("type"), "3");
    EXPECT_EQ(all.rows[2].count("path"), 0u);

    // The level filter keeps only the LEVEL_HIGH entry, which is shown as "3".
    const Parsed high = parse(db->activityCollectionGetXMLByLevel(FSActivity::LEVEL_HIGH, 0, 10));
    EXPECT_EQ(high.total, "1");
    ASSERT_EQ(high.rows.size(), 1u);
    EXPECT_EQ(high.rows[0].at("level"), "3");
}

TEST_F(FSActivityXml, WithoutADatabaseOrTableTheListIsEmpty)
{
    add(FSActivity::UPLOAD, 10);
    RawDb(path()).exec("DROP TABLE ACTIVITY;");
    EXPECT_EQ(db->activityCollectionGetXML(-1, 0, 0), "<activities></activities>");
    EXPECT_EQ(db->activityCollectionGetXMLByLevel(-1, 0, 0), "<activities></activities>");
    // Calls made after closeDB answer with the same bare empty element as those made after the
    // table was dropped.
    db->closeDB();
    EXPECT_EQ(db->activityCollectionGetXML(-1, 0, 0), "<activities></activities>");
    EXPECT_EQ(db->activityCollectionGetXMLByLevel(2, 0, 0), "<activities></activities>");
}
