/*
 * Tests three worker clean-ups against a real folder tree: canDeleteDirectory,
 * removeServerDeletedFolder and cleanOldSyncFolders. The fixture builds files, folders and links
 * under the sync root and stores fake sync records through seed(), so each test can choose which
 * local items count as already synced. After a clean-up runs, the tests check what is left on
 * disk, the SKIP activity rows in the database and the captured "Sync" log lines. A FailingLister
 * can be installed with setLister to make chosen folders unreadable, and every test that does this
 * expects the folder to be kept.
 */
#include "FailingLister.h"
#include "WorkerFixture.h"

#include <DataSyncStore.h>
#include <FSActivity.h>
#include <FSSyncRecord.h>

#include <Poco/File.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

using namespace EngineTest;

namespace {
// Adds helpers over WorkerFixture, all taking paths relative to the sync root through path().
class WorkerCleanupTest : public WorkerFixture {
protected:
    // lstat does not follow links, so a symlink counts as existing on its own even when its target
    // is gone, and removing the link is seen even though the target stays.
    bool exists(const std::string& rel) const
    {
        struct stat st {};
        return ::lstat(path(rel).c_str(), &st) == 0;
    }
    // createDirectories also makes any missing parents, so nested paths can be created in one
    // call.
    void folder(const std::string& rel) { Poco::File(path(rel)).createDirectories(); }
    void file(const std::string& rel, const std::string& content = "x") { TestSupport::writeFile(path(rel), content); }
    // A record synced at a local path below "Shared with Me" (a file of one byte, as file() writes).
    static Ombrix::Sync::FSSyncRecordPtr sharedRecordAt(const std::string& localPath)
    {
        // The path after the "Shared with Me/" prefix becomes the remote path under "/SHARED". For
        // example, "Shared with Me/user2/c.txt" gives fullPath "/SHARED/user2/c.txt" and parent
        // "/SHARED/user2". The prefix is dropped by its length without being checked, so callers
        // must pass a path that starts with it.
        const auto record = recordAt(1, localPath);
        const std::string below = localPath.substr(std::string("Shared with Me/").size());
        record->fullPath = "/SHARED/" + below;
        record->parent = record->fullPath.substr(0, record->fullPath.rfind('/'));
        return record;
    }
    // Reads back every activity row of type SKIP, which is where the clean-ups explain why they
    // kept a folder.
    std::vector<Ombrix::Sync::FSActivityPtr> skips()
    {
        std::vector<Ombrix::Sync::FSActivityPtr> list;
        db->activityCollectionGet(list, Ombrix::Sync::FSActivity::SKIP);
        return list;
    }
};
} // namespace

TEST_F(WorkerCleanupTest, MayAFolderBeDeleted)
{
    // build() must run before worker is used.
    build();
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool deletable;
    };
    // The expectations treat Thumbs.db, ~lock files, desktop.ini, conflict copies and .git as
    // leftovers that do not stop a delete; one real file or subfolder does.
    const std::vector<Case> cases = {
        {"empty", {}, {}, true},
        {"desktop_leftovers", {"Thumbs.db", "~lock.tmp", "desktop.ini", "x(Conflict_pc_2020).txt"}, {".git"}, true},
        {"a_real_file", {"Thumbs.db", "notes.txt"}, {}, false},
        {"a_real_folder", {}, {"sub"}, false},
    };
    // Each case gets its own folder under "My Files". These folders are left in place because the
    // link and FailingLister checks below reuse "empty" and "desktop_leftovers".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rel = std::string("My Files/") + c.name;
        folder(rel);
        for (const auto& f : c.files)
            file(rel + "/" + f);
        for (const auto& f : c.folders)
            folder(rel + "/" + f);
        // The capture is rebuilt on each pass, so the count only sees the canDeleteDirectory call
        // of this case.
        ScopedLogCapture logs({"Sync"});
        EXPECT_EQ(worker->canDeleteDirectory(path(rel)), c.deletable);
        if (std::string(c.name) == "a_real_file") {
            EXPECT_EQ(logs->count("FS Cannot Delete Folder: " + path(rel) + " Found file : notes.txt"), 1u);
        }
    }

    file("My Files/plain.txt");
    EXPECT_FALSE(worker->canDeleteDirectory(path("My Files/plain.txt"))) << "a file is no folder";
    EXPECT_FALSE(worker->canDeleteDirectory(path("My Files/missing")));
    // The link points at a folder that was shown to be deletable, so false here can come only from
    // the path being a link.
    ASSERT_EQ(::symlink(path("My Files/empty").c_str(), path("My Files/link").c_str()), 0);
    EXPECT_FALSE(worker->canDeleteDirectory(path("My Files/link"))) << "a link to a folder is not the folder";

    // A folder that cannot be listed, or whose listing breaks off, is never taken for empty.
    auto failing = std::make_shared<FailingLister>();
    // Both folders returned true above, so a false result now can only come from the listing
    // failure.
    failing->failAtOnce.insert(path("My Files/empty"));
    failing->failMidway.insert(path("My Files/desktop_leftovers"));
    worker->setLister(failing);
    EXPECT_FALSE(worker->canDeleteDirectory(path("My Files/empty")));
    EXPECT_FALSE(worker->canDeleteDirectory(path("My Files/desktop_leftovers")));
}

