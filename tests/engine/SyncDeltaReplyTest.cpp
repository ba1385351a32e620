// The checks on a parsed delta reply: meta status, record count, records, protocol version, and
// records whose paths leave the folder asked for.

#include <FSSyncRecord.h>
#include <SyncDeltaReply.h>

#include <gtest/gtest.h>

#include <string>

using Ombrix::Sync::SyncDeltaReply;
using Verdict = Ombrix::Sync::SyncDeltaReply::Verdict;

namespace {

// Builds one delta record as the server's field map; only the paths, name and id vary, and the
// default id is a well-formed UUID, so a test wanting an unreadable record passes its own id. The
// size carries a grouping comma, which the reader drops: the check below expects 1024.
RecordMap fileRecord(const std::string& fullPath, const std::string& name, const std::string& parent,
                     const std::string& id = "6f1c4b8e-2a8b-4a5e-9d0e-1b2c3d4e5f60")
{
    RecordMap r = makeRecordMap();
    *r = {{"id", id},          {"updateversion", "7"}, {"updatepeer", "server"}, {"createversion", "3"},
          {"createpeer", "server"}, {"isdeleted", "0"}, {"type", "1"},          {"flags", ""},
          {"name", name},      {"parent", parent},     {"fullpath", fullPath},   {"size", "1,024"},
          {"modified", "2026-12-01 10:00:00"}, {"attribs", ""}, {"friendly", "Web"}};
    return r;
}

// Meta of a good reply: status SERVEROK, one record, protocol 2. Each override replaces its field,
// and the value "<absent>" removes the field instead, so a missing field can be tested apart from
// an empty one.
RecordList metaOf(std::map<std::string, std::string> overrides)
{
    RecordMap m = makeRecordMap();
    *m = {{"status", "SERVEROK"}, {"localstatus", "L"},          {"remotestatus", "R"},
          {"remotefullstatusset", "F"}, {"remotepeer", "server"}, {"numrecords", "1"},
          {"syncprotocolversion", "2"}};
    for (const auto& [k, v] : overrides) {
        if (v == "<absent>")
            m->erase(k);
        else
            (*m)[k] = v;
    }
    return RecordList{m};
}

// Reads for folder "/alice" of user "alice"; the default record lies inside that folder, so only
// the meta decides the verdict.
SyncDeltaReply readOne(const RecordList& meta, RecordMap record = fileRecord("/alice/a.txt", "a.txt", "/alice"))
{
    return SyncDeltaReply::read(RecordList{record}, meta, "/alice", "alice", "Network");
}

} // namespace

// Each case breaks one field of otherwise good meta. A missing status fails like a wrong one; a
// count that is no number is BadNumRecords, while a number other than the one record given, -1
// included, is CountMismatch; the protocol must read exactly "2".
TEST(SyncDeltaReply, MetaChecksInOrder)
{
    struct Case {
        std::map<std::string, std::string> meta;
        Verdict verdict;
        std::string label;
    };
    for (const Case& c : {
             Case{{}, Verdict::Accepted, "good"},
             Case{{{"status", "SERVERBUSY"}}, Verdict::BadStatus, "status"},
             Case{{{"status", "<absent>"}}, Verdict::BadStatus, "no status"},
             Case{{{"numrecords", "one"}}, Verdict::BadNumRecords, "count no number"},
             Case{{{"numrecords", "2"}}, Verdict::CountMismatch, "count too high"},
             Case{{{"numrecords", "-1"}}, Verdict::CountMismatch, "negative count"},
             Case{{{"syncprotocolversion", "2.0"}}, Verdict::ProtocolMismatch, "protocol 2.0"},
             Case{{{"syncprotocolversion", "<absent>"}}, Verdict::ProtocolMismatch, "no protocol"},
         }) {
        EXPECT_EQ(readOne(metaOf(c.meta)).verdict, c.verdict) << c.label;
    }
    // With no meta record there is no status to read, so the verdict is BadStatus.
    EXPECT_EQ(SyncDeltaReply::read({}, {}, "/alice", "alice", "").verdict, Verdict::BadStatus) << "no meta at all";

    const SyncDeltaReply good = readOne(metaOf({}));
    ASSERT_EQ(good.records.size(), 1u);
    auto record = std::dynamic_pointer_cast<Ombrix::Sync::FSSyncRecord>(good.records.front());
    // The folder prefix "/alice" is replaced by "My Files" in the local path.
    EXPECT_EQ(record->getLocalFullPath(), "My Files/a.txt");
    EXPECT_EQ(record->getSize(), 1024);
    EXPECT_EQ(good.remoteStatus, "R");
    EXPECT_EQ(good.remoteFullStatus, "F");
    EXPECT_EQ(good.localStatus, "L");

    // An empty remote status falls back to the full status set, and an empty full status set falls
    // back to the remote status.
    const SyncDeltaReply onlyFull = readOne(metaOf({{"remotestatus", ""}}));
    EXPECT_EQ(onlyFull.remoteStatus, "F");
    const SyncDeltaReply onlyRemote = readOne(metaOf({{"remotefullstatusset", ""}}));
    EXPECT_EQ(onlyRemote.remoteFullStatus, "R");
    // The comma is dropped, so "1,0" reads as 10 against the one record given.
    EXPECT_EQ(readOne(metaOf({{"numrecords", "1,0"}})).verdict, Verdict::CountMismatch) << "ten, not one";

    // The bad id costs only that record, so the verdict stays Accepted. It is listed with its full
    // path and a non-empty reason, and the count of one still matches, so skipped records count.
    const SyncDeltaReply badUuid = readOne(metaOf({}), fileRecord("/alice/a.txt", "a.txt", "/alice", "not-a-uuid"));
    EXPECT_EQ(badUuid.verdict, Verdict::Accepted) << "one unusable record is skipped, not the whole delta";
    EXPECT_TRUE(badUuid.records.empty());
    ASSERT_EQ(badUuid.skipped.size(), 1u);
    EXPECT_EQ(badUuid.skipped[0].first, "/alice/a.txt");
    EXPECT_FALSE(badUuid.skipped[0].second.empty());
    // A protocol mismatch still marks the status as read and keeps the record made.
    const SyncDeltaReply wrongProtocol = readOne(metaOf({{"syncprotocolversion", "1"}}));
    EXPECT_TRUE(wrongProtocol.statusRead);
    EXPECT_EQ(wrongProtocol.records.size(), 1u);
}

