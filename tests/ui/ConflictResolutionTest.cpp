/*
 * Checks how conflict copies are found and how a conflict is settled. ConflictCopies lists the
 * files in the original's folder whose names are the original's stem, a '(Conflict_...)' tag and
 * the same extension, and it picks the newest. ConflictResolution asks through the fixture's
 * prompts. It then either removes the copies to keep the local file, or moves the newest copy over
 * it. It also opens the file, the copy or the folder through the fixture's opener. Composed and
 * decomposed spellings of a name match each other.
 */
#include "ShellFixture.h"

#include <ConflictCopies.h>
#include <ConflictCopyName.h>
#include <ConflictResolution.h>

#include "TempDir.h"

#include <Poco/File.h>

#include <filesystem>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Ombrix::Sync;
using Kind = Ombrix::RecordingPrompts::Kind;
using Icon = Ombrix::DesktopPrompts::Icon;
using Names = std::vector<std::string>;
using TestSupport::readFile;
using TestSupport::TempDir;

namespace {

const std::string kComposed = "r\xC3\xA9sum\xC3\xA9";            // résumé, composed
const std::string kDecomposed = "re\xCC\x81sume\xCC\x81";        // résumé, decomposed

class ConflictResolutionTest : public ShellFixture {
protected:
    // A file with the given age (seconds after a fixed moment) and content.
    void put(const std::string& name, const std::string& content, int age = 0)
    {
        // Ages are set as modification times, so the newest-copy choice does not depend on the
        // order of writes.
        TestSupport::writeFile(dir / name, content);
        Poco::File(dir / name).setLastModified(Poco::Timestamp::fromEpochTime(1700000000 + age));
    }
    Names names() const { return TestSupport::listFolder(dir.path()); }

    TempDir dir;
};

} // namespace

TEST_F(ConflictResolutionTest, CopiesAreMatchedByTheEnginesExactForm)
{
    struct Case {
        std::string file;
        std::vector<std::string> copies;
        std::vector<std::string> others;
    };
    // The extension is the part after the last dot, so 'archive.tar.gz' takes its tag before
    // '.gz'. A leading dot starts the extension, so '.bashrc' gets an empty stem, and a name with
    // no dot gets the tag at its end.
    const std::vector<Case> cases{
        {"report.txt",
         {"report(Conflict_laptop_2015-03-01-10-00-00).txt", "report(Conflict_desk_2015-03-02-09-00-00-2).txt"},
         {"report.txt", "report(Conflict_laptop_2015-03-01-10-00-00).doc", "report.txt.bak",
          "report(Conflict_laptop_2015-03-01-10-00-00).txt.bak", "myreport(Conflict_laptop_2015-03-01-10-00-00).txt",
          "old report(Conflict_x_1).txt", "report(Conflict_).txt", "report(Conflict_a).b).txt"}},
        {"README", {"README(Conflict_pc_2020-01-01-00-00-00)"}, {"README", "README(Conflict_pc_2020-01-01-00-00-00).md"}},
        {"archive.tar.gz", {"archive.tar(Conflict_pc_2020-01-01-00-00-00).gz"},
         {"archive(Conflict_pc_2020-01-01-00-00-00).tar.gz"}},
        {".bashrc", {"(Conflict_pc_2020-01-01-00-00-00).bashrc"}, {".bashrc(Conflict_pc_2020-01-01-00-00-00)"}},
        {kComposed + ".pdf", {kDecomposed + "(Conflict_pc_2020-01-01-00-00-00).pdf"}, {}},
    };
    for (const Case& c : cases) {
        TempDir folder;
        for (const auto& name : c.copies)
            TestSupport::writeFile(folder / name, "copy");
        for (const auto& name : c.others)
            TestSupport::writeFile(folder / name, "other");
        std::vector<ConflictCopies::Copy> found;
        // list returns true when the folder could be read, and gives the copies sorted by name.
        ASSERT_TRUE(ConflictCopies(folder / c.file).list(found));
        Names foundNames;
        for (const auto& copy : found)
            foundNames.push_back(std::filesystem::path(copy.path).filename().string());
        Names expected = c.copies;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(foundNames, expected) << c.file;
        for (const auto& copy : found)
            EXPECT_TRUE(std::filesystem::exists(copy.path)) << "paths are built from the names on disk: " << copy.path;
    }
}