TEST_F(WorkerCleanupTest, AFolderDeletedOnTheServerKeepsWhatWasNeverSynced)
{
    build();
    // The temporary folder lies outside the sync root and is reached only through a link, which
    // shows whether removal follows links.
    TestSupport::TempDir outside;
    TestSupport::writeFile(outside / "precious.txt", "keep me");

    folder("My Files/Gone/deep");
    file("My Files/Gone/synced.txt");
    // Each record is seeded after its file is written, so the record matches the content on disk.
    seed({recordAt(1, "My Files/Gone/synced.txt")});
    file("My Files/Gone/deep/synced2.txt");
    seed({recordAt(1, "My Files/Gone/deep/synced2.txt")});
    file("My Files/Gone/Thumbs.db");
    file("My Files/Gone/.DS_Store");
    file("My Files/Gone/report(Conflict_laptop_2026-01-01-00-00-00).txt", "my edits");
    file("My Files/Gone/new-here.txt", "never sent");
    folder("My Files/Gone/.hidden");
    file("My Files/Gone/.hidden/notes");
    ASSERT_EQ(::symlink(outside.path().c_str(), path("My Files/Gone/out").c_str()), 0);

    // False because the folder cannot go whole. Synced files, leftovers and the link are removed,
    // while the conflict copy, the never-synced file and the hidden entry stay.
    EXPECT_FALSE(worker->removeServerDeletedFolder(path("My Files/Gone")));
    EXPECT_TRUE(exists("My Files/Gone")) << "the folder stays with what it keeps";
    EXPECT_FALSE(exists("My Files/Gone/synced.txt"));
    EXPECT_FALSE(exists("My Files/Gone/deep")) << "a folder emptied of synced files goes";
    EXPECT_FALSE(exists("My Files/Gone/Thumbs.db"));
    EXPECT_FALSE(exists("My Files/Gone/.DS_Store"));
    EXPECT_FALSE(exists("My Files/Gone/out")) << "the link goes";
    EXPECT_EQ(TestSupport::readFile(outside / "precious.txt"), "keep me") << "what it pointed to stays";
    EXPECT_EQ(TestSupport::readFile(path("My Files/Gone/report(Conflict_laptop_2026-01-01-00-00-00).txt")), "my edits");
    EXPECT_EQ(TestSupport::readFile(path("My Files/Gone/new-here.txt")), "never sent");
    EXPECT_TRUE(exists("My Files/Gone/.hidden/notes"));

    // One row covers the whole kept folder rather than one row per kept file, and its message
    // names the item that caused it.
    const auto rows = skips();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->fullPath, "My Files/Gone");
    EXPECT_NE(rows[0]->message.find("never synced"), std::string::npos);
    EXPECT_NE(rows[0]->message.find("new-here.txt"), std::string::npos);

    // Only synced files and disposables: the folder goes whole.
    folder("My Files/Clean/sub");
    file("My Files/Clean/sub/a.txt");
    seed({recordAt(1, "My Files/Clean/sub/a.txt")});
    file("My Files/Clean/desktop.ini");
    EXPECT_TRUE(worker->removeServerDeletedFolder(path("My Files/Clean")));
    EXPECT_FALSE(exists("My Files/Clean"));

    // A subfolder that cannot be read keeps its parent.
    folder("My Files/Locked/inner");
    file("My Files/Locked/inner/a.txt");
    seed({recordAt(1, "My Files/Locked/inner/a.txt")});
    // The subfolder's synced file would normally go, but because "inner" cannot be listed, both it
    // and its parent are kept.
    auto failing = std::make_shared<FailingLister>();
    failing->failAtOnce.insert(path("My Files/Locked/inner"));
    worker->setLister(failing);
    EXPECT_FALSE(worker->removeServerDeletedFolder(path("My Files/Locked")));
    EXPECT_TRUE(exists("My Files/Locked/inner/a.txt"));
}

