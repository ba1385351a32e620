/*
 * Tests the endpoint's file routes over loopback HTTP against a fake server: lock, unlock, share
 * link, web view, status, file browser, sync now and file changed. The table-driven tests set how
 * the login will go, send one request per case, and compare the reply with the UI events the
 * runner recorded, what the desktop opener was asked to open, and which file calls reached the
 * server. Paths outside the sync folder get 200 with nothing done, while the sync folder itself or
 * a missing path is refused with 403.
 */
#include "EndpointFixture.h"

#include "CoreViewWebFile.h"
#include "DirChangeNotification.h"
#include "ForceDirChangeNotification.h"
#include "LevelLogCapture.h"
#include "Util.h"
#include "../connector/ConnectorTestSettings.h"

namespace Ombrix::Sync {

// Compared and shown where the lists of recorded events are checked.
bool operator==(const RecordingUiEventSink::Event& a, const RecordingUiEventSink::Event& b)
{
    // Two events are equal only when type, text and number all match, which lets EXPECT_EQ compare
    // whole event lists.
    return a.type == b.type && a.text == b.text && a.number == b.number;
}

// Prints an event's three fields so a failed list comparison shows what differed.
std::ostream& operator<<(std::ostream& out, const RecordingUiEventSink::Event& e)
{
    return out << "{" << e.type << ", \"" << e.text << "\", " << e.number << "}";
}

} // namespace Ombrix::Sync

using namespace Ombrix::Sync;
using AppTest::EndpointFixture;
using Event = RecordingUiEventSink::Event;

namespace {

// The exact body of a 403 reply.
const std::string kForbidden = "404 Sorry, Forbidden";

class EndpointHandlers : public EndpointFixture {
public:
    void SetUp() override
    {
        EndpointFixture::SetUp();
        start();
        // The same file exists on the server under "/alice/Docs" and locally under "My
        // Files/Docs", so a local path can map to its server path.
        server.state().putFile(AppTest::kAccount, "/alice/Docs/doc.txt", "doc");
        TestSupport::writeFile(path("My Files/Docs/doc.txt"), "doc");
    }

