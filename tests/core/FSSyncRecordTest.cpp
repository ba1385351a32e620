/*
 * Exercises FSSyncRecord: its constructors, getters that hand out members by reference, parsing of
 * a server record from a key/value RecordMap (fromSAXRecord) and from an XML element
 * (fromXMLRecord), and round trips through raw bytes and a VariantRow. The SAX fixture swaps the
 * "Sync" logger's channel for a capturing one at trace level and restores both in TearDown, so
 * tests can assert the count, priority and text of each line a rejection logs. Record builders
 * start from one valid record and change or drop single fields, so each test isolates one rule.
 * The rules covered are path translation into "My Files", "Shared with Me" and the network folder,
 * number and time formats, the SKIP flag, and refusal of names and paths with dot segments,
 * slashes or NUL bytes.
 */
#include "FSSyncRecord.h"

#include "DataSyncRecord.h"
#include "Exception.h"
#include "RecordMap.h"
#include "VariantRow.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/UUID.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

using Ombrix::DataSync::DataSyncRecord;
using Ombrix::Sync::FSSyncRecord;
using ::testing::HasSubstr;

namespace {

// Account name. Paths under its server root translate to "My Files" locally, and the match is
// case-sensitive (see AccountCase).
const std::string ACCOUNT = "alice";
// Local folder that /EXTERNAL paths map under in fromSAXRecord; fromXMLRecord leaves such paths
// untranslated.
const std::string NETWORK = "Network Folders";
// Copied unchanged into syncFolderPath by both parsers.
const std::string SYNC_FOLDER = "/alice/docs";
// Most rejection messages contain this id, so the tests match on it.
const std::string ID_TEXT = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// 2015-03-01 10:20:30 UTC: epoch seconds 1425205230, times 10^7, plus the 1582 offset.
const Poco::Int64 MARCH_2015_UTC = 1425205230LL * 10000000LL + 122192928000000000LL;

// Keeps what reaches the "Sync" logger so a test can tell which failure was reported.
class CapturingChannel : public Poco::Channel {
public:
    // Takes the lock around the append because the logger may call in from any thread.
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(msg);
    }
    // Returns a copy taken under the lock, so a test can inspect it while logging goes on.
    std::vector<Poco::Message> messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<Poco::Message> messages_;
};

class FSSyncRecordSAXTest : public ::testing::Test {
protected:
    // Saves the previous channel and level before replacing them. Trace level is needed because
    // the numeric-field rejections log at PRIO_TRACE and would otherwise be dropped.
    void SetUp() override
    {
        Poco::Logger& logger = Poco::Logger::get("Sync");
        oldChannel_ = logger.getChannel();
        oldLevel_ = logger.getLevel();
        // channel_ holds a reference, so the test can still read the captured lines after the
        // logger lets go of the channel.
        channel_ = new CapturingChannel;
        logger.setChannel(channel_);
        logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    // Restores the old channel and level so tests outside this fixture log as before.
    void TearDown() override
    {
        Poco::Logger& logger = Poco::Logger::get("Sync");
        logger.setChannel(oldChannel_);
        logger.setLevel(oldLevel_);
    }

    // A delta record for the file docs/a.txt in the account's own folder.
    static RecordMap goodFile()
    {
        // Type 1 is a file, so the modified time is parsed. Every key the parsers look up is
        // present and valid, so a test that changes one field sees only that field's effect.
        RecordMap r = makeRecordMap();
        (*r)["id"] = ID_TEXT;
        (*r)["updateversion"] = "42";
        (*r)["updatepeer"] = "server";
        (*r)["createversion"] = "7";
        (*r)["createpeer"] = "laptop";
        (*r)["isdeleted"] = "0";
        (*r)["type"] = "1";
        (*r)["name"] = "a.txt";
        (*r)["parent"] = "/alice/docs";
        (*r)["fullpath"] = "/alice/docs/a.txt";
        (*r)["size"] = "1024";
        (*r)["modified"] = "2015-03-01 10:20:30";
        (*r)["attribs"] = "x,";
        (*r)["flags"] = "";
        (*r)["friendly"] = "Alice's Laptop";
        return r;
    }

    // Overwrites or adds each changed key on the given map and returns it; keys not in changes
    // keep goodFile's values.
    static RecordMap with(RecordMap base, const std::map<std::string, std::string>& changes)
    {
        for (const auto& [key, value] : changes)
            (*base)[key] = value;
        return base;
    }

    // Uses the overload without a failure string; tests that need the reason call the
    // five-argument form directly.
    bool parse(FSSyncRecord& record, const RecordMap& fields)
    {
        return record.fromSAXRecord(ACCOUNT, SYNC_FOLDER, fields, NETWORK);
    }

    // A snapshot; lines logged after this call are not in it.
    std::vector<Poco::Message> logged() { return channel_->messages(); }

    Poco::AutoPtr<CapturingChannel> channel_;

private:
    Poco::Channel::Ptr oldChannel_;
    int oldLevel_ = Poco::Message::PRIO_INFORMATION;
};

} // namespace

