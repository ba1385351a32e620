/*
 * Drives the endpoint's "/webedit" route over loopback HTTP against a fake server. A good request
 * downloads the file into a new folder under "webedit" in the data folder, records the file's
 * server folder in an edit info file, opens the copy and answers with the success page. A refused
 * download or login, or a path naming no file, answers with the failure page and leaves no folder.
 * A request without a path, or one whose headers name another site, gets 403 and reaches neither
 * the server nor the opener.
 */
#include "EndpointFixture.h"

#include "CoreWebEdit.h"
#include "QuickEditInfo.h"
#include "QuickEditPage.h"
#include "SetupLogging.h"
#include "../connector/ConnectorTestSettings.h"

#include <Poco/File.h>
#include <Poco/Path.h>

using AppTest::EndpointFixture;

namespace {

// The exact body of a 403 reply.
const std::string kForbidden = "404 Sorry, Forbidden";

// "/webedit" over real loopback HTTP, as the server's web page in the user's browser sends it.
class CoreWebEditRequest : public EndpointFixture {
public:
    void SetUp() override
    {
        EndpointFixture::SetUp();
        start();
        // The route is installed on the running endpoint, and setup stops at once if that fails.
        ASSERT_TRUE(Ombrix::Sync::CoreWebEdit::install(*endpoint));
        webEdit = dataPath + "/webedit";
        server.state().putFile(AppTest::kAccount, "/alice/Docs/doc.txt", "doc");
        // Drops the requests made while starting and while placing the file, so each test counts
        // only its own server calls.
        server.requests().clear();
    }
    // From the server's own page: its address as the Referer.
    AppTest::EndpointReply edit(const std::string& serverPath)
    {
        // withPath encodes the path, so names with spaces, ';' or '&' reach the route whole.
        return request(withPath("/webedit", serverPath), {{"Referer", server.baseUrl() + "/ui/files"}});
    }
    std::vector<std::string> editFolders() const
    {
        // Yields an empty list until the first edit folder is made, so tests can count folders
        // before any success.
        return Poco::File(webEdit).exists() ? TestSupport::listFolder(webEdit) : std::vector<std::string>();
    }
    std::size_t serverFileCalls()
    {
        // Counts both downloads and folder listings, so zero means the request reached the server
        // in neither way.
        return server.requests().countTo("/core/downloadfile") + server.requests().countTo("/core/getfilelist");
    }
    void expectPage(const AppTest::EndpointReply& reply, bool ok)
    {
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ("text/html", reply.contentType);
        // Both outcomes answer with status 200, and the body must match the page for the expected
        // outcome exactly.
        EXPECT_EQ(Ombrix::Sync::quickEditPage(ok), reply.body);
    }

    std::string webEdit;
};

} // namespace

TEST_F(CoreWebEditRequest, OpensTheFileAndAnswersWithThePage)
{
    expectPage(edit("/alice/Docs/doc.txt"), true);
    ASSERT_EQ(1u, editFolders().size());
    const std::string folder = webEdit + "/" + editFolders()[0];
    Ombrix::Sync::QuickEditInfo info;
    // The info file holds the file's server folder, "/alice/Docs", not the file's own path.
    ASSERT_EQ(Ombrix::Sync::QuickEditInfo::ReadResult::Ok, info.read(folder));
    EXPECT_EQ("/alice/Docs", info.path);
    // The opener got the copy inside the folder's "file" subfolder, and that copy holds the
    // server's content.
    EXPECT_EQ((std::vector<std::string>{folder + "/file/doc.txt"}), opener->opened());
    EXPECT_EQ("doc", TestSupport::readFile(folder + "/file/doc.txt"));
    EXPECT_EQ(1u, ui->count(Ombrix::Sync::SHOW_NOTIFICATION));
    // The download must carry "Quick Edit" as its User-Agent.
    EXPECT_EQ("Quick Edit", server.requests().lastTo("/core/downloadfile").header("User-Agent"));

    // A second request for the same file: a second, independent copy.
    expectPage(edit("/alice/Docs/doc.txt"), true);
    // A second request for the same file makes its own folder and opens its own copy.
    EXPECT_EQ(2u, editFolders().size());
    EXPECT_EQ(2u, opener->opened().size());
}

TEST_F(CoreWebEditRequest, DecodesThePathAndKeepsEveryNameInItsEditFolder)
{
    // One name holds a space and shell characters, and another reads like a metadata file; each
    // must end up as the opened file's own name.
    server.state().putFile(AppTest::kAccount, "/alice/a b;$(x)", "odd");
    server.state().putFile(AppTest::kAccount, "/alice/editinfo.xml", "not ours");
    struct Case {
        std::string path;
        bool ok;
        std::string opened; // the name the opened file has
    } cases[] = {
        {"/alice/a b;$(x)", true, "a b;$(x)"},
        {"/alice/editinfo.xml", true, "editinfo.xml"},
        {"/alice/..", false, ""},
        {"/alice/Docs/", false, ""},
    };
    // "/alice/.." and a path ending in '/' name no file, so both must fail with nothing opened.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        opener->clear();
        expectPage(edit(c.path), c.ok);
        if (c.ok) {
            ASSERT_EQ(1u, opener->opened().size());
            const Poco::Path opened(opener->opened()[0]);
            EXPECT_EQ(c.opened, opened.getFileName());
            // The opened path starts inside the webedit folder, and its last folder is "file".
            EXPECT_EQ(0u, opened.toString().find(webEdit + "/"));
            EXPECT_EQ("file", opened[opened.depth() - 1]);
        } else {
            EXPECT_TRUE(opener->opened().empty());
        }
    }
    // Only the two accepted names made folders.
    EXPECT_EQ(2u, editFolders().size()) << "nothing left by the refused names";
}

