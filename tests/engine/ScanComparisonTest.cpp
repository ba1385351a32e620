/*
 * Checks how one scan of the sync folder decides what changed against records seeded in the sync
 * database. It covers which time and checksum settings reveal a same-size edit, that recorded
 * times compare alike in any time zone, and where the file and byte limits end a pass. It also
 * covers conflict copies, names never synchronised, over-long paths, locked and read-only files,
 * and files that return where a deleted record stood. Most tests write files, seed records through
 * ScanFixture, run scan() once and read its Result; the conflict-name test calls checkForConflict
 * directly instead.
 */
#include "ScanFixture.h"

#include "LogCapture.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Ombrix::Sync;
using EngineTest::ScanFixture;

namespace {

// Adds nothing to ScanFixture; it only gives these tests their own suite name.
class ScanComparison : public ScanFixture {};

// Sets TZ for the scope (and the C library's idea of it).
class ScopedTimeZone {
public:
    // Whether TZ was set is kept apart from its value, so the destructor can restore an unset TZ
    // as unset rather than as an empty string.
    explicit ScopedTimeZone(const char* tz)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

} // namespace

// Each case sets or removes the two keys, then seeds all three files with their current size, time
// and checksum. It then edits one file and moves two files' times 3600 seconds forward, so every
// file keeps its four-byte size.
TEST_F(ScanComparison, SameSizeEditsUnderEachSetting)
{
    struct Case {
        const char* checkModTime; // nullptr: the key is absent
        const char* checkCRC;
        bool editSeen;  // same size, new content, new time
        bool touchSeen; // same content, new time
    };
    // An empty value acts like an absent key. With both keys "0" every size matches and nothing is
    // seen. With checkcrc "1" the touch's checksum still matches, so only the edit, whose bytes
    // differ, is reported.
    const Case cases[] = {
        {nullptr, nullptr, true, true}, // the defaults compare times
        {"", "", true, true},           {"1", "0", true, true},
        {"0", "0", false, false},                                // switched off on purpose: size alone decides
        {"0", "1", true, false},        {"1", "1", true, false}, // a time mismatch goes on to the checksum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("checkmodtime=") + (c.checkModTime ? c.checkModTime : "(none)") +
                     " checkcrc=" + (c.checkCRC ? c.checkCRC : "(none)"));
        settingsMap->erase("checkmodtime");
        settingsMap->erase("checkcrc");
        if (c.checkModTime)
            (*settingsMap)["checkmodtime"] = c.checkModTime;
        if (c.checkCRC)
            (*settingsMap)["checkcrc"] = c.checkCRC;

        write("My Files/edit.bin", "aaaa");
        write("My Files/touch.bin", "bbbb");
        write("My Files/same.bin", "cccc");
        for (const char* f : {"My Files/edit.bin", "My Files/touch.bin", "My Files/same.bin"})
            setMTime(f, 1577836800); // 2020-01-01
        const auto edit = fileRecord("My Files/edit.bin");
        const auto touch = fileRecord("My Files/touch.bin");
        seed({edit, touch, fileRecord("My Files/same.bin")});

        // Same length as "aaaa", so the size cannot give the edit away.
        write("My Files/edit.bin", "zzzz");
        setMTime("My Files/edit.bin", 1577840400);
        setMTime("My Files/touch.bin", 1577840400);

        const Result result = scan();
        EXPECT_EQ(static_cast<bool>(result.change("My Files/edit.bin")), c.editSeen);
        EXPECT_EQ(static_cast<bool>(result.change("My Files/touch.bin")), c.touchSeen);
        EXPECT_FALSE(result.change("My Files/same.bin"));
        // Clears the records and registers "/alice" again, so the next case seeds onto a fresh
        // database instead of this case's records.
        db->resetSyncData(true);
        db->setStatusSet("/alice", "");
    }
}

// Records are seeded under UTC, then scanned under zones with different offsets, Chatham's not a
// whole hour. Any local-time reading of the stored time would show up as a change in at least one
// of them.
TEST_F(ScanComparison, RecordedTimesCompareInUTCWhateverTheTimeZone)
{
    write("My Files/a.bin", "aaaa");
    {
        ScopedTimeZone utc("UTC");
        seed({fileRecord("My Files/a.bin")});
    }
    for (const char* tz : {"America/New_York", "Pacific/Chatham", "Europe/Berlin"}) {
        SCOPED_TRACE(tz);
        ScopedTimeZone zone(tz);
        EXPECT_TRUE(scan().changes.empty());
    }
}

