// The remote folder selector's server side with the real connector against the fake server over
// loopback: its login failures and the folders of one listing.

#include "FakeCloudServer.h"
#include "FakeXmlReply.h"
#include "LevelLogCapture.h"
#include "OmbrixConstants.h"
#include "RecordingPrompts.h"
#include "RecordingUiEventSink.h"
#include "RemoteFolderLister.h"
#include "UiEventSink.h"

#include <gtest/gtest.h>

using Ombrix::Sync::RemoteFolderLister;
using Login = RemoteFolderLister::Login;

namespace {

// The account that SetUp creates on the fake server, and the password that settings() stores by
// default.
const std::string kAccount = "alice";
const std::string kPassword = "s3cret-Pa55";

class RemoteFolderListerTest : public ::testing::Test {
protected:
    // Installs the recording sink so that events the lister raises can be counted. It then builds
    // the account's tree: Documents holding Work, Archive and a file, plus an empty folder.
    void SetUp() override
    {
        Ombrix::Sync::UiEventSink::install(events);
        server.state().addAccount(kAccount, kPassword);
        server.state().makeFolder(kAccount, "/alice/Documents");
        server.state().makeFolder(kAccount, "/alice/Documents/Work");
        // A file beside the folders, so the Documents listing shows that files are left out.
        server.state().putFile(kAccount, "/alice/Documents/notes.txt", "n");
        server.state().makeFolder(kAccount, "/alice/Documents/Archive");
        server.state().makeFolder(kAccount, "/alice/Empty");
    }
    // Uninstalls the sink so no later test records into this one.
    void TearDown() override { Ombrix::Sync::UiEventSink::install(nullptr); }

    // Builds one settings record pointing at the fake server as the account. Mode "1" stores the
    // secret as a device auth code and any other mode as the password; for example,
    // settings("DEV-OLD", "1") logs in by device code.
    RecordList settings(const std::string& secret, const std::string& mode = "0") const
    {
        auto map = makeRecordMap();
        (*map)[Ombrix::URL_KEY] = server.baseUrl();
        (*map)[Ombrix::PROFILE_KEY] = kAccount;
        (*map)[Ombrix::LOGINMODE_KEY] = mode;
        (*map)[mode == "1" ? Ombrix::DEV_AUTH_CODE_KEY : Ombrix::PASSWORD_KEY] = secret;
        return RecordList{map};
    }
    // Joins name and path as "name=path", so one vector compare checks both fields and their
    // order.
    static std::vector<std::string> paths(const std::vector<RemoteFolderLister::Folder>& folders)
    {
        std::vector<std::string> out;
        for (const auto& f : folders)
            out.push_back(f.name + "=" + f.path);
        return out;
    }

    FakeCloudServer server;
    Ombrix::RecordingPrompts prompts;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events =
        std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
};

} // namespace