TEST_F(WorkerCleanupTest, UnsharedFoldersGoWhileSharedOnesLinksAndConflictCopiesStay)
{
    // The option must be in the map before startDriven reads the settings.
    map()["removeunshared"] = "1";
    ASSERT_TRUE(startDriven());
    // Stores "/SHARED/user1/Docs" as the only sync folder, so any other folder under "Shared with
    // Me" is a candidate for removal.
    db->setStatusSet("/SHARED/user1/Docs", "");
    TestSupport::TempDir outside;
    TestSupport::writeFile(outside / "precious.txt", "keep me");

    folder("Shared with Me/user1/Docs");
    file("Shared with Me/user1/Docs/a.txt");
    folder("Shared with Me/user1/Old/sub");
    file("Shared with Me/user1/Old/sub/b.txt");
    folder("Shared with Me/user2");
    file("Shared with Me/user2/c.txt");
    // b.txt and c.txt get records so they count as synced and may go. Docs/a.txt has no record but
    // lies in a listed share, so it stays.
    seed({sharedRecordAt("Shared with Me/user1/Old/sub/b.txt"), sharedRecordAt("Shared with Me/user2/c.txt")});
    file("Shared with Me/readme.txt");
    // "Shared with Me/user" is a text prefix of "Shared with Me/user1/Docs", so the clean-up keeps
    // it by name, even though it is not an ancestor of that share.
    folder("Shared with Me/user");
    file("Shared with Me/user/kept-by-name.txt");
    folder("Shared with Me/user3");
    // user3 holds only a conflict copy and a never-synced file, so it stays and gets the single
    // SKIP row.
    file("Shared with Me/user3/d(Conflict_laptop_2026-01-01-00-00-00).txt", "mine");
    // Never synced: a share that takes no uploads leaves it only here.
    file("Shared with Me/user3/e.txt", "only here");
    // The top-level link stays like a single file, while the link inside Old goes with Old and
    // leaves its target untouched.
    ASSERT_EQ(::symlink(outside.path().c_str(), path("Shared with Me/elsewhere").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), path("Shared with Me/user1/Old/link").c_str()), 0);

    ScopedLogCapture logs({"Sync"});
    worker->cleanOldSyncFolders();
    EXPECT_TRUE(exists("Shared with Me/user1/Docs/a.txt"));
    EXPECT_FALSE(exists("Shared with Me/user1/Old"));
    EXPECT_FALSE(exists("Shared with Me/user2"));
    EXPECT_TRUE(exists("Shared with Me/readme.txt")) << "single files are left";
    EXPECT_TRUE(exists("Shared with Me/user")) << "kept: its path is part of a shared folder's path";
    EXPECT_TRUE(exists("Shared with Me/elsewhere"));
    EXPECT_EQ(TestSupport::readFile(outside / "precious.txt"), "keep me");
    EXPECT_EQ(TestSupport::readFile(path("Shared with Me/user3/d(Conflict_laptop_2026-01-01-00-00-00).txt")), "mine");
    EXPECT_EQ(TestSupport::readFile(path("Shared with Me/user3/e.txt")), "only here");
    EXPECT_EQ(logs->count("Cleaning unwanted Folder for remove unshared option: " + path("Shared with Me/user2")), 1u);
    EXPECT_EQ(logs->count("Skipping Clean of single file for remove unshared option: " +
                          path("Shared with Me/readme.txt")),
              1u);
    EXPECT_EQ(skips().size(), 1u) << "one entry says why user3 stayed";
}

TEST_F(WorkerCleanupTest, NothingIsCleanedWithoutASyncFolderList)
{
    map()["removeunshared"] = "1";
    ASSERT_TRUE(startDriven());
    // With no sync folder list stored, the clean-up removes nothing at all rather than treating
    // every share as gone.
    db->resetSyncData(true); // no sync folder stored at all
    folder("Shared with Me/user2");
    file("Shared with Me/user2/c.txt");
    worker->cleanOldSyncFolders();
    EXPECT_TRUE(exists("Shared with Me/user2/c.txt"));

    // Now a list exists, so user2 would go; only the failing listing keeps it.
    db->setStatusSet("/SHARED/user1/Docs", "");
    auto failing = std::make_shared<FailingLister>();
    failing->failAtOnce.insert(path("Shared with Me/user2"));
    worker->setLister(failing);
    worker->cleanOldSyncFolders();
    EXPECT_TRUE(exists("Shared with Me/user2/c.txt")) << "a folder that cannot be listed is never wiped";
}