// The 5001 empty files under "many" carry the count one past the file limit. The single log line
// shows the pass stopped there with zero bytes counted, and the file under "zlater" is never
// reported.
TEST_F(ScanComparison, PassStopsAfterTheFileThatCrossesALimit)
{
    write("My Files/zlater/late.bin", "l");
    for (int i = 0; i < 5001; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "My Files/many/f%05d.bin", i);
        write(name, "");
    }
    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    const Result result = scan();
    EXPECT_TRUE(result.limited);
    EXPECT_EQ(result.files(), 5001u);
    EXPECT_FALSE(result.change("My Files/zlater/late.bin"));
    EXPECT_EQ(log->count("FCA: Limiting Size: 0 Files: 5001"), 1u);
}

// 104857600 bytes is exactly 100 MiB (100 × 1048576). A file of that size alone leaves the pass
// unlimited, and one more byte crosses the limit.
TEST_F(ScanComparison, ByteLimitIsPassedOnlyBeyondOneHundredMebibytes)
{
    write("My Files/big.bin", "");
    // Grows the empty file to that size without writing its bytes, so the test stays quick.
    ASSERT_EQ(::truncate(path("My Files/big.bin").c_str(), 104857600), 0);
    Result result = scan();
    EXPECT_FALSE(result.limited);
    EXPECT_TRUE(result.change("My Files/big.bin"));

    write("My Files/one.bin", "1");
    result = scan();
    EXPECT_TRUE(result.limited);
    EXPECT_TRUE(result.change("My Files/one.bin")); // the file that crossed keeps its record
}

// report.docx has a conflict copy with the same base name and extension, so its edit is held back
// and one conflict is counted. The copy beside notes.docx ends in .pdf, so it does not match and
// notes.docx is reported.
TEST_F(ScanComparison, ConflictCopyHoldsBackTheChangeOfItsFile)
{
    write("My Files/report.docx", "v1");
    write("My Files/notes.docx", "v1");
    seed({fileRecord("My Files/report.docx"), fileRecord("My Files/notes.docx")});
    write("My Files/report.docx", "version 2");
    write("My Files/notes.docx", "version 2");
    write("My Files/report(Conflict_laptop_2020-01-01-10-00-00).docx", "theirs");
    write("My Files/notes(Conflict_laptop_2020-01-01-10-00-00).pdf", "other kind");

    const Result result = scan();

    EXPECT_FALSE(result.change("My Files/report.docx"));
    EXPECT_EQ(result.conflicts, 1);
    EXPECT_TRUE(result.change("My Files/notes.docx"));
    // The copies themselves are never synchronised.
    EXPECT_EQ(result.changes.size(), 1u);
}

// Every name here is left out of the changes. x.php is dropped by the "php|php5" upload
// restriction from SetUp and stored as a skip for that path. Thumbs.db is dropped without any
// FolderCacheActivity log line naming it.
TEST_F(ScanComparison, NamesThatAreNeverSynchronised)
{
    for (const char* name : {"Thumbs.db", "x.tmp", "desktop.ini", ".DS_Store", "a.lnk", "~$lock.docx", "a:b.bin",
                             ".hidden.bin", "x..y.bin", "file.swp"})
        write(std::string("My Files/") + name, "x");
    write("My Files/x.php", "<?php");
    write("My Files/real.bin", "r");

    EngineTest::ScopedLogCapture log({"FolderCacheActivity"});
    const Result result = scan();

    ASSERT_EQ(result.changes.size(), 1u);
    EXPECT_TRUE(result.change("My Files/real.bin"));
    EXPECT_EQ(skipsWith("Skipping Banned Extension php|php5", "My Files/x.php"), 1u);
    EXPECT_EQ(log->count("Thumbs.db"), 0u);
}

TEST_F(ScanComparison, PathLengthLimit)
{
    // Components of up to 255 bytes; the last file name pads to the exact length wanted.
    auto deepPath = [](std::size_t length) {
        std::string rel = "My Files";
        // Adds 200-byte components while the rest, less its slash, would exceed 255. For 3499: "My
        // Files" (8) grows by 201 per component; after 16 it is 3224 and the rest is 274, so one
        // more makes 3425, leaving a 73-byte file name.
        while (length - rel.size() - 1 > 255)
            rel += "/" + std::string(200, 'd');
        return rel + "/" + std::string(length - rel.size() - 1, 'f');
    };
    const std::string atLimit = deepPath(3499);   // plus the "/" after the sync path: 3500
    const std::string overLimit = deepPath(3500); // 3501
    write(atLimit, "a");
    write(overLimit, "b");

    const Result result = scan();
    EXPECT_TRUE(result.change(atLimit));
    EXPECT_FALSE(result.change(overLimit));
}

