// Server paths that must never reach the file system: sync folder names and delta records.

#include <SyncPathGuard.h>

#include <gtest/gtest.h>

#include <string>

using Ombrix::Sync::SyncPathGuard;

namespace {
// Builds a delta record from its path fields, defaulting to no flags, type "0" and isdeleted "0",
// so each case only spells out the fields it varies.
RecordMap recordOf(const std::string& fullPath, const std::string& name, const std::string& parent,
                   const std::string& flags = "", const std::string& type = "0", const std::string& deleted = "0")
{
    RecordMap record = makeRecordMap();
    (*record)["type"] = type;
    (*record)["isdeleted"] = deleted;
    (*record)["fullpath"] = fullPath;
    (*record)["name"] = name;
    (*record)["parent"] = parent;
    (*record)["flags"] = flags;
    return record;
}
} // namespace

TEST(SyncPathGuard, SyncFolderNames)
{
    struct Case {
        std::string name;
        bool safe;
    };
    // The length 10 keeps the embedded NUL and the "b" after it; built from the literal alone, the
    // string would stop at "/alice/a".
    const std::string nul("/alice/a\0b", 10);
    for (const Case& c : {Case{"/alice", true}, Case{"/SHARED/bob/plans", true}, Case{"/EXTERNAL/nas", true},
                          Case{"/", false}, Case{"", false}, Case{"..", false}, Case{"/..", false},
                          Case{"/alice/../bob", false}, Case{"/alice/.", false}, Case{"alice", false},
                          Case{"/alice//x", false}, Case{"/alice/", false}, Case{"/alice/..\\..\\etc", false},
                          Case{nul, false}}) {
        // Streaming the name labels any failing case in the test output.
        EXPECT_EQ(SyncPathGuard::isSafeFolderName(c.name), c.safe) << c.name;
    }
}

TEST(SyncPathGuard, DeltaRecordsStayInsideTheFolderAskedFor)
{
    struct Case {
        RecordMap record;
        bool confined;
        std::string label;
    };
    const std::string folder = "/alice";
    // Every case is checked against "/alice", so "/alicex/y" shows that confinement is matched by
    // whole path components, not by string prefix.
    for (const Case& c : {
             Case{recordOf("/alice/docs/a.txt", "a.txt", "/alice/docs"), true, "plain file"},
             Case{recordOf("/alice", "alice", "/"), true, "the sync folder itself, as a folder"},
             Case{recordOf("/alice", "alice", "/", "", "0", "1"), false, "the sync folder deleted"},
             Case{recordOf("/alice", "alice", "/", "", "1"), false, "the sync folder replaced by a file"},
             Case{recordOf("/alice/a b\\c.txt", "a b\\c.txt", "/alice"), false, "backslash inside a name"},
             Case{recordOf("/alice/../x", "x", "/alice/.."), false, "../x"},
             Case{recordOf("/other/x", "x", "/other"), false, "another folder"},
             Case{recordOf("/alicex/y", "y", "/alicex"), false, "a sibling sharing the prefix"},
             Case{recordOf("/alice/docs/a.txt", "b.txt", "/alice/docs"), false, "name differs from the path"},
             Case{recordOf("/alice/docs/a.txt", "a.txt", "/alice/other"), false, "parent differs from the path"},
             Case{recordOf("/alice//a.txt", "a.txt", "/alice/"), false, "empty component"},
             Case{recordOf("/alice/..\\..\\etc", "..\\..\\etc", "/alice"), false, "backslash component trick"},
             Case{recordOf(std::string("/alice/a\0b", 10), std::string("a\0b", 3), "/alice"), false, "NUL"},
             Case{recordOf("SKIP", "", "SKIP", "SKIP"), true, "a skipped record carries no paths"},
         }) {
        // A fresh reason string for each case, so a reason left from an earlier rejection cannot
        // make a later case look rejected.
        std::string why;
        EXPECT_EQ(SyncPathGuard::isConfinedRecord(c.record, folder, why), c.confined) << c.label;
        // A rejection must always explain itself, and an accepted record must leave the reason
        // empty.
        EXPECT_EQ(why.empty(), c.confined) << c.label;
    }
    std::string why;
    // Confinement also holds for a folder several levels deep, and deleting that asked-for folder
    // itself is rejected just as it is for "/alice".
    EXPECT_TRUE(SyncPathGuard::isConfinedRecord(recordOf("/SHARED/bob/p/x", "x", "/SHARED/bob/p"), "/SHARED/bob/p", why));
    EXPECT_FALSE(
        SyncPathGuard::isConfinedRecord(recordOf("/SHARED/bob/p", "p", "/SHARED/bob", "", "0", "1"), "/SHARED/bob/p", why));
}