    // What the server saw of the account's files (logins and status requests left out).
    std::vector<std::string> serverCalls()
    {
        std::vector<std::string> calls;
        // Keeps only lock and unlock calls, matched by prefix through rfind at position 0, plus
        // share calls, each as path and body.
        for (const auto& r : server.requests().all())
            if (r.path().rfind("/core/lock", 0) == 0 || r.path().rfind("/core/unlock", 0) == 0 ||
                r.path() == "/app/plimtor/quickshare")
                calls.push_back(r.path() + " " + r.body);
        return calls;
    }
    void reset()
    {
        // Clears recorded requests, UI events and opened addresses so each case sees only its own.
        server.requests().clear();
        ui->clear();
        opener->clear();
    }
    enum class Login { Good, Refused, Expired, Unreachable };
    // How the endpoint's next login goes. An expired device session stays: it comes last.
    void arrangeLogin(Login login)
    {
        // A refused login comes from changing the server's password away from the stored one;
        // every other outcome sets it back.
        server.state().with([&](FakeServerData& d) {
            d.accounts.at(AppTest::kAccount).password = login == Login::Refused ? "changed" : AppTest::kPassword;
        });
        // An unreachable server is a port nothing listens on; every other outcome points back at
        // the fake server.
        db().setConfigValue("config", "url",
                            login == Login::Unreachable
                                ? "http://127.0.0.1:" + std::to_string(ConnectorTestSettings::closedPort())
                                : server.baseUrl());
        // The server adds and then expires the device code "OLD", the stored settings switch to
        // device login with that code, and the runner is shut down; nothing here undoes this.
        if (login == Login::Expired) {
            server.state().addDeviceCode(AppTest::kAccount, "OLD");
            server.state().expireDeviceCode(AppTest::kAccount, "OLD");
            RecordList list = runner->getSettings();
            (*list.front())["loginmode"] = "1";
            (*list.front())["devauthcode"] = "OLD";
            runner->setSettings(list);
            runner->shutdown();
        }
    }
};

using Login = EndpointHandlers::Login;

// One lock case: the request path, the login outcome, who holds the lock beforehand, and the
// expected status, body, UI events and server calls.
struct LockCase {
    const char* name;
    std::string path;                 // the "path" value; nullptr-like "<none>" for no value
    EndpointHandlers::Login login;
    const char* lockedBy;             // the file's lock on the server before the request
    int status;
    std::string body;
    std::vector<Event> events;
    std::vector<std::string> calls;
};

TEST_F(EndpointHandlers, LockAnswersFromTheSyncFolderTheLoginAndTheServer)
{
    const std::string doc = path("My Files/Docs/doc.txt");
    // Only the cases that reach the server send this call, with the server path percent-encoded
    // and readlock=0.
    const std::string lockCall = "/core/lock path=%2Falice%2FDocs%2Fdoc.txt&readlock=0";
    const Event failed{SHOW_NOTIFICATION, "Lock Failed", 0};
    // Cases run in order on shared state, so the expired session sits last. The sibling case shows
    // that a folder name merely starting with the sync folder's name is outside it. A refused lock
    // returns the owner's name XML-escaped in the message.
    const LockCase cases[] = {
        {"outside the sync folder", "/elsewhere/doc.txt", Login::Good, nullptr, 200,
         commandResult("lock"), {}, {}},
        {"a sibling whose name extends the sync folder's", syncPath + "2/My Files/doc.txt", Login::Good,
         nullptr, 200, commandResult("lock"), {}, {}},
        {"the sync folder itself", syncPath, Login::Good, nullptr, 403, kForbidden, {failed}, {}},
        {"no path", "<none>", Login::Good, nullptr, 403, kForbidden, {failed}, {}},
        {"an unknown top folder", path("Other/doc.txt"), Login::Good, nullptr, 200,
         commandResult("lock", 0, "Lock Failed"), {failed}, {}},
        {"a refused login", doc, Login::Refused, nullptr, 403, kForbidden, {{SHOW_2FA_DIALOG, "", 0}}, {}},
        {"an unreachable server", doc, Login::Unreachable, nullptr, 403, kForbidden, {}, {}},
        {"the server locks", doc, Login::Good, nullptr, 200, commandResult("lock"),
         {{SHOW_NOTIFICATION, "Lock Successful", 0}}, {lockCall}},
        {"the server refuses", doc, Login::Good, "b&<b>", 200,
         commandResult("lock", 0, "File is already locked by b&amp;&lt;b&gt;"), {failed}, {lockCall}},
        {"an expired device session", doc, Login::Expired, nullptr, 403, kForbidden,
         {{SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrangeLogin(c.login);
        // Each case starts with the file unlocked on the server, then sets the case's lock owner
        // if it names one.
        server.state().with([](FakeServerData& d) {
            if (auto* node = d.accounts.at(AppTest::kAccount).files.find("/alice/Docs/doc.txt"))
                node->lockOwner.clear();
        });
        if (c.lockedBy)
            server.state().lockFile(AppTest::kAccount, "/alice/Docs/doc.txt", c.lockedBy);
        reset();
        const auto reply = request(c.path == "<none>" ? std::string("/lock") : withPath("/lock", c.path));
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(c.body, reply.body);
        // Replies with status 200 are XML, and 403 replies are HTML.
        EXPECT_EQ(c.status == 200 ? "text/xml" : "text/html", reply.contentType);
        EXPECT_EQ(c.events, ui->events());
        EXPECT_EQ(c.calls, serverCalls());
    }
}

TEST_F(EndpointHandlers, UnlockReleasesOnlyWhatTheServerLetsGo)
{
    const std::string doc = path("My Files/Docs/doc.txt");
    // The account itself holds the lock, so the first unlock succeeds and clears the owner on the
    // server.
    server.state().lockFile(AppTest::kAccount, "/alice/Docs/doc.txt", AppTest::kAccount);
    auto reply = request(withPath("/unlock", doc));
    EXPECT_EQ(commandResult("unlock"), reply.body);
    EXPECT_EQ((std::vector<Event>{{SHOW_NOTIFICATION, "Unlock Successful", 0}}), ui->events());
    EXPECT_EQ((std::vector<std::string>{"/core/unlock path=%2Falice%2FDocs%2Fdoc.txt"}), serverCalls());
    EXPECT_TRUE(server.state().node(AppTest::kAccount, "/alice/Docs/doc.txt")->lockOwner.empty());

    reset();
    // Unlocking the file again fails with the server's own message.
    reply = request(withPath("/unlock", doc));
    EXPECT_EQ(commandResult("unlock", 0, "File is not locked"), reply.body);
    EXPECT_EQ((std::vector<Event>{{SHOW_NOTIFICATION, "Unlock Failed", 0}}), ui->events());

    reset();
    // A path under an unknown top folder fails locally and makes no server call.
    EXPECT_EQ(commandResult("unlock", 0, "Unlock Failed"), request(withPath("/unlock", path("Other/x"))).body);
    EXPECT_EQ((std::vector<Event>{{SHOW_NOTIFICATION, "Unlock Failed", 0}}), ui->events());
    EXPECT_TRUE(serverCalls().empty());

    reset();
    // A query without "path" gets 403 and still shows the failure notice.
    EXPECT_EQ(403, request("/unlock?other=1").status);
    EXPECT_EQ((std::vector<Event>{{SHOW_NOTIFICATION, "Unlock Failed", 0}}), ui->events());
}

TEST_F(EndpointHandlers, PlusAndEncodedSpaceInThePathAreSpaces)
{
    TestSupport::writeFile(path("My Files/a b.txt"), "x");
    server.state().putFile(AppTest::kAccount, "/alice/a b.txt", "x");
    for (const std::string name : {"a+b.txt", "a%20b.txt"}) {
        SCOPED_TRACE(name);
        server.state().with([](FakeServerData& d) {
            d.accounts.at(AppTest::kAccount).files.find("/alice/a b.txt")->lockOwner.clear();
        });
        reset();
        std::string folder;
        // Only the folder prefix is encoded; the name is appended raw, so "+" and "%20" both reach
        // the route and must decode to the same space.
        Poco::URI::encode(syncPath + "/My Files/", "&=+#?;", folder);
        EXPECT_EQ(commandResult("lock"), request("/lock?path=" + folder + name).body);
        EXPECT_EQ((std::vector<std::string>{"/core/lock path=%2Falice%2Fa%20b.txt&readlock=0"}), serverCalls());
    }
}

// One share case: the request path, the login outcome, the link the replaced share route answers,
// and the expected status, link presence, UI events and number of share calls.
struct ShareCase {
    const char* name;
    std::string path;
    Login login;
    const char* replacedShareUrl;   // the server's share route answers this link; nullptr: its own
    int status;
    bool linked;                 // the reply carries the share's link
    std::vector<Event> events;   // a link event stands for the real link
    int shareCalls;
};

TEST_F(EndpointHandlers, ShareLinkGoesToTheClipboardAndTheCaller)
{
    const std::string doc = path("My Files/Docs/doc.txt");
    // Stands in for the clipboard event, whose real text is the link the server made.
    const Event linkEvent{COPY_CLIPBOARD, "<link>", 0};
    // The failure notice names the file.
    auto failed = [](const char* name) { return Event{SHOW_NOTIFICATION, name, NOTICE_SHARE_LINK_FAILED}; };
    // A file the server lacks still costs one share call, while local refusals and login failures
    // cost none. The replaced-link cases come after every case that needs the server's own share
    // route.
    const ShareCase cases[] = {
        {"outside the sync folder", "/elsewhere/doc.txt", Login::Good, nullptr, 200, false, {}, 0},
        {"the sync folder itself", syncPath, Login::Good, nullptr, 403, false, {}, 0},
        {"an unknown top folder", path("Other/doc.txt"), Login::Good, nullptr, 200, false, {failed("doc.txt")}, 0},
        {"a refused login", doc, Login::Refused, nullptr, 403, false, {{SHOW_2FA_DIALOG, "", 0}}, 0},
        {"a shared file", doc, Login::Good, nullptr, 200, true,
         {linkEvent, {SHOW_NOTIFICATION, "doc.txt", NOTICE_SHARE_LINK_CREATED}}, 1},
        {"a file the server does not have", path("My Files/none.txt"), Login::Good, nullptr, 200, false,
         {failed("none.txt")}, 1},
        // Last: the server's share route stays replaced.
        {"a link with markup in it", doc, Login::Good, "http://s/u?a=1&b=<2>", 200, true,
         {linkEvent, {SHOW_NOTIFICATION, "doc.txt", NOTICE_SHARE_LINK_CREATED}}, 1},
        {"a share without a link", doc, Login::Good, "", 200, false, {failed("doc.txt")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrangeLogin(c.login);
        if (c.replacedShareUrl)
            server.api().setRoute("/app/plimtor/quickshare", [url = std::string(c.replacedShareUrl)](
                                                                 const FakeRecordedRequest&) {
                const auto share = FakeXmlReply("shares").record("share", {{"shareid", "s"}, {"shareurl", url}});
                return FakeReply::xml(share.str());
            });
        reset();
        // Captures the root logger so the refused-login case can look for its log line.
        TestSupport::LevelLogCapture rootLog("");
        const auto reply = request(withPath("/getsharelink", c.path));
        EXPECT_EQ(c.status, reply.status);
        std::string link;
        const auto events = ui->events();
        // The real link is read from the first event, the clipboard copy, because the fake
        // server's link cannot be known beforehand.
        if (c.linked && !events.empty())
            link = events.front().text;
        // A 200 reply wraps the link XML-escaped, or an empty url element when no link was made.
        if (c.status == 200)
            EXPECT_EQ("<sharelink><share><url>" + Ombrix::Util::xmlEscape(link) + "</url></share></sharelink>",
                      reply.body);
        else
            EXPECT_EQ(kForbidden, reply.body);
        if (c.linked) {
            // The link must begin with the replaced URL, or with the fake server's "/url/" prefix.
            EXPECT_EQ(0u, link.rfind(c.replacedShareUrl ? c.replacedShareUrl : server.baseUrl() + "/url/", 0)) << link;
            ASSERT_EQ(c.events.size(), events.size());
            EXPECT_EQ(COPY_CLIPBOARD, events[0].type);
            // Only the second event is compared whole, its text being the file name.
            EXPECT_EQ(c.events[1], events[1]);
        } else {
            EXPECT_EQ(c.events, events);
        }
        EXPECT_EQ(static_cast<std::size_t>(c.shareCalls), server.requests().countTo("/app/plimtor/quickshare"));
        if (c.login == Login::Refused) {
            EXPECT_TRUE(rootLog.contains("Authentication Failed or bad 2FA code or Bad Dev Auth Code"));
        }
    }
}

TEST_F(EndpointHandlers, ViewWebFileOpensTheFoldersWebViewInTheBrowser)
{
    // Adds a folder whose name has '&' and a space, and a file placed directly in the sync folder.
    TestSupport::writeFile(path("My Files/Docs & more/a b.txt"), "x");
    TestSupport::writeFile(path("top.txt"), "x");
    // A file opens its folder's web view, and a folder opens itself. A top-level file opens the
    // root. A space becomes %20 but '&' stays as written. A missing local item is refused.
    const std::string base = server.baseUrl();
    struct Case {
        std::string path;
        int status;
        std::vector<std::string> opened;
    } cases[] = {
        {path("My Files/Docs/doc.txt"), 200, {base + "#expl-tabl./alice/Docs"}},
        {path("My Files/Docs"), 200, {base + "#expl-tabl./alice/Docs"}},
        {path("My Files/Docs & more/a b.txt"), 200, {base + "#expl-tabl./alice/Docs%20&%20more"}},
        {path("top.txt"), 200, {base + "#expl-tabl."}},
        {path("My Files/missing.txt"), 403, {}},
        {"/elsewhere/doc.txt", 200, {}},
        {syncPath, 403, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        reset();
        const auto reply = request(withPath("/viewwebfile", c.path));
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(c.status == 200 ? commandResult("viewwebfile") : kForbidden, reply.body);
        EXPECT_EQ(c.opened, opener->opened());
        // No case of the web view route records a UI event.
        EXPECT_TRUE(ui->events().empty());
    }
}

TEST_F(EndpointHandlers, ViewWebFileOpensOnlyWebAddresses)
{
    // A configured URL that is empty or uses file, javascript or ftp makes the route answer 403
    // and open nothing.
    for (const std::string url : {"file:///etc", "javascript:alert(1)//", "ftp://host/", ""}) {
        SCOPED_TRACE(url);
        db().setConfigValue("config", "url", url);
        reset();
        EXPECT_EQ(403, request(withPath("/viewwebfile", path("My Files/Docs"))).status);
        EXPECT_TRUE(opener->opened().empty());
    }
    // Only what a fragment cannot hold is encoded; the rest reaches the page as the server wrote it.
    const struct {
        std::string path;
        std::string fragment;
    } addresses[] = {
        {"/alice/R&D", "/alice/R&D"},
        {"/alice/a#b?c%d+e", "/alice/a%23b?c%25d+e"},
        {"/alice/&'()!$,;=:@+*~-_.[]", "/alice/&'()!$,;=:@+*~-_.[]"},
        {"/alice/two words\t\n\x7f", "/alice/two%20words%09%0A%7F"},
        {"/alice/\"<q>`", "/alice/%22%3Cq%3E%60"},
        {"/alice/caf\xC3\xA9", "/alice/caf%C3%A9"},
        {"", ""},
    };
    // The address is the base as given, then "#expl-tabl." and the encoded path.
    for (const auto& a : addresses)
        EXPECT_EQ("https://h.example/x#expl-tabl." + a.fragment,
                  CoreViewWebFile::webViewAddress("https://h.example/x", a.path))
            << a.path;
}

TEST_F(EndpointHandlers, StatusWritesTheSyncFolderEscaped)
{
    // The status route ignores its query and writes the sync folder.
    EXPECT_EQ("<system><status><syncfolder>" + syncPath + "</syncfolder></status></system>",
              request("/status?path=anything").body);

    // Restarts the runner and the endpoint with a sync folder whose name needs XML escaping.
    endpoint->shutdown();
    runner.reset();
    syncPath = dir / "A&B <Sync>";
    start();
    const auto reply = request("/status");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("text/xml", reply.contentType);
    // '&', '<' and '>' in the folder name come back as entities.
    EXPECT_EQ("<system><status><syncfolder>" + dir.path() + "/A&amp;B &lt;Sync&gt;</syncfolder></status></system>",
              reply.body);
}

TEST_F(EndpointHandlers, FileBrowserAsksTheDesktop)
{
    const auto reply = request("/filebrowser");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("text/xml", reply.contentType);
    EXPECT_EQ(commandResult("filebrowser"), reply.body);
    // The file browser route only answers, and it asks the UI to show the file browser once.
    EXPECT_EQ((std::vector<Event>{{SHOW_FILEBROWSER, "", 0}}), ui->events());
}

TEST_F(EndpointHandlers, SyncNowAndFileChangedReachTheSyncWorker)
{
    // Without a sync worker both only answer.
    EXPECT_EQ(commandResult("syncnow"), request("/syncnow").body);
    EXPECT_EQ(commandResult("filechanged"), request("/filechanged?path=x").body);

    endpoint->shutdown();
    runner.reset();
    // The prepare hook turns off the worker's thread and monitor and keeps a pointer to it, so the
    // test can read its queue directly.
    FSWorker* worker = nullptr;
    FSAppRunner::Options o = options();
    o.prepareWorker = [&](FSWorker& w) {
        w.setThreadEnabled(false);
        w.setMonitorEnabled(false);
        worker = &w;
    };
    runner = std::make_unique<FSAppRunner>("/usr/bin", dataPath, syncPath, "trace", o);
    db().setConfigValue("config", "disablemyfiles", "0");
    storeLogin();
    runner->startup();
    ASSERT_NE(nullptr, worker);
    startEndpoint();
    // Drains whatever was queued during startup, so the dequeues below see only what the requests
    // queued.
    while (Poco::AutoPtr<Poco::Notification> old = worker->getQueue().dequeueNotification()) {
    }
    ASSERT_FALSE(worker->isSyncRequested());

    // A sync-now request marks a sync as requested and queues a directory-change notification.
    EXPECT_EQ(commandResult("syncnow"), request("/syncnow?path=x").body);
    EXPECT_TRUE(worker->isSyncRequested());
    Poco::AutoPtr<Poco::Notification> first = worker->getQueue().dequeueNotification();
    EXPECT_NE(nullptr, dynamic_cast<DirChangeNotification*>(first.get()));

    // A file-changed request queues a forced directory change, even for a path that does not
    // exist, and nothing more.
    EXPECT_EQ(commandResult("filechanged"), request("/filechanged?path=/no/such/file").body);
    Poco::AutoPtr<Poco::Notification> second = worker->getQueue().dequeueNotification();
    EXPECT_NE(nullptr, dynamic_cast<ForceDirChangeNotification*>(second.get()));
    EXPECT_EQ(0, worker->getQueue().size());
    // The endpoint was built on the runner's pointer, so it stops before the runner.
    endpoint->shutdown();
    runner->shutdown();
}

} // namespace