// An unset record has type -1, zero numbers, a null UUID and every text member empty.
TEST(FSSyncRecordTest, DefaultRecordIsUnset)
{
    FSSyncRecord record;
    EXPECT_EQ(-1, record.type);
    EXPECT_EQ(0, record.size);
    EXPECT_EQ(0, record.modified);
    EXPECT_TRUE(record.id.isNull());
    EXPECT_EQ(0, record.isDeleted);
    for (const std::string* text : {&record.name, &record.parent, &record.fullPath, &record.attribs,
                                    &record.flags, &record.friendlyName, &record.syncFolderPath,
                                    &record.localFullPath, &record.localParent, &record.fileCRC,
                                    &record.fileModTime})
        EXPECT_TRUE(text->empty());
}

// localParent comes before localFullPath in both argument lists; a swap would put files into
// their own parent's place.
TEST(FSSyncRecordTest, ConstructorsPlaceEveryArgument)
{
    // Scan-side constructor: no version fields, and syncFolderPath, localParent, localFullPath
    // come last. CRC and mod time stay empty.
    const Poco::UUID id(ID_TEXT);
    FSSyncRecord scanned(id, 1, "a.txt", "/alice/docs", "/alice/docs/a.txt", 10, 20, "x,", "F", "pc",
                         "/alice", "My Files/docs", "My Files/docs/a.txt");
    EXPECT_EQ(id, scanned.id);
    EXPECT_EQ(1, scanned.type);
    EXPECT_EQ("a.txt", scanned.name);
    EXPECT_EQ("/alice/docs", scanned.parent);
    EXPECT_EQ("/alice/docs/a.txt", scanned.fullPath);
    EXPECT_EQ(10, scanned.size);
    EXPECT_EQ(20, scanned.modified);
    EXPECT_EQ("x,", scanned.attribs);
    EXPECT_EQ("F", scanned.flags);
    EXPECT_EQ("pc", scanned.friendlyName);
    EXPECT_EQ("/alice", scanned.syncFolderPath);
    EXPECT_EQ("My Files/docs", scanned.localParent);
    EXPECT_EQ("My Files/docs/a.txt", scanned.localFullPath);
    EXPECT_TRUE(scanned.fileCRC.empty());
    EXPECT_TRUE(scanned.fileModTime.empty());

    // Read back below as id, update version and peer, create version and peer, then isDeleted.
    const DataSyncRecord base(id, 5, "up", 3, "cr", 1);
    FSSyncRecord loaded(base, 0, "d", "/alice", "/alice/d", 0, 0, "", "", "pc", "/alice", "My Files",
                        "My Files/d", "crc", "2020-01-02 03:04:05");
    EXPECT_EQ(id, loaded.id);
    EXPECT_EQ(5, loaded.updatedVersion);
    EXPECT_EQ("up", loaded.updatedPeer);
    EXPECT_EQ(3, loaded.createdVersion);
    EXPECT_EQ("cr", loaded.createdPeer);
    EXPECT_EQ(1, loaded.isDeleted);
    EXPECT_EQ("My Files", loaded.localParent);
    EXPECT_EQ("My Files/d", loaded.localFullPath);
    EXPECT_EQ("crc", loaded.fileCRC);
    EXPECT_EQ("2020-01-02 03:04:05", loaded.fileModTime);

    // The copy keeps the local-only members as well as the server ones.
    FSSyncRecord copy(loaded);
    EXPECT_EQ(loaded.id, copy.id);
    EXPECT_EQ(loaded.updatedPeer, copy.updatedPeer);
    EXPECT_EQ(loaded.isDeleted, copy.isDeleted);
    EXPECT_EQ(loaded.localFullPath, copy.localFullPath);
    EXPECT_EQ(loaded.fileCRC, copy.fileCRC);
    EXPECT_EQ(loaded.fileModTime, copy.fileModTime);
}

