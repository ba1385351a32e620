// What a job run makes of the items in its local folder: names stored decomposed on disk, links,
// folders it cannot read, the names of its own temporary files and conflict copies, and which
// local deletions it carries to the server.

#include "JobRunFixture.h"

#include "../engine/FailingLister.h"

#include <FOOfflinePaths.h>
#include <JobLocalTree.h>
#include <NameNormalizer.h>
#include <OfflineJobNames.h>

#include <unistd.h>

#include <filesystem>

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineJobData;
using Ombrix::Sync::NameNormalizer;
namespace Names = Ombrix::Sync::OfflineJobNames;

namespace {

// "Café", "résumé.txt" and "Über" as a file system that stores names decomposed holds them.
const std::string kCafeNFD = "Cafe\xCC\x81";
const std::string kCafeNFC = "Caf\xC3\xA9";
const std::string kResumeNFD = "re\xCC\x81sume\xCC\x81.txt";
const std::string kResumeNFC = "r\xC3\xA9sum\xC3\xA9.txt";
// The literal is split after the escape because a \x escape takes in every hex digit after it, and
// "b" and "e" are hex digits; kUberNFC is split for the same reason.
const std::string kUberNFD = "U\xCC\x88" "ber";
const std::string kUberNFC = "\xC3\x9C" "ber";

// Fixture that adds two helpers to JobRunFixture: one turns on deletions to the server, and one
// sorts names by whether they are composed.
class JobLocalItems : public JobRunFixture {
public:
    // Tests that check deletions travelling to the server call this first: it sets the job's
    // remoteDelete and sets "skipdeleteapproval" to "1".
    void deleteOnServer()
    {
        job.remoteDelete = true;
        set("skipdeleteapproval", "1");
    }
    // Returns true when some name's decomposed state matches `decomposed`, where a name counts as
    // decomposed when isOwnNFC rejects it. With decomposed=true, a name failing isOwnNFC gives
    // !false == true and the loop returns true. An empty list always gives false.
    bool anyNameIn(const std::vector<std::string>& names, bool decomposed)
    {
        for (const auto& n : names)
            if (!NameNormalizer::isOwnNFC(n) == decomposed)
                return true;
        return false;
    }
};

} // namespace

TEST_F(JobLocalItems, DecomposedNamesAreBackedUpWholeUnderTheirComposedNames)
{
    // A backup job, so the run only sends files up. Three files are placed under decomposed names
    // at two depths.
    job.syncType = FOOfflineJobData::BACKUP;
    writeLocal(kCafeNFD + "/" + kResumeNFD, "cv");
    writeLocal(kCafeNFD + "/" + kUberNFD + "/deep.txt", "deep");
    writeLocal(kUberNFD + ".txt", "top");
    auto first = runJob(false);
    EXPECT_EQ(3, first->uploads());
    EXPECT_EQ("cv", remoteContent(kCafeNFC + "/" + kResumeNFC));
    EXPECT_EQ("deep", remoteContent(kCafeNFC + "/" + kUberNFC + "/deep.txt"));
    EXPECT_EQ("top", remoteContent(kUberNFC + ".txt"));
    // The server's root and the Café folder list no decomposed name, so each name was composed on
    // the way up.
    EXPECT_FALSE(anyNameIn(server.state().childNames(S::ACCOUNT, remote()), true));
    EXPECT_FALSE(anyNameIn(server.state().childNames(S::ACCOUNT, remote(kCafeNFC)), true));

    // Nothing new the second time; an edit of a decomposed file goes up.
    auto second = runJob(false);
    // The second run finds the decomposed files on disk equal to what was recorded under the
    // composed names.
    EXPECT_EQ(0, second->uploads());
    writeLocal(kCafeNFD + "/" + kResumeNFD, "cv, longer");
    auto third = runJob(false);
    EXPECT_EQ(1, third->uploads());
    EXPECT_EQ("cv, longer", remoteContent(kCafeNFC + "/" + kResumeNFC));
    EXPECT_TRUE(activities(-2).empty());
}