// One rule for both clean-ups: whatever exists only here stays (never synced, changed since the last
// sync, a local change waiting to be sent, conflict copies, hidden entries), with its folder and one
// activity entry that says why; everything that exists elsewhere too goes.
TEST_F(WorkerCleanupTest, BothCleanUpsKeepWhatExistsOnlyHereAndSayWhy)
{
    map()["removeunshared"] = "1";
    ASSERT_TRUE(startDriven());
    // carol/Keep is the only listed share, so everything under bob counts as no longer shared.
    db->setStatusSet("/SHARED/carol/Keep", "");

    // Pairs each clean-up with its root, the text its SKIP message must start with, and the call
    // that runs it.
    struct Clean {
        const char* name;
        std::string root;
        std::string keptText;
        std::function<void()> run;
    };
    const std::vector<Clean> cleanUps = {
        {"deleted on the server", "My Files/Gone", "Folder deleted on the server kept on this computer",
         [&] { EXPECT_FALSE(worker->removeServerDeletedFolder(path("My Files/Gone"))); }},
        {"no longer shared", "Shared with Me/bob/plans", "Folder no longer shared kept on this computer",
         [&] { worker->cleanOldSyncFolders(); }},
    };
    struct Item {
        const char* rel;
        bool synced;      // a record of it was stored at its last sync
        bool editedSince; // changed here since then
        bool pending;     // the last scan queued a change of it to be sent
        bool stays;
    };
    // edited.txt is seeded and then rewritten, so its content differs from its record. waiting.txt
    // matches its record but is in the change list. The kept/ folder shows that a subfolder with a
    // never-synced file survives while its synced sibling goes.
    const std::vector<Item> items = {
        {"synced.txt", true, false, false, false},
        {"never-synced.txt", false, false, false, true},
        {"edited.txt", true, true, false, true},
        {"waiting.txt", true, false, true, true},
        {"Thumbs.db", false, false, false, false},
        {"a(Conflict_laptop_2026-01-01-00-00-00).txt", false, false, false, true},
        {"deep/synced.txt", true, false, false, false},
        {"kept/never-synced.txt", false, false, false, true},
        {"kept/synced.txt", true, false, false, false},
    };
    for (const auto& clean : cleanUps) {
        SCOPED_TRACE(clean.name);
        // rfind(..., 0) == 0 tests for a prefix, so roots under "Shared with Me" get records with
        // "/SHARED" paths.
        const auto recordOf = [&](const std::string& rel) {
            return clean.root.rfind("Shared", 0) == 0 ? sharedRecordAt(rel) : recordAt(1, rel);
        };
        // Cleared so pending changes from the first round do not carry into the second.
        worker->getChangeList().clear();
        for (const auto& item : items) {
            const std::string rel = clean.root + "/" + item.rel;
            folder(rel.substr(0, rel.rfind('/')));
            file(rel);
            // Seeding before the edit below keeps the record at the one-byte content "x", so the
            // rewrite makes the file differ from its record.
            if (item.synced)
                seed({recordOf(rel)});
            if (item.editedSince)
                file(rel, "edited here, not sent yet");
            if (item.pending)
                worker->getChangeList().push_back(recordOf(rel));
        }
        // The SKIP row from the first round stays in the database, so the count is taken relative
        // to this baseline.
        const std::size_t before = skips().size();
        clean.run();
        for (const auto& item : items)
            EXPECT_EQ(exists(clean.root + "/" + item.rel), item.stays) << item.rel;
        // deep held only a synced file, so it ends up empty and is removed.
        EXPECT_FALSE(exists(clean.root + "/deep")) << "a folder emptied of what may go, goes";
        EXPECT_EQ(TestSupport::readFile(path(clean.root + "/edited.txt")), "edited here, not sent yet");

        const auto rows = skips();
        ASSERT_EQ(rows.size(), before + 1) << "one entry says why the folder stayed";
        // For the shared clean-up the row names the owner folder "Shared with Me/bob", not the
        // plans folder below it.
        const std::string top = clean.root.rfind("Shared", 0) == 0 ? "Shared with Me/bob" : clean.root;
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r->fullPath == top; });
        ASSERT_NE(found, rows.end());
        const auto& row = *found;
        // Checks that the message starts with the expected text; the list of names follows the
        // opening parenthesis.
        EXPECT_EQ(row->message.rfind(clean.keptText + ": it holds items that were never synced or changed since "
                                                      "the last sync (",
                                     0),
                  0u)
            << row->message;
        // Only the three files kept because they exist only here must be named. The conflict copy
        // and never-synced files are not checked in the message.
        for (const char* named : {"never-synced.txt", "edited.txt", "waiting.txt"})
            EXPECT_NE(row->message.find(named), std::string::npos) << named;
    }
}