// An exclusive flock and an open-file-description record lock each mark a file in use, so it is
// left out and logged as a skip. The read-only file must be reported with its mode bits unchanged
// by the scan.
TEST_F(ScanComparison, FileInUseWaitsAndReadOnlyFileIsSentUntouched)
{
    write("My Files/flocked.bin", "a");
    write("My Files/recordlocked.bin", "b");
    write("My Files/locked.docx", "c");
    write("My Files/readonly.bin", "d");
    ASSERT_EQ(::chmod(path("My Files/readonly.bin").c_str(), 0444), 0);

    const int flocked = ::open(path("My Files/flocked.bin").c_str(), O_RDWR);
    ASSERT_EQ(::flock(flocked, LOCK_EX), 0);
    const int recordLocked = ::open(path("My Files/recordlocked.bin").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The zeroed struct leaves l_start and l_len at 0, which locks from the first byte to the end
    // of the file.
    ASSERT_EQ(::fcntl(recordLocked, F_OFD_SETLK, &lock), 0);
    const int docx = ::open(path("My Files/locked.docx").c_str(), O_RDWR);
    ASSERT_EQ(::flock(docx, LOCK_EX), 0);

    Result result = scan();
    EXPECT_FALSE(result.change("My Files/flocked.bin"));
    EXPECT_FALSE(result.change("My Files/recordlocked.bin"));
    EXPECT_TRUE(result.change("My Files/locked.docx")); // office documents are never tested
    EXPECT_TRUE(result.change("My Files/readonly.bin"));
    EXPECT_EQ(skipsWith("Skipping File in Use "), 2u);
    struct stat st {};
    ASSERT_EQ(::stat(path("My Files/readonly.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    ::close(flocked);
    ::close(recordLocked);
    ::close(docx);
    // Once the locks are gone, both files are reported and no in-use skip is found, so a skip does
    // not outlive the scan that made it.
    result = scan();
    EXPECT_TRUE(result.change("My Files/flocked.bin"));
    EXPECT_TRUE(result.change("My Files/recordlocked.bin"));
    EXPECT_EQ(skipsWith("Skipping File in Use "), 0u);
}

// The file and folder exist on disk while their records say deleted. Each is expected back under
// its old id with the flag cleared, not as a new record. x.bin's live, unchanged record adds
// nothing, hence exactly two changes.
TEST_F(ScanComparison, FileBackAtADeletedRecordGetsThatRecordBack)
{
    write("My Files/back.bin", "again");
    write("My Files/dir/x.bin", "x");
    auto file = fileRecord("My Files/back.bin");
    file->setIsDeleted(true);
    auto folder = folderRecord("My Files/dir");
    folder->setIsDeleted(true);
    seed({file, folder, fileRecord("My Files/dir/x.bin")});

    const Result result = scan();

    ASSERT_EQ(result.changes.size(), 2u);
    const auto back = result.change("My Files/back.bin");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, file->id);
    EXPECT_EQ(back->isDeleted, 0);
    const auto dir = result.change("My Files/dir");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->id, folder->id);
    EXPECT_EQ(dir->isDeleted, 0);
}

// Each case hands checkForConflict a one-child list. As the cases show, a sibling counts only when
// the text before "(Conflict" equals the base name and the text after the closing parenthesis
// equals the extension.
TEST_F(ScanComparison, CheckForConflictMatchesBaseNameAndExtension)
{
    write("My Files/a.txt", "a");
    std::atomic<bool> stopFlag{false};
    FolderCacheActivity fca(syncPath, db, "client-1", "laptop", "linux", "alice", "Network Folders", true, settings,
                            stopFlag);
    struct Case {
        const char* sibling;
        bool conflict;
    };
    const Case cases[] = {
        {"a(Conflict_pc_2020-01-01-10-00-00).txt", true},
        {"a(Conflict_pc_2020-01-01-10-00-00).pdf", false},
        {"b(Conflict_pc_2020-01-01-10-00-00).txt", false},
        {"a(Conflict_pc).txt", true},
        {"xa(Conflict_pc).txt", false}, // a copy of "xa.txt", not of "a.txt"
        {"a(Conflict_pc).txt.bak", false},
    };
    // The activity's counter is never reset between cases, so the expectation accumulates
    // alongside it.
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sibling);
        auto children = std::make_shared<FSChildren>();
        FSEntry entry;
        entry.name = c.sibling;
        children->addChild(entry);
        EXPECT_EQ(fca.checkForConflict(path("My Files/a.txt"), children), c.conflict);
        expected += c.conflict ? 1 : 0;
        EXPECT_EQ(fca.numConflictsDetected(), expected);
    }
}