TEST_F(JobLocalItems, DecomposedNamesInATwoWayJobStayOneItemOnEachSide)
{
    deleteOnServer();
    writeLocal(kCafeNFD + "/" + kResumeNFD, "cv");
    runJob(false);
    ASSERT_EQ("cv", remoteContent(kCafeNFC + "/" + kResumeNFC));

    // The server's composed names find the decomposed ones on disk: no twin, no deletion.
    auto settled = runJob(false);
    EXPECT_EQ(0, settled->downloads());
    EXPECT_EQ(0, settled->deletes());
    EXPECT_EQ(0, settled->conflicts());
    // Only the decomposed folder is on disk, so the server's composed name did not bring down a
    // second copy beside it.
    EXPECT_EQ(std::vector<std::string>{kCafeNFD}, TestSupport::listFolder(local()));
    EXPECT_EQ(std::vector<std::string>{kResumeNFD}, TestSupport::listFolder(local(kCafeNFD)));

    // A server edit lands in the decomposed file itself.
    putRemote(kCafeNFC + "/" + kResumeNFC, "cv from the server");
    runJob(false);
    EXPECT_EQ(std::vector<std::string>{kResumeNFD}, TestSupport::listFolder(local(kCafeNFD)));
    EXPECT_EQ("cv from the server", localContent(kCafeNFD + "/" + kResumeNFD));

    // Removed on the server: the decomposed file goes here too.
    server.state().removeItem(S::ACCOUNT, remote(kCafeNFC + "/" + kResumeNFC));
    // other.txt keeps the folder alive on the server, so the single deletion counted is the file
    // itself.
    putRemote(kCafeNFC + "/other.txt", "o");
    auto removed = runJob(false);
    EXPECT_EQ(1, removed->deletes());
    EXPECT_EQ(std::vector<std::string>{"other.txt"}, TestSupport::listFolder(local(kCafeNFD)));
    EXPECT_TRUE(remoteHas(kCafeNFC + "/other.txt"));
}

TEST_F(JobLocalItems, ALinkIsNeitherFollowedNorReplacedInEitherDirectionAndReportedOnce)
{
    deleteOnServer();
    TestSupport::writeFile(dir / "outside/precious.txt", "P");
    // symlink returns 0 on success. One link points at a folder outside the job and one at a file
    // outside it.
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), local("folderlink").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "outside/precious.txt").c_str(), local("filelink.txt").c_str()));
    putRemote("folderlink/new.txt", "from the server");
    putRemote("filelink.txt", "server copy, longer");
    // A recorded folder the user later turned into a link to an empty folder elsewhere.
    putRemote("moved/kept.txt", "K");
    // The first run records moved/kept.txt locally. The next lines swap that recorded folder for a
    // link to an empty folder. A run that followed this link would find the folder empty and take
    // kept.txt off the server.
    runJob(false);
    ASSERT_EQ("K", localContent("moved/kept.txt"));
    Poco::File(local("moved")).remove(true);
    Poco::File(dir / "elsewhere").createDirectories();
    ASSERT_EQ(0, ::symlink((dir / "elsewhere").c_str(), local("moved").c_str()));

    // Two more runs, so a link met again is not reported again.
    runJob(false);
    runJob(false);
    EXPECT_EQ((std::vector<std::string>{"precious.txt"}), TestSupport::listFolder(dir / "outside"));
    EXPECT_EQ("P", TestSupport::readFile(dir / "outside/precious.txt"));
    EXPECT_TRUE(TestSupport::listFolder(dir / "elsewhere").empty());
    ASSERT_TRUE(std::filesystem::is_symlink(local("filelink.txt")));
    EXPECT_EQ(std::string(dir / "outside/precious.txt"), std::filesystem::read_symlink(local("filelink.txt")).string());
    EXPECT_EQ("from the server", remoteContent("folderlink/new.txt"));
    EXPECT_EQ("server copy, longer", remoteContent("filelink.txt"));
    EXPECT_FALSE(remoteHas("folderlink/precious.txt"));
    EXPECT_EQ("K", remoteContent("moved/kept.txt"));
    EXPECT_EQ(3, activityCount(Names::kLinkSkipped)); // one per link, over both runs
}

TEST_F(JobLocalItems, AFolderThatCannotBeReadIsReportedOnceAndNothingBelowItIsDeleted)
{
    deleteOnServer();
    putRemote("docs/a.txt", "A");
    putRemote("docs/sub/b.txt", "B");
    runJob(false);
    ASSERT_EQ("B", localContent("docs/sub/b.txt"));

    // The failing lister fails every listing of the local docs folder. Assigning it to the
    // fixture's lister makes the next runs use it.
    auto failing = std::make_shared<EngineTest::FailingLister>();
    failing->failAtOnce.insert(local("docs"));
    lister = failing;
    // Changes on both sides below the unreadable folder: neither the server's removal nor the
    // local addition may be acted on while the folder cannot be read.
    server.state().removeItem(S::ACCOUNT, remote("docs/a.txt"));
    writeLocal("docs/new.txt", "N");
    runJob(false);
    runJob(false);
    EXPECT_TRUE(localHas("docs/a.txt"));
    EXPECT_TRUE(remoteHas("docs/sub/b.txt"));
    EXPECT_FALSE(remoteHas("docs/new.txt"));
    // The record of a.txt survives. That is what lets the later run see the server's removal and
    // delete the local copy.
    EXPECT_TRUE(db->getFORecord(local("docs/a.txt")));
    EXPECT_EQ(1, activityCount(Names::kUnreadable)); // the folder, once, whichever side came across it

    // Readable again: the run goes on as before.
    lister.reset();
    runJob(false);
    EXPECT_FALSE(localHas("docs/a.txt"));
    EXPECT_EQ("N", remoteContent("docs/new.txt"));
}