// The record is reached back through a base-class pointer, so the getters must work on the real
// object, not on a copy.
TEST(FSSyncRecordTest, TextGettersHandOutTheMemberItself)
{
    auto record = std::make_shared<FSSyncRecord>();
    std::shared_ptr<DataSyncRecord> asBase = record;
    auto back = std::dynamic_pointer_cast<FSSyncRecord>(asBase);
    ASSERT_TRUE(back);

    // Assigning through the returned reference changes the record itself.
    back->getLocalFullPath() = "My Files/x";
    back->getFileCRC() += "abc";
    back->setSize(99);
    // setIsDeleted stores 1 for true and 0 for false.
    back->setIsDeleted(true);
    EXPECT_EQ("My Files/x", record->localFullPath);
    EXPECT_EQ("abc", record->fileCRC);
    EXPECT_EQ(99, record->getSize());
    EXPECT_EQ(1, record->isDeleted);
    back->setIsDeleted(false);
    EXPECT_EQ(0, record->isDeleted);
    // The base view of this type reports no conflict resolution strategy.
    EXPECT_FALSE(asBase->getConflictResolutionStrategy());
}

TEST_F(FSSyncRecordSAXTest, FileTimeInAnyLayoutTheParserReadsIsTaken)
{
    // One record in another layout must not cost the folder its whole delta.
    for (const std::string modified : {"2015-03-01 10:20:30", "2015-3-1 10:20:30", "2015-03-01 10:20:30.250",
                                       "2015-03-01T10:20:30", "2015-03-01T10:20:30.5Z", "2015-03-01 10:20:30x"}) {
        // failure starts as "stale" to show that a successful parse clears it.
        FSSyncRecord record;
        std::string failure = "stale";
        ASSERT_TRUE(record.fromSAXRecord(ACCOUNT, SYNC_FOLDER, with(goodFile(), {{"modified", modified}}), NETWORK,
                                         failure))
            << modified;
        // All six layouts give the same value: zero-padding is optional, and the T separator, the
        // Z suffix and trailing text are accepted. The fraction (.250, .5) is not kept.
        EXPECT_EQ(MARCH_2015_UTC, record.modified) << modified;
        EXPECT_TRUE(failure.empty()) << modified;
    }
}

// The five-argument form fills failure with the same text it logs, prefixed by the method name.
// The time message ends with the bad value; the size message does not.
TEST_F(FSSyncRecordSAXTest, RefusalTellsTheCallerWhy)
{
    FSSyncRecord record;
    std::string failure;
    EXPECT_FALSE(record.fromSAXRecord(ACCOUNT, SYNC_FOLDER, with(goodFile(), {{"modified", "never"}}), NETWORK,
                                      failure));
    EXPECT_EQ("fromSAXRecord Bad modified time for ID " + ID_TEXT + ": never", failure);
    const auto lines = logged();
    // One rejection writes exactly one log line.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(failure, lines[0].getText());

    EXPECT_FALSE(record.fromSAXRecord(ACCOUNT, SYNC_FOLDER, with(goodFile(), {{"size", "big"}}), NETWORK, failure));
    EXPECT_EQ("fromSAXRecord Bad size for ID " + ID_TEXT, failure);
}

