// A shared folder that its owner stops sharing, with "removeunshared": what exists only on this
// computer stays, and the user is told why; the rest goes.
#include "SyncScenarioFixture.h"

#include <FakeServerData.h>

#include <algorithm>

namespace EngineTest {
namespace {

class UnsharedFolderScenario : public SyncScenarioFixture {
protected:
    std::string shared(const std::string& rel) const { return path("Shared with Me/bob/plans/" + rel); }
    void stopSharing()
    {
        server.state().with([](FakeServerData& d) {
            auto& list = d.sync.folders;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [](const auto& f) { return f.path == "/SHARED/bob/plans"; }),
                       list.end());
        });
    }
};

// A read-only share takes no uploads: alice's new file and her unsent edit exist nowhere else.
TEST_F(UnsharedFolderScenario, TheUsersNewFileAndUnsentEditSurviveTheCleanUpAndTheUserIsToldWhy)
{
    map()["removeunshared"] = "1";
    restartWorker();
    server.state().addSyncFolder("alice", "/SHARED/bob/plans");
    server.state().putFile("alice", "/SHARED/bob/plans/p.txt", "plan");
    server.state().putFile("alice", "/SHARED/bob/plans/q.txt", "other plan");
    server.state().putFile("alice", "/SHARED/bob/plans/old/r.txt", "older plan");
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(filesBelow(path("Shared with Me")),
              (Files{{"bob/plans/p.txt", "plan"},
                     {"bob/plans/q.txt", "other plan"},
                     {"bob/plans/old/r.txt", "older plan"}}));

    writeAsUserEdit(shared("alice-notes.txt"), "alice's notes, never uploaded");
    writeAsUserEdit(shared("p.txt"), "plan, edited by alice, not sent yet");
    stopSharing();
    ASSERT_TRUE(syncOnce());

    EXPECT_EQ(filesBelow(path("Shared with Me")), (Files{{"bob/plans/alice-notes.txt", "alice's notes, never uploaded"},
                                                        {"bob/plans/p.txt", "plan, edited by alice, not sent yet"}}));
    const auto skips = activities(Ombrix::Sync::FSActivity::SKIP);
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips[0]->fullPath, "Shared with Me/bob");
    EXPECT_EQ(skips[0]->message.rfind("Folder no longer shared kept on this computer: it holds items that were never "
                                      "synced or changed since the last sync (",
                                      0),
              0u)
        << skips[0]->message;
    EXPECT_NE(skips[0]->message.find("alice-notes.txt"), std::string::npos);
    EXPECT_NE(skips[0]->message.find("p.txt"), std::string::npos);

    // Later rounds find the same items again: they stay, and the user is not told again.
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(filesBelow(path("Shared with Me")).size(), 2u);
    EXPECT_EQ(activities(Ombrix::Sync::FSActivity::SKIP).size(), 1u);
}

} // namespace
} // namespace EngineTest