TEST_F(JobLocalItems, DownloadsGoThroughHiddenNamesNoServerFileCanHave)
{
    deleteOnServer();
    putRemote("a.txt", "the file");
    // The server holds files under names that look like download temporaries: one with a ".part"
    // suffix and one with a leading dot as well. A download must never write through either of
    // them.
    putRemote("a.txt.part", "a file of its own, longer");
    putRemote(".a.txt.part", "hidden on the server");
    runJob(false);
    // A new version of a.txt is fetched beside it, never into the user's a.txt.part.
    putRemote("a.txt", "the file, second version");
    // The same checks hold after a second run, so the first run left nothing behind for the second
    // to clean up or report.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto run = runJob(false);
        EXPECT_EQ(0, run->deletes());
        EXPECT_EQ(0, run->conflicts());
        EXPECT_EQ((std::vector<std::string>{".a.txt.part", "a.txt", "a.txt.part"}), TestSupport::listFolder(local()));
        EXPECT_EQ("the file, second version", localContent("a.txt"));
        EXPECT_EQ("a file of its own, longer", localContent("a.txt.part"));
        EXPECT_EQ("a file of its own, longer", remoteContent("a.txt.part"));
        EXPECT_EQ("hidden on the server", remoteContent(".a.txt.part"));
    }
}

TEST_F(JobLocalItems, ADeletionHereReachesTheServerOnlyWhileItHoldsTheVersionRecorded)
{
    deleteOnServer();
    putRemote("same.txt", "S");
    putRemote("edited.txt", "E");
    runJob(false);
    // Both files are deleted locally. edited.txt then changes on the server, so its server version
    // no longer matches the version the job recorded.
    Poco::File(local("same.txt")).remove();
    Poco::File(local("edited.txt")).remove();
    putRemote("edited.txt", "edited on the server meanwhile");

    auto run = runJob(false);
    EXPECT_FALSE(remoteHas("same.txt"));
    EXPECT_EQ("edited on the server meanwhile", remoteContent("edited.txt"));
    EXPECT_EQ("edited on the server meanwhile", localContent("edited.txt"));
    // The one deletion is same.txt on the server. edited.txt comes back down instead of being
    // removed.
    EXPECT_EQ(1, run->deletes());
}

TEST_F(JobLocalItems, LongNamesGetTemporaryNamesAndConflictCopiesThatFit)
{
    std::string cjk;
    for (int i = 0; i < 81; ++i)
        cjk += "\xE6\x96\x87"; // 3 bytes each
    // The first name is 246 + 4 = 250 bytes, the second 81 * 3 + 4 = 247 bytes. Both are within
    // 255, but there is no room to append a conflict suffix whole.
    const std::vector<std::string> names{std::string(246, 'n') + ".txt", cjk + ".txt"};
    for (const auto& name : names) {
        ASSERT_LE(name.size(), 255u);
        // &name - &names[0] is the index, 0 or 1, giving folders new-0 and new-1. A fresh download
        // of each long name there tests that the temporary name used on the way in also fits.
        putRemote("new-" + std::to_string(&name - &names[0]) + "/" + name, "server");
        putRemote(name, "server, longer");
        // Different contents on each side of the same long name, so the run must make a conflict
        // copy.
        writeLocal(name, "mine");
    }
    auto run = runJob(false);
    EXPECT_EQ(2, run->conflicts());
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ("server", localContent("new-" + std::to_string(&name - &names[0]) + "/" + name));
        // The conflict copy must be shortened to 255 bytes without cutting a three-byte character
        // in half, and it must keep the ".txt" extension.
        const std::string copy = Ombrix::Sync::FOConflictName(name, 1);
        EXPECT_LE(copy.size(), 255u);
        EXPECT_TRUE(NameNormalizer::isValidUTF8(copy));
        EXPECT_EQ(".txt", copy.substr(copy.size() - 4));
        EXPECT_EQ("server, longer", localContent(copy));
        EXPECT_EQ("mine", localContent(name));
        EXPECT_EQ("server, longer", remoteContent(name)); // held back while the copy exists
    }
    // No dot-named temporary file is left in the job's root.
    for (const auto& entry : TestSupport::listFolder(local()))
        EXPECT_NE('.', entry[0]) << entry;
}