TEST_F(FSSyncRecordSAXTest, GoodFileFillsEveryMember)
{
    FSSyncRecord record;
    // A successful parse must log nothing, even at trace level (checked at the end).
    ASSERT_TRUE(parse(record, goodFile()));

    EXPECT_EQ(ID_TEXT, record.id.toString());
    EXPECT_EQ(42, record.updatedVersion);
    EXPECT_EQ("server", record.updatedPeer);
    EXPECT_EQ(7, record.createdVersion);
    EXPECT_EQ("laptop", record.createdPeer);
    EXPECT_EQ(0, record.isDeleted);
    EXPECT_EQ(1, record.type);
    EXPECT_EQ("a.txt", record.name);
    EXPECT_EQ("/alice/docs", record.parent);
    // The account root /alice is replaced by "My Files" in both local paths.
    EXPECT_EQ("My Files/docs", record.localParent);
    EXPECT_EQ("/alice/docs/a.txt", record.fullPath);
    EXPECT_EQ("My Files/docs/a.txt", record.localFullPath);
    EXPECT_EQ(1024, record.size);
    EXPECT_EQ(MARCH_2015_UTC, record.modified);
    EXPECT_EQ("x,", record.attribs);
    EXPECT_EQ("", record.flags);
    EXPECT_EQ("Alice's Laptop", record.friendlyName);
    EXPECT_EQ(SYNC_FOLDER, record.syncFolderPath);
    // fileCRC and fileModTime are local-only and left empty by the parser.
    EXPECT_TRUE(record.fileCRC.empty());
    EXPECT_TRUE(record.fileModTime.empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(FSSyncRecordSAXTest, ParentRootGivesEmptyParents)
{
    FSSyncRecord record;
    // A parent of "/" is the server root: both parent fields become empty, while the full path
    // still translates.
    ASSERT_TRUE(parse(record, with(goodFile(), {{"parent", "/"}, {"fullpath", "/alice/a.txt"}})));
    EXPECT_EQ("", record.parent);
    EXPECT_EQ("", record.localParent);
    EXPECT_EQ("/alice/a.txt", record.fullPath);
    EXPECT_EQ("My Files/a.txt", record.localFullPath);
}

TEST_F(FSSyncRecordSAXTest, FolderKeepsItsModifiedTime)
{
    // Whatever "modified" holds, even text no parser would take, a folder ignores it.
    for (const std::string modified : {"2015-03-01 10:20:30", "not a time", ""}) {
        FSSyncRecord record;
        ASSERT_TRUE(parse(record, with(goodFile(), {{"type", "0"}, {"modified", modified}}))) << modified;
        EXPECT_EQ(0, record.modified) << modified;
    }
    // The parser does not reset modified for a folder, so a value set before the call survives.
    FSSyncRecord earlier;
    earlier.modified = 12345;
    ASSERT_TRUE(parse(earlier, with(goodFile(), {{"type", "0"}})));
    EXPECT_EQ(12345, earlier.modified);
}

TEST_F(FSSyncRecordSAXTest, SkippedRecordTranslatesNoPath)
{
    // A path outside every synchronised tree does not matter for a skipped entry.
    FSSyncRecord record;
    // With flags "SKIP", all four path fields take the flag text, and the other fields are still
    // parsed. A path under another account is therefore not refused.
    ASSERT_TRUE(parse(record, with(goodFile(), {{"flags", "SKIP"}, {"fullpath", "/bob/x"}, {"parent", "/bob"}})));
    EXPECT_EQ("SKIP", record.parent);
    EXPECT_EQ("SKIP", record.fullPath);
    EXPECT_EQ("SKIP", record.localParent);
    EXPECT_EQ("SKIP", record.localFullPath);
    EXPECT_EQ("a.txt", record.name);
    EXPECT_EQ(1024, record.size);

    FSSyncRecord nameless;
    // An empty name passes here, although NameEmpty without the flag is refused. A name with a
    // slash is still refused when skipped (SkippedNameWithSlash).
    EXPECT_TRUE(parse(nameless, with(goodFile(), {{"flags", "SKIP"}, {"name", ""}})));

    FSSyncRecord badSize;
    // Numeric checks still run on skipped records.
    EXPECT_FALSE(parse(badSize, with(goodFile(), {{"flags", "SKIP"}, {"size", "big"}})));
    EXPECT_EQ("SKIP", badSize.localFullPath);   // set before the failing step, and kept
    ASSERT_EQ(1u, logged().size());
    EXPECT_THAT(logged().back().getText(), HasSubstr("Bad size for ID " + ID_TEXT));
}

TEST_F(FSSyncRecordSAXTest, GroupedDigitsParse)
{
    FSSyncRecord record;
    // Commas are stripped before conversion. 2,147,483,648 is one above the 32-bit signed maximum,
    // so size must hold 64 bits.
    ASSERT_TRUE(parse(record, with(goodFile(), {{"updateversion", "1,234"}, {"createversion", "1,000,000"},
                                                {"size", "2,147,483,648"}})));
    EXPECT_EQ(1234, record.updatedVersion);
    EXPECT_EQ(1000000, record.createdVersion);
    EXPECT_EQ(2147483648LL, record.size);
}

TEST_F(FSSyncRecordSAXTest, ExternalTreeMapsBelowNetworkFolder)
{
    FSSyncRecord record;
    // /EXTERNAL/share becomes NETWORK + "/share" locally, while parent keeps its server form.
    ASSERT_TRUE(parse(record, with(goodFile(), {{"parent", "/EXTERNAL/share"}, {"fullpath", "/EXTERNAL/share/a.txt"}})));
    EXPECT_EQ("/EXTERNAL/share", record.parent);
    EXPECT_EQ("Network Folders/share", record.localParent);
    EXPECT_EQ("Network Folders/share/a.txt", record.localFullPath);

    FSSyncRecord shared;
    // /SHARED maps to "Shared with Me".
    ASSERT_TRUE(parse(shared, with(goodFile(), {{"parent", "/SHARED/bob"}, {"fullpath", "/SHARED/bob/a.txt"}})));
    EXPECT_EQ("Shared with Me/bob/a.txt", shared.localFullPath);
}

namespace {

// One refused variant of goodFile: the fields to change, and the priority and text expected on the
// single log line.
struct RejectCase {
    std::string label;
    std::map<std::string, std::string> changes;
    Poco::Message::Priority level;
    std::string logged;   // a part of the one line the rejection writes
};

// Lets gtest print a failing case by its label instead of its raw bytes.
void PrintTo(const RejectCase& c, std::ostream* os)
{
    *os << c.label;
}

// Adds the case parameter to the capturing fixture, so each case gets fresh logger state.
class FSSyncRecordRejectTest : public FSSyncRecordSAXTest, public ::testing::WithParamInterface<RejectCase> {};

const auto LVL_TRACE = Poco::Message::PRIO_TRACE;
const auto LVL_ERROR = Poco::Message::PRIO_ERROR;

} // namespace

// Each case must return false and log exactly one line of the given priority. The line contains
// the expected text and starts with "fromSAXRecord".
TEST_P(FSSyncRecordRejectTest, RejectsWithOneLogLine)
{
    const RejectCase& c = GetParam();
    FSSyncRecord record;
    EXPECT_FALSE(parse(record, with(goodFile(), c.changes)));
    const auto lines = logged();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(c.level, lines[0].getPriority());
    EXPECT_THAT(lines[0].getText(), HasSubstr(c.logged));
    // find returns 0 only when the text begins with the method name.
    EXPECT_EQ(0u, lines[0].getText().find("fromSAXRecord"));
}

// Format errors in numeric fields log at trace; UUID, time and path failures log at error. A
// trailing blank fails a version, although trailing text after a time is accepted. Twenty nines
// exceed the int64 range. UUID errors surface as a caught Poco exception's message. An account
// root differing only in case does not translate.
INSTANTIATE_TEST_SUITE_P(
    BadFields, FSSyncRecordRejectTest,
    ::testing::Values(
        RejectCase{"EmptyUpdateVersion", {{"updateversion", ""}}, LVL_TRACE, "Bad Update Version for ID " + ID_TEXT},
        RejectCase{"WordUpdateVersion", {{"updateversion", "v2"}}, LVL_TRACE, "Bad Update Version for ID "},
        RejectCase{"TrailingBlankCreateVersion", {{"createversion", "7 "}}, LVL_TRACE, "Bad Create Version for ID " + ID_TEXT},
        RejectCase{"WordIsDeleted", {{"isdeleted", "false"}}, LVL_TRACE, "Bad isDeleted for ID " + ID_TEXT},
        RejectCase{"EmptyType", {{"type", ""}}, LVL_TRACE, "Bad type for ID " + ID_TEXT},
        RejectCase{"HugeSize", {{"size", "99999999999999999999"}}, LVL_TRACE, " Bad size for ID " + ID_TEXT},
        RejectCase{"EmptySize", {{"size", ""}}, LVL_TRACE, " Bad size for ID "},
        RejectCase{"BadUUID", {{"id", "not-a-uuid"}}, LVL_ERROR, "Poco Exception caught : Syntax error"},
        RejectCase{"MissingUUID", {{"id", ""}}, LVL_ERROR, "Poco Exception caught : "},
        RejectCase{"FileWithoutTime", {{"modified", ""}}, LVL_ERROR, "Bad modified time for ID " + ID_TEXT},
        RejectCase{"FileTimeOutOfRange", {{"modified", "2015-13-01 10:20:30"}}, LVL_ERROR, "Bad modified time for ID "},
        RejectCase{"FileTimeWithoutDigits", {{"modified", "hello"}}, LVL_ERROR, "Bad modified time for ID "},
        RejectCase{"FileTimeYearZero", {{"modified", "0000-01-01 00:00:00"}}, LVL_ERROR, "Bad modified time for ID "},
        RejectCase{"OtherAccount", {{"parent", "/bob"}, {"fullpath", "/bob/a.txt"}}, LVL_ERROR,
                   "fromSAXRecord Empty Local Full Path trying to translate: /bob/a.txt with profile alice"},
        RejectCase{"ServerRoot", {{"fullpath", "/"}}, LVL_ERROR, "Empty Local Full Path trying to translate: / with"},
        RejectCase{"AccountCase", {{"fullpath", "/Alice/a.txt"}}, LVL_ERROR, "Empty Local Full Path"}));

// Any dot segment or NUL in fullpath fails translation with the empty local path message, and a
// parent with ".." gets its own message. Names with a slash, ".", "..", nothing or a NUL are
// refused, even with the SKIP flag. NUL strings use the length constructor, because a plain
// literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Hostile, FSSyncRecordRejectTest,
    ::testing::Values(
        RejectCase{"TraversalFullPath", {{"fullpath", "/alice/../../etc/passwd"}}, LVL_ERROR, "Empty Local Full Path"},
        RejectCase{"DotFullPath", {{"fullpath", "/alice/./a.txt"}}, LVL_ERROR, "Empty Local Full Path"},
        RejectCase{"TraversalInShared", {{"fullpath", "/SHARED/../../x"}}, LVL_ERROR, "Empty Local Full Path"},
        RejectCase{"NulInFullPath", {{"fullpath", std::string("/alice/a\0b", 10)}}, LVL_ERROR, "Empty Local Full Path"},
        RejectCase{"TraversalParent", {{"parent", "/alice/docs/../../.."}}, LVL_ERROR, "Unsafe Parent Path for ID " + ID_TEXT},
        RejectCase{"NameWithSlash", {{"name", "docs/a.txt"}}, LVL_ERROR, "Bad name for ID " + ID_TEXT},
        RejectCase{"NameDotDot", {{"name", ".."}}, LVL_ERROR, "Bad name for ID "},
        RejectCase{"NameDot", {{"name", "."}}, LVL_ERROR, "Bad name for ID "},
        RejectCase{"NameEmpty", {{"name", ""}}, LVL_ERROR, "Bad name for ID "},
        RejectCase{"NameWithNul", {{"name", std::string("a\0b", 3)}}, LVL_ERROR, "Bad name for ID "},
        RejectCase{"SkippedNameWithSlash", {{"flags", "SKIP"}, {"name", "../x"}}, LVL_ERROR, "Bad name for ID "}));

// A default-constructed RecordMap and an empty one are both refused by return value, not by an
// exception, each with one log line.
TEST_F(FSSyncRecordSAXTest, MissingRecordIsRejectedNotThrown)
{
    FSSyncRecord record;
    EXPECT_FALSE(parse(record, RecordMap()));
    EXPECT_FALSE(parse(record, makeRecordMap()));
    EXPECT_EQ(2u, logged().size());
}

TEST(FSSyncRecordRawTest, RoundTripKeepsServerSideOnly)
{
    // Versions and size above 32 bits, a space in names and XML-special characters in the friendly
    // name must all survive the round trip.
    const DataSyncRecord base(Poco::UUID(ID_TEXT), 9000000000LL, "peer-up", 17, "peer-cr", 1);
    FSSyncRecord original(base, 1, "a b.txt", "/alice/docs", "/alice/docs/a b.txt", 5000000000LL,
                          MARCH_2015_UTC, "x,", "F", "pc <&>", "/alice", "My Files/docs",
                          "My Files/docs/a b.txt", "crc", "2015-03-01 10:20:30");

    // Serialised through the base-class pointer, so the virtual toRawData of the derived type is
    // the one used.
    std::shared_ptr<DataSyncRecord> asBase = std::make_shared<FSSyncRecord>(original);
    Ombrix::Data::RawDataPtr raw = asBase->toRawData();
    ASSERT_TRUE(raw);
    ASSERT_GT(raw->size(), 0u);

    // rebuilt starts empty, so the empty checks below show that the local-only members are not
    // filled from the buffer.
    FSSyncRecord rebuilt;
    rebuilt.fromRawData(raw);
    EXPECT_EQ(original.id, rebuilt.id);
    EXPECT_EQ(9000000000LL, rebuilt.updatedVersion);
    EXPECT_EQ("peer-up", rebuilt.updatedPeer);
    EXPECT_EQ(17, rebuilt.createdVersion);
    EXPECT_EQ("peer-cr", rebuilt.createdPeer);
    EXPECT_EQ(1, rebuilt.isDeleted);
    EXPECT_EQ(1, rebuilt.type);
    EXPECT_EQ("a b.txt", rebuilt.name);
    EXPECT_EQ("/alice/docs", rebuilt.parent);
    EXPECT_EQ("/alice/docs/a b.txt", rebuilt.fullPath);
    EXPECT_EQ(5000000000LL, rebuilt.size);
    EXPECT_EQ(MARCH_2015_UTC, rebuilt.modified);
    EXPECT_EQ("x,", rebuilt.attribs);
    EXPECT_EQ("F", rebuilt.flags);
    EXPECT_EQ("pc <&>", rebuilt.friendlyName);
    EXPECT_TRUE(rebuilt.syncFolderPath.empty());
    EXPECT_TRUE(rebuilt.localParent.empty());
    EXPECT_TRUE(rebuilt.localFullPath.empty());
    EXPECT_TRUE(rebuilt.fileCRC.empty());
    EXPECT_TRUE(rebuilt.fileModTime.empty());
}

TEST(FSSyncRecordRawTest, RowCarriesTypedFsKeys)
{
    FSSyncRecord record;
    record.type = 0;
    record.size = 3;
    record.modified = 4;
    // The row holds the server fields under FS-prefixed keys, with typed values: Int for type and
    // Int64 for size and modified.
    Ombrix::Data::VariantRow row = record.saveFSRecord();
    using Type = Ombrix::Data::VariantField::Type;
    const std::map<std::string, Type> expected = {
        {"FSTYPE", Type::Int},        {"FSNAME", Type::String},    {"FSPARENT", Type::String},
        {"FSFULLPATH", Type::String}, {"FSSIZE", Type::Int64},     {"FSMODIFIED", Type::Int64},
        {"FSATTRIBS", Type::String},  {"FSFLAGS", Type::String},   {"FSFRIENDLY", Type::String},
    };
    for (const auto& [key, type] : expected) {
        ASSERT_TRUE(row.hasField(key)) << key;
        EXPECT_EQ(type, row.find(key)->type()) << key;
    }
    // Local-only members are not written to the row.
    for (const std::string local : {"SYNCFOLDER", "LOCALFULLPATH", "LOCALPARENT", "FILECRC", "FILEMOD"})
        EXPECT_FALSE(row.hasField(local));
}

TEST(FSSyncRecordRawTest, UnreadableBufferIsAnError)
{
    FSSyncRecord record;
    Ombrix::Data::RawDataPtr none;
    // A null buffer throws rather than leaving the record half-filled or returning quietly.
    EXPECT_THROW(record.fromRawData(none), Ombrix::Exception);

    // Sixteen bytes of one repeated value that the reader cannot decode must also throw.
    auto garbage = std::make_shared<Ombrix::Data::RawData>(16);
    std::fill(garbage->data(), garbage->data() + garbage->size(), '\x7f');
    EXPECT_THROW(record.fromRawData(garbage), Ombrix::Exception);
}

// The element form of the record reader.

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A folder record with a grouped update version, the root as parent, the SKIP flag, and &, < and >
// in the name and friendly name to exercise escaping.
Fields folderFields()
{
    return {{"id", ID_TEXT},          {"updateversion", "1,234"}, {"updatepeer", "server"},
            {"createversion", "7"},   {"createpeer", "laptop"},  {"isdeleted", "0"},
            {"type", "0"},            {"name", "docs & more"},   {"parent", "/"},
            {"fullpath", "/alice/docs & more"}, {"size", "0"},   {"modified", "2015-03-01 10:20:30"},
            {"attribs", "x,"},        {"flags", "SKIP"},         {"friendly", "Alice's <Laptop>"}};
}

// Keeps field order, swaps in values from changes, and leaves out the field named drop. The
// default drops nothing, since no key is empty.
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
    // Only &, < and > are escaped, and keys are inserted as they are, so keys must be valid
    // element names. Each field becomes one child element followed by a newline.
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
    // The pointer stays valid only while this XmlRecord, whose document_ owns the DOM, is alive.
    const Poco::XML::Element* element() const { return document_->documentElement(); }

private:
    Poco::AutoPtr<Poco::XML::Document> document_;
};