// Round trip of the name builder and the matcher: for counters 1 and 3, each generated name
// matches its own file and none of the others.
TEST(ConflictCopyName, EveryNameTheEngineMakesIsKnownAsACopyOfItsFileOnly)
{
    const std::vector<std::string> files{"report.txt", "README", ".bashrc", "a.tar.gz", "x.", kComposed + ".pdf",
                                         "my report (2).txt"};
    for (const auto& file : files) {
        for (int counter : {1, 3}) {
            const std::string copy = conflictCopyName(file, "laptop", "2024-01-01-00-00-00", counter);
            EXPECT_TRUE(isConflictCopyName(copy, file)) << copy;
            for (const auto& other : files) {
                if (other != file) {
                    EXPECT_FALSE(isConflictCopyName(copy, other)) << copy << " of " << other;
                }
            }
        }
    }
}

TEST_F(ConflictResolutionTest, NewestCopyWinsAndEqualTimesPickOneByName)
{
    put("plan.txt", "local");
    // Ages 10, 20 and 5 make the b copy the newest. Re-dating the a copy to 20 ties it with b, and
    // the tie is settled by name, picking a here.
    put("plan(Conflict_a_1).txt", "older", 10);
    put("plan(Conflict_b_2).txt", "newer", 20);
    put("plan(Conflict_c_3).txt", "oldest", 5);
    EXPECT_EQ(ConflictCopies(dir / "plan.txt").latest(), dir / "plan(Conflict_b_2).txt");
    put("plan(Conflict_a_1).txt", "tie", 20);
    EXPECT_EQ(ConflictCopies(dir / "plan.txt").latest(), dir / "plan(Conflict_a_1).txt");
    // Something of a copy's name that is no plain file is never taken for one.
    std::filesystem::create_directory(dir / "plan(Conflict_z_9).txt");
    // The folder gets the newest time of all, yet latest still returns the a file.
    Poco::File(dir / "plan(Conflict_z_9).txt").setLastModified(Poco::Timestamp::fromEpochTime(1800000000));
    EXPECT_EQ(ConflictCopies(dir / "plan.txt").latest(), dir / "plan(Conflict_a_1).txt");

    std::vector<ConflictCopies::Copy> found;
    // For a folder that is missing, list fails, latest is empty and removeAll removes nothing.
    EXPECT_FALSE(ConflictCopies(dir / "gone/plan.txt").list(found)) << "a folder that cannot be listed";
    EXPECT_EQ(ConflictCopies(dir / "gone/plan.txt").latest(), "");
    EXPECT_EQ(ConflictCopies(dir / "gone/plan.txt").removeAll(), 0);
}

TEST_F(ConflictResolutionTest, KeepingTheLocalFileRemovesOnlyItsCopies)
{
    put("report.txt", "mine");
    put("report(Conflict_laptop_1).txt", "theirs 1", 1);
    put("report(Conflict_desk_2).txt", "theirs 2", 2);
    put("myreport(Conflict_laptop_1).txt", "unrelated");
    put("report.txt.bak", "backup");
    ConflictResolution resolution(dir / "report.txt", nullptr);

    // A No answer leaves all five entries. Yes removes the two copies but not the look-alike or
    // the backup, and keeps the local file's content.
    prompts->answerNo();
    EXPECT_FALSE(resolution.resolveLocal());
    EXPECT_EQ(names().size(), 5u) << "No keeps every copy";

    prompts->answerYes();
    EXPECT_TRUE(resolution.resolveLocal());
    EXPECT_EQ(names(), (Names{"myreport(Conflict_laptop_1).txt", "report.txt", "report.txt.bak"}));
    EXPECT_EQ(readFile(dir / "report.txt"), "mine");
    const auto asked = prompts->prompts();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].title, "Confirm?");
    EXPECT_EQ(asked[1].text, "Resolve conflict using your local file ");

    prompts->answerYes();
    EXPECT_TRUE(resolution.resolveLocal()) << "nothing left to remove still settles it";
}

TEST_F(ConflictResolutionTest, KeepingALocalFileThatIsGoneRemovesNothing)
{
    put("report(Conflict_laptop_1).txt", "only version left", 1);
    // With the local file gone, resolveLocal shows a message instead of asking, and removes
    // nothing, leaving the only version left.
    ConflictResolution resolution(dir / "report.txt", nullptr);
    prompts->answerYes();
    EXPECT_FALSE(resolution.resolveLocal());
    EXPECT_EQ(names(), (Names{"report(Conflict_laptop_1).txt"}));
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->prompts()[0].kind, Kind::Message);
    EXPECT_EQ(prompts->prompts()[0].text, "Failed to find the local file to keep");
}