TEST_F(JobLocalItems, AFolderDeletedHereGoesOnTheServerOnlyWithNothingInItTheJobNeverSaw)
{
    deleteOnServer();
    putRemote("seen/a.txt", "A");
    putRemote("grown/a.txt", "A");
    runJob(false);
    // Each folder is removed locally after the first run recorded it.
    for (const std::string rel : {"seen", "grown"})
        Poco::File(local(rel)).remove(true);
    // grown now holds a file the job never saw. Deleting the local folder may remove only what was
    // recorded, here a.txt, and must bring new.txt down.
    putRemote("grown/new.txt", "added on the server meanwhile");
    runJob(false);
    EXPECT_FALSE(remoteHas("seen"));
    EXPECT_FALSE(remoteHas("grown/a.txt"));
    EXPECT_EQ("added on the server meanwhile", remoteContent("grown/new.txt"));
    EXPECT_EQ("added on the server meanwhile", localContent("grown/new.txt"));

    // A job that does not recurse never saw what a subfolder holds: it never deletes one.
    job.recurse = false;
    putRemote("deep/inner.txt", "I");
    runJob(false);
    ASSERT_TRUE(localHas("deep"));
    Poco::File(local("deep")).remove(true);
    runJob(false);
    EXPECT_EQ("I", remoteContent("deep/inner.txt"));
}

TEST(JobLocalTreeFind, MatchesComposedNamesAndStopsWhereTheJobMustNotGo)
{
    using Kind = Ombrix::Sync::JobLocalTree::Kind;
    TestSupport::TempDir dir;
    const std::string root = dir / "job";
    TestSupport::writeFile(root + "/" + kCafeNFD + "/" + kResumeNFD, "cv");
    TestSupport::writeFile(root + "/plain.txt", "p");
    TestSupport::writeFile(dir / "outside/x.txt", "x");
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), (root + "/link").c_str()));
    auto failing = std::make_shared<EngineTest::FailingLister>();
    Poco::File(root + "/locked").createDirectories();
    failing->failAtOnce.insert(root + "/locked");
    // The tree is built on the root path with a trailing "/" and uses the failing lister, so the
    // locked folder cannot be listed.
    Ombrix::Sync::JobLocalTree tree(root + "/", failing);

    struct Case {
        std::string rel;
        Kind kind;
        std::string diskPath;
    };
    // find resolves composed names to decomposed entries on disk. A missing tail keeps the disk
    // spelling of the part that exists. A path stops at a link, at a file, or at an unreadable
    // folder, and reports that item. "Plain.txt" is Missing because names differing in case do not
    // match.
    const std::vector<Case> cases{
        {"", Kind::Folder, root},
        {kCafeNFC + "/" + kResumeNFC, Kind::File, root + "/" + kCafeNFD + "/" + kResumeNFD},
        {kCafeNFD, Kind::Folder, root + "/" + kCafeNFD},
        {kCafeNFC + "/new/deeper.txt", Kind::Missing, root + "/" + kCafeNFD + "/new/deeper.txt"},
        {"link", Kind::Link, root + "/link"},
        {"link/x.txt", Kind::Link, root + "/link"},
        {"plain.txt/under", Kind::Other, root + "/plain.txt"},
        {"locked/a.txt", Kind::Unreadable, root + "/locked"},
        {"Plain.txt", Kind::Missing, root + "/Plain.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const auto item = tree.find(c.rel);
        EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(item.kind));
        EXPECT_EQ(c.diskPath, item.diskPath);
    }
    // A listing is kept until the run says it changed the folder.
    TestSupport::writeFile(root + "/later.txt", "l");
    // later.txt is not seen because the root's listing was kept from the earlier finds. It appears
    // only after changed(root) drops that listing.
    EXPECT_EQ(static_cast<int>(Kind::Missing), static_cast<int>(tree.find("later.txt").kind));
    tree.changed(root);
    EXPECT_EQ(static_cast<int>(Kind::File), static_cast<int>(tree.find("later.txt").kind));
}