TEST_F(CoreWebEditRequest, AnEmptyPathFailsWithoutAskingTheServerAndNoPathIsRefused)
{
    // An empty path value gets the failure page without any server request, whereas a query with
    // no "path" key gets 403.
    expectPage(request("/webedit?path="), false);
    EXPECT_EQ(0u, server.requests().count());

    const auto noPath = request("/webedit?file=/alice/Docs/doc.txt");
    EXPECT_EQ(403, noPath.status);
    EXPECT_EQ(kForbidden, noPath.body);
    EXPECT_TRUE(editFolders().empty());
}

TEST_F(CoreWebEditRequest, ARefusedDownloadLeavesNoFolder)
{
    // With the file's permissions taken away on the server, and with a file the server lacks, the
    // result is the failure page, no folder, nothing opened and no notification.
    server.state().setPermission(AppTest::kAccount, "/alice/Docs/doc.txt", false, false);
    expectPage(edit("/alice/Docs/doc.txt"), false);
    expectPage(edit("/alice/Docs/none.txt"), false);
    EXPECT_TRUE(editFolders().empty());
    EXPECT_TRUE(opener->opened().empty());
    EXPECT_EQ(0u, ui->count(Ombrix::Sync::SHOW_NOTIFICATION));
}

TEST_F(CoreWebEditRequest, ARefusedLoginAnswersThePageAndSendsTheUserToLogIn)
{
    // Changing the account's password on the server makes the stored login fail, which must show
    // the two-factor dialog once.
    server.state().with([&](FakeServerData& d) { d.accounts.at(AppTest::kAccount).password = "changed"; });
    expectPage(edit("/alice/Docs/doc.txt"), false);
    EXPECT_EQ(1u, ui->count(Ombrix::Sync::SHOW_2FA_DIALOG));

    ui->clear();
    // The configured server moves to a port nothing listens on, and the Referer names that same
    // address. The request fails with no dialog, no notice, no download and no folder.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(ConnectorTestSettings::closedPort());
    db().setConfigValue("config", "url", nowhere);
    expectPage(request(withPath("/webedit", "/alice/Docs/doc.txt"), {{"Referer", nowhere + "/ui/files"}}), false);
    EXPECT_TRUE(ui->events().empty()) << "no server: no dialog, no notice";
    EXPECT_EQ(0u, server.requests().countTo("/core/downloadfile"));
    EXPECT_TRUE(editFolders().empty());
}

TEST_F(CoreWebEditRequest, AnotherSitesPageCannotOpenFiles)
{
    // An Origin, a Referer or a Host naming another site each get 403 on their own.
    for (const auto& headers : std::vector<std::map<std::string, std::string>>{
             {{"Origin", "http://evil.example"}},
             {{"Referer", "http://evil.example/page"}},
             {{"Host", "evil.example"}}}) {
        const auto reply = request(withPath("/webedit", "/alice/Docs/doc.txt"), headers);
        EXPECT_EQ(403, reply.status);
    }
    // None of those refusals reached the server, made a folder or opened a file.
    EXPECT_EQ(0u, serverFileCalls());
    EXPECT_TRUE(editFolders().empty());
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(CoreWebEditRequest, ALineBreakOrNulInThePathCannotForgeALogLine)
{
    TestSupport::TempDir logs;
    // Logs go to a temporary folder at level information, so the failed request's log text can be
    // read back.
    Ombrix::Sync::setupLogging(logs.path(), "information");
    const std::string forged = "01-01-26 00:00:00:000 [1] :E: forged line";
    // The path holds a line feed, a complete forged log line, CR LF, a NUL and then more of the
    // name.
    expectPage(edit(std::string("/alice/Docs/x\n") + forged + "\r\n" + std::string(1, '\0') + "end.txt"), false);
    // Loggers are pointed away before the temporary log folder is removed.
    AppTest::silenceLogging();

    const std::string text = TestSupport::readFile(logs / "syncclient.log");
    // The log must hold no NUL and no line that begins with the forged text; the control
    // characters must appear escaped as \n, \r\n and \x00 inside one line.
    EXPECT_EQ(std::string::npos, text.find('\0'));
    EXPECT_EQ(std::string::npos, text.find("\n" + forged));
    EXPECT_NE(std::string::npos, text.find("x\\n" + forged + "\\r\\n\\x00end.txt")) << text;
}