TEST_F(RemoteFolderListerTest, ListsOnlyFoldersInReplyOrderWithTheServersOwnPaths)
{
    RemoteFolderLister lister(settings(kPassword));
    ASSERT_EQ(lister.login(prompts), Login::Ok);
    // The login request must carry the fixed User-Agent value.
    EXPECT_EQ(server.requests().lastTo("/core/loginguest").header("User-Agent"), "Ravev Avazavaro");

    std::vector<RemoteFolderLister::Folder> top;
    // An empty path lists the top level.
    ASSERT_TRUE(lister.listFolders("", top));
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front().name, "My Files");
    EXPECT_EQ(top.front().path, "/alice") << "the path of the record, not its display name";

    std::vector<RemoteFolderLister::Folder> documents;
    ASSERT_TRUE(lister.listFolders("/alice/Documents", documents));
    // Work was made before Archive, yet Archive comes first: the order follows the reply, and the
    // notes.txt file is missing.
    EXPECT_EQ(paths(documents),
              (std::vector<std::string>{"Archive=/alice/Documents/Archive", "Work=/alice/Documents/Work"}));
    const auto request = server.requests().lastTo("/core/getfilelist");
    // The listing request sends the path as given, with hidden entries off and fc set to 1.
    EXPECT_EQ(request.formValue("path"), "/alice/Documents");
    EXPECT_EQ(request.formValue("showhidden"), "0");
    EXPECT_EQ(request.formValue("fc"), "1");

    std::vector<RemoteFolderLister::Folder> none;
    // An empty folder is a successful listing with no entries, unlike the failures in the next
    // test.
    EXPECT_TRUE(lister.listFolders("/alice/Empty", none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(prompts.count(), 0u);
}

TEST_F(RemoteFolderListerTest, EntriesAreTakenAsTheServerNamesThemAndOnesWithoutAPathAreLeftOut)
{
    // A hand-made reply served in place of the real listing: a folder, a file, a folder without a
    // path and another folder. Only the two folders with a path survive, each keeping the server's
    // own path, even outside the account's tree.
    FakeXmlReply reply("entries");
    reply.meta({{"path", "/"}, {"isroot", "1"}});
    reply.record("entry", {{"name", "Team Docs"}, {"path", "/SHARED/bob/teamdocs"}, {"type", "dir"}});
    reply.record("entry", {{"name", "report.pdf"}, {"path", "/SHARED/bob/report.pdf"}, {"type", "file"}});
    reply.record("entry", {{"name", "No Path"}, {"type", "dir"}});
    reply.record("entry", {{"name", "Zeta"}, {"path", "/alice/Zeta"}, {"type", "dir"}});
    server.faults().add("/core/getfilelist", FakeFault::reply(200, reply.str()));
    RemoteFolderLister lister(settings(kPassword));
    ASSERT_EQ(lister.login(prompts), Login::Ok);
    std::vector<RemoteFolderLister::Folder> folders;
    ASSERT_TRUE(lister.listFolders("", folders));
    EXPECT_EQ(paths(folders), (std::vector<std::string>{"Team Docs=/SHARED/bob/teamdocs", "Zeta=/alice/Zeta"}));
}

TEST_F(RemoteFolderListerTest, AFailedListingAddsNothingAndTellsNobody)
{
    RemoteFolderLister lister(settings(kPassword));
    ASSERT_EQ(lister.login(prompts), Login::Ok);
    server.faults().add("/core/getfilelist", FakeFault::reply(500, "oops", "text/plain"));
    // Pre-filled so the test shows that a failed listing neither clears the vector nor adds to it.
    std::vector<RemoteFolderLister::Folder> folders{{"kept", "/kept"}};
    EXPECT_FALSE(lister.listFolders("/alice/Documents", folders));
    EXPECT_EQ(folders.size(), 1u);
    std::vector<RemoteFolderLister::Folder> missing;
    EXPECT_FALSE(lister.listFolders("/alice/Gone", missing)) << "a folder the server does not have";
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(prompts.count(), 0u);
}

TEST_F(RemoteFolderListerTest, LoginFailuresFollowTheirTable)
{
    // carol needs a second factor and alice's device code DEV-OLD is expired; these drive the
    // second and fourth cases.
    server.state().addAccount("carol", "pw");
    server.state().setTwoFactorCode("carol", "123456");
    server.state().addDeviceCode(kAccount, "DEV-OLD");
    server.state().expireDeviceCode(kAccount, "DEV-OLD");
    // Settings with carol's password, made by reusing the builder and swapping the profile in its
    // record.
    auto twoFactor = settings("pw");
    (*twoFactor.front())[Ombrix::PROFILE_KEY] = "carol";

    struct Case {
        const char* name;
        RecordList settings;
        Login login;
        std::string box;
        std::size_t expiredEvents;
        std::string logLine;
    } cases[] = {
        {"wrong password", settings("wrong"), Login::Refused, RemoteFolderLister::LOGIN_REFUSED, 0,
         "Authentication Failed or Bad 2FA code or Bad Device Auth Code"},
        {"second factor", twoFactor, Login::Refused, RemoteFolderLister::LOGIN_REFUSED, 0,
         "Authentication Failed or Bad 2FA code or Bad Device Auth Code"},
        {"refused device code", settings("DEV-BAD", "1"), Login::Refused, RemoteFolderLister::LOGIN_REFUSED, 0,
         "Authentication Failed or Bad 2FA code or Bad Device Auth Code"},
        {"expired device session", settings("DEV-OLD", "1"), Login::Expired, RemoteFolderLister::SESSION_EXPIRED, 1,
         "Device Auth Code Session Timeout"},
        {"no stored login", RecordList{}, Login::NoAnswer, "", 0, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no prompts, no events and a fresh log capture, so the checks see
        // only this login.
        prompts.clear();
        events->clear();
        TestSupport::LevelLogCapture rootLog("");
        RemoteFolderLister lister(c.settings);
        EXPECT_EQ(lister.login(prompts), c.login);
        const auto shown = prompts.prompts();
        // No expected box means the quiet case: no prompt, and neither failure line in the log.
        if (c.box.empty()) {
            EXPECT_TRUE(shown.empty());
            EXPECT_FALSE(rootLog.contains("Authentication Failed"));
            EXPECT_FALSE(rootLog.contains("Session Timeout"));
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, "Error");
            EXPECT_EQ(shown[0].text, c.box);
            EXPECT_EQ(shown[0].icon, Ombrix::DesktopPrompts::Icon::Error);
            EXPECT_EQ(shown[0].parent, nullptr);
            EXPECT_TRUE(rootLog.contains(c.logLine));
        }
        // Only the expired device session raises the timeout event, and only once.
        EXPECT_EQ(events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), c.expiredEvents);
        EXPECT_EQ(events->count(Ombrix::Sync::SHOW_2FA_DIALOG), 0u) << "the selector tells the user itself";
        std::vector<RemoteFolderLister::Folder> folders;
        // After any failed login the lister refuses to list.
        EXPECT_FALSE(lister.listFolders("", folders)) << "no listing without a login";
    }
}

TEST_F(RemoteFolderListerTest, AServerThatGivesNoAnswerFailsSilently)
{
    // The server drops the login connection, so there is no reply at all. The lister reports
    // NoAnswer with no prompt and no event.
    server.faults().add("/core/loginguest", FakeFault::drop());
    RemoteFolderLister lister(settings(kPassword));
    EXPECT_EQ(lister.login(prompts), Login::NoAnswer);
    EXPECT_EQ(prompts.count(), 0u);
    EXPECT_EQ(events->events().size(), 0u);
}