bool read(FSSyncRecord& record, const Fields& fields)
{
    // xml lives until return, which covers the fromXMLRecord call that uses its element.
    const XmlRecord xml(fields);
    return record.fromXMLRecord(ACCOUNT, SYNC_FOLDER, xml.element(), NETWORK);
}

} // namespace

TEST(FSSyncRecordXml, ReadsEveryElementAndTheFolderTime)
{
    FSSyncRecord record;
    // Unlike fromSAXRecord, this reader reads a folder's time and does not apply the SKIP flag to
    // paths.
    ASSERT_TRUE(read(record, folderFields()));
    EXPECT_EQ(record.id.toString(), ID_TEXT);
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
    EXPECT_EQ(record.localFullPath, "My Files/docs & more");
    EXPECT_EQ(record.flags, "SKIP");
    // A folder's time is read too.
    EXPECT_EQ(record.modified, MARCH_2015_UTC);
    EXPECT_EQ(record.attribs, "x,");
    EXPECT_EQ(record.friendlyName, "Alice's <Laptop>");
}

TEST(FSSyncRecordXml, PathsKeepOutOfTheNetworkFolderAndAreNotRefusedForIt)
{
    FSSyncRecord record;
    // An /EXTERNAL path is accepted but left untranslated, so both local paths are empty.
    ASSERT_TRUE(read(record, changed(folderFields(), {{"parent", "/EXTERNAL/share"},
                                                      {"fullpath", "/EXTERNAL/share/docs & more"}})));
    EXPECT_EQ(record.fullPath, "/EXTERNAL/share/docs & more");
    EXPECT_EQ(record.localFullPath, "");
    EXPECT_EQ(record.localParent, "");

    // The same record is read again; every translated member is overwritten by the second read.
    ASSERT_TRUE(read(record, changed(folderFields(), {{"parent", "/SHARED/bob/x"}, {"fullpath", "/SHARED/bob/x/y"}})));
    EXPECT_EQ(record.localParent, "Shared with Me/bob/x");
    EXPECT_EQ(record.localFullPath, "Shared with Me/bob/x/y");
}