TEST(SyncDeltaReply, HostileRecordsAreSkippedAndStillCounted)
{
    // One record climbs out with "..", one lies under another folder, one has a name unlike its
    // path's last part, and one is good. The count of 4 includes the three skipped, which stay in
    // arrival order.
    const RecordList records{fileRecord("/alice/../x", "x", "/alice/.."), fileRecord("/other/x", "x", "/other"),
                             fileRecord("/alice/a.txt", "b.txt", "/alice"), fileRecord("/alice/ok.txt", "ok.txt", "/alice")};
    const SyncDeltaReply reply =
        SyncDeltaReply::read(records, metaOf({{"numrecords", "4"}}), "/alice", "alice", "Network");
    EXPECT_EQ(reply.verdict, Verdict::Accepted);
    ASSERT_EQ(reply.records.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<Ombrix::Sync::FSSyncRecord>(reply.records.front())->getName(), "ok.txt");
    ASSERT_EQ(reply.skipped.size(), 3u);
    EXPECT_EQ(reply.skipped[0].first, "/alice/../x");
    EXPECT_EQ(reply.skipped[1].second, "full path outside the sync folder");
}

TEST(SyncDeltaReply, RecordsTakenOneByOneAreDroppedWhenTheMetaIsRefused)
{
    // The records arrive before the meta is judged: a reply refused for its meta ends with
    // nothing made and nothing listed as skipped.
    const RecordList records{fileRecord("/alice/a.txt", "a.txt", "/alice"),
                             fileRecord("/alice/../x", "x", "/alice", "7f1c4b8e-2a8b-4a5e-9d0e-1b2c3d4e5f61")};
    struct Case {
        std::map<std::string, std::string> meta;
        Verdict verdict;
        std::size_t made;
        std::size_t skipped;
    };
    for (const Case& c : {
             Case{{{"numrecords", "2"}}, Verdict::Accepted, 1, 1},
             Case{{{"status", "SERVERBUSY"}}, Verdict::BadStatus, 0, 0},
             Case{{{"numrecords", "two"}}, Verdict::BadNumRecords, 0, 0},
             Case{{{"numrecords", "3"}}, Verdict::CountMismatch, 1, 1},
             Case{{{"numrecords", "2"}, {"syncprotocolversion", "1"}}, Verdict::ProtocolMismatch, 1, 1},
         }) {
        // take() parses each record before any meta is seen. finish() then judges the meta:
        // BadStatus and BadNumRecords drop everything taken, while CountMismatch and
        // ProtocolMismatch keep the one made and the one skipped.
        SyncDeltaReply reply;
        for (const RecordMap& raw : records)
            reply.take(raw, "/alice", "alice", "Network");
        // The second argument is the number of records received, 2 here, which is checked against
        // numrecords; "3" therefore gives CountMismatch.
        reply.finish(metaOf(c.meta), records.size());
        SCOPED_TRACE(static_cast<int>(c.verdict));
        EXPECT_EQ(reply.verdict, c.verdict);
        EXPECT_EQ(reply.records.size(), c.made);
        EXPECT_EQ(reply.skipped.size(), c.skipped);
        // skippedRecords must stay in step with skipped in every case.
        EXPECT_EQ(reply.skippedRecords.size(), c.skipped);
    }
}