TEST_F(ConflictResolutionTest, TakingTheServerCopyPutsTheNewestInPlace)
{
    // The local file is spelt decomposed and the newer copy composed, so the match must treat both
    // spellings as one name. The prompt names the copy of age 20 as the newest.
    put(kDecomposed + ".txt", "mine");
    put(kDecomposed + "(Conflict_laptop_1).txt", "older", 10);
    put(kComposed + "(Conflict_desk_2).txt", "newer", 20);
    put("my" + kComposed + "(Conflict_desk_3).txt", "unrelated", 30);
    put(kComposed + "(Conflict_desk_2).txt.bak", "backup", 40);
    ConflictResolution resolution(dir / (kDecomposed + ".txt"), nullptr);

    prompts->answerNo();
    EXPECT_FALSE(resolution.resolveServer());
    EXPECT_EQ(names().size(), 5u);
    EXPECT_EQ(prompts->prompts()[0].text, "Resolve conflict using the file " + (dir / (kComposed + "(Conflict_desk_2).txt")));

    prompts->answerYes();
    // Yes moves the newest copy onto the local path, keeping the local file's spelling. It also
    // removes the older copy and leaves the look-alike and the backup.
    EXPECT_TRUE(resolution.resolveServer());
    EXPECT_EQ(readFile(dir / (kDecomposed + ".txt")), "newer");
    Names left{kComposed + "(Conflict_desk_2).txt.bak", kDecomposed + ".txt", "my" + kComposed + "(Conflict_desk_3).txt"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(), left);
}

TEST_F(ConflictResolutionTest, TheFileNeverVanishesWhileTheCopyReplacesIt)
{
    put("plan.txt", "mine");
    put("plan(Conflict_a_1).txt", "theirs", 10);
    // The inotify watch records every delete, move and create in the folder during resolveServer,
    // showing how the copy replaces the file.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE), 0);

    prompts->answerYes();
    ASSERT_TRUE(ConflictResolution(dir / "plan.txt", nullptr).resolveServer());

    std::vector<std::string> events;
    // The buffer is aligned for inotify_event because records are read in place through a cast.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Each record is a fixed header followed by len bytes of name, so the offset advances by
        // both.
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = e->len ? e->name : "";
            const char* what = (e->mask & IN_DELETE) ? "delete" : (e->mask & IN_MOVED_FROM) ? "from" : (e->mask & IN_MOVED_TO) ? "to" : "create";
            events.push_back(std::string(what) + ":" + name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    // Exactly one rename and no delete or create: plan.txt is replaced in one step, so it exists
    // at every moment.
    EXPECT_EQ(events, (Names{"from:plan(Conflict_a_1).txt", "to:plan.txt"}));
    EXPECT_EQ(readFile(dir / "plan.txt"), "theirs");
}

TEST_F(ConflictResolutionTest, WithoutCopiesNothingChanges)
{
    put("plan.txt", "mine");
    ConflictResolution resolution(dir / "plan.txt", nullptr);
    // With no copy, resolveServer fails with an information-icon error without asking first, and
    // openRemote shows its own message with no icon; nothing is opened.
    EXPECT_FALSE(resolution.resolveServer());
    resolution.openRemote();
    const auto asked = prompts->prompts();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Error");
    EXPECT_EQ(asked[0].text, "Failed to find server conflict files to replace local file");
    EXPECT_EQ(asked[0].icon, Icon::Information);
    EXPECT_EQ(asked[1].text, "Latest Conflict File not found");
    EXPECT_EQ(asked[1].icon, Icon::None);
    EXPECT_EQ(readFile(dir / "plan.txt"), "mine");
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(ConflictResolutionTest, LinksOpenTheFileTheNewestCopyAndTheFolder)
{
    put("plan.txt", "mine");
    put("plan(Conflict_a_1).txt", "theirs", 10);
    ConflictResolution resolution(dir / "plan.txt", nullptr);
    resolution.openLocal();
    resolution.openRemote();
    resolution.openLocation();
    // The three links open the local file, the newest copy and the containing folder, in call
    // order.
    EXPECT_EQ(opener->opened(), (Names{dir / "plan.txt", dir / "plan(Conflict_a_1).txt", dir.path()}));

    opener->clear();
    // An empty path opens nothing and cannot be resolved, even with Yes set.
    ConflictResolution nowhere("", nullptr);
    nowhere.openLocal();
    nowhere.openLocation();
    prompts->answerYes();
    EXPECT_FALSE(nowhere.resolveServer());
    EXPECT_TRUE(opener->opened().empty());
}