TEST(FSSyncRecordXml, OptionalElementsAreReadOnlyWhenPresent)
{
    // A file record under the account root, so parent translates to plain "My Files".
    const Fields file = changed(folderFields(), {{"type", "1"}, {"size", "2,048"}, {"parent", "/alice"},
                                                 {"flags", ""}});
    // Each pass drops one optional element. Preset values show that a missing element leaves its
    // member, and for parent also localParent, untouched, while present ones overwrite.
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
        EXPECT_EQ(record.size, key == "size" ? 5 : 2048) << key;
        EXPECT_EQ(record.modified, key == "modified" ? 6 : MARCH_2015_UTC) << key;
        EXPECT_EQ(record.attribs, key == "attribs" ? "a" : "x,") << key;
        EXPECT_EQ(record.flags, key == "flags" ? "f" : "") << key;
        EXPECT_EQ(record.friendlyName, key == "friendly" ? "n" : "Alice's <Laptop>") << key;
    }
}

TEST(FSSyncRecordXml, RefusesMissingEmptyOrBadElements)
{
    // Each required element is refused both when missing and when present but empty.
    for (const std::string& key : {"id", "updateversion", "updatepeer", "createversion", "createpeer", "isdeleted",
                                   "type", "name", "fullpath"}) {
        FSSyncRecord missing;
        EXPECT_FALSE(read(missing, changed(folderFields(), {}, key))) << "missing " << key;
        FSSyncRecord empty;
        EXPECT_FALSE(read(empty, changed(folderFields(), {{key, ""}}))) << "empty " << key;
    }
    // Bad values refused even though every required element is present; size is optional, but an
    // empty size element is still refused.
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
    // A null element is refused by return value.
    EXPECT_FALSE(record.fromXMLRecord(ACCOUNT, SYNC_FOLDER, nullptr, NETWORK));
}
