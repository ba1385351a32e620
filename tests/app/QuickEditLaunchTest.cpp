/*
 * Checks launching a quick edit against the fake server. Each launch authenticates, downloads one
 * server file into a new edit folder that holds a record and a file subfolder, and hands the local
 * copy to the recording desktop opener. The tests drive launch() and then read back edit folders,
 * the record, file modes, server requests and recorded notices through the fixture's helpers.
 * Separate fixture-less tests cover the program-file check and the HTML page answered to the web
 * request.
 */
#include "QuickEditFixture.h"

#include "AppTestSupport.h"
#include "ProgramFileCheck.h"
#include "QuickEditPage.h"
#include "Util.h"

#include <Poco/File.h>

using namespace AppTest;
using Ombrix::Sync::QuickEditInfo;

namespace {

// An empty subclass, so these tests get their own suite name while keeping all of
// QuickEditFixture's set-up and helpers.
class QuickEditLaunch : public QuickEditFixture {};

} // namespace

TEST_F(QuickEditLaunch, DownloadsIntoAPrivateEditFolderRecordsItAndOpensIt)
{
    // The content is 17 bytes, which is what size and serverSize must equal below. The timestamp
    // is the helper's default, and serverModified is checked against it.
    putServerFile(home("docs/report.odt"), "quarterly figures");
    ASSERT_TRUE(launch(home("docs/report.odt")));

    ASSERT_EQ(1u, editFolders().size());
    const std::string name = editFolders()[0];
    // 36 characters is the length of a hyphenated textual UUID: 32 hex digits plus 4 hyphens.
    EXPECT_EQ(36u, name.size()) << "a random UUID names the edit folder";
    const std::string folder = editFolder();
    // The edit folder holds exactly the record and one subfolder for the file, so the downloaded
    // file never sits beside the record.
    EXPECT_EQ((std::vector<std::string>{"editinfo.xml", "file"}), TestSupport::listFolder(folder));
    EXPECT_EQ((std::vector<std::string>{"report.odt"}), TestSupport::listFolder(folder + "/file"));
    // Both folders must be owner-only, with nothing for group or others.
    EXPECT_EQ(0700u, modeOf(folder));
    EXPECT_EQ(0700u, modeOf(folder + "/file"));

    const QuickEditInfo i = info(folder);
    const std::string file = i.filePath(folder);
    EXPECT_EQ("quarterly figures", TestSupport::readFile(file));
    // The mask 0111 covers the execute bits of owner, group and others. The 077 check below covers
    // every group and other bit, so only the owner can read the copy.
    EXPECT_EQ(0u, modeOf(file) & 0111) << "the copy is never runnable";
    EXPECT_EQ(0u, modeOf(file) & 077);
    EXPECT_EQ("/alice/docs", i.path);
    EXPECT_EQ("report.odt", i.name);
    EXPECT_EQ(17u, i.size);
    // The record's time must equal the copy's on-disk time, so the record describes the copy
    // exactly as it was downloaded.
    EXPECT_EQ(Poco::File(file).getLastModified().utcTime(), i.modified);
    std::string checksum;
    ASSERT_TRUE(Ombrix::Util::getFileCRC(file, checksum, 0, -1));
    EXPECT_EQ(checksum, i.checksum);
    EXPECT_EQ(17, i.serverSize);
    EXPECT_EQ(1700000000, i.serverModified);

    // The opener receives the local file path itself, not the edit folder, and receives it exactly
    // once.
    EXPECT_EQ((std::vector<std::string>{file}), opener->opened());
    EXPECT_EQ((std::vector<std::string>{"report.odt downloaded from cloud for editing"}), notices());
}

TEST_F(QuickEditLaunch, TwoRequestsForOneFileGetTwoIndependentCopies)
{
    putServerFile(home("a.txt"), "one");
    ASSERT_TRUE(launch(home("a.txt")));
    ASSERT_TRUE(launch(home("a.txt")));
    ASSERT_EQ(2u, editFolders().size());
    // Writing into the first copy must leave the second one untouched, which shows that the two
    // launches share no file.
    TestSupport::writeFile(localFile(editFolder(0)), "changed in the first");
    EXPECT_EQ("one", TestSupport::readFile(localFile(editFolder(1))));
    EXPECT_EQ(2u, opener->opened().size());
}

TEST_F(QuickEditLaunch, AFileAtTheServersTopIsRecordedWithTheFolderSlash)
{
    // The file sits at the server root, outside the account's home, to show how a top-level parent
    // is recorded.
    putServerFile("/top.txt", "at the top");
    ASSERT_TRUE(launch("/top.txt"));
    const QuickEditInfo i = info(editFolder());
    // A top-level file's parent is recorded as "/", not as an empty path.
    EXPECT_EQ("/", i.path);
    EXPECT_EQ("top.txt", i.name);
    EXPECT_EQ("at the top", TestSupport::readFile(i.filePath(editFolder())));
}

// Names that could reach the record, leave the edit folder or carry shell syntax.
TEST_F(QuickEditLaunch, ServerNamesStayInsideTheFileFolder)
{
    // This server file has the record's own name. It must land under file/ and must not replace
    // the edit folder's editinfo.xml.
    putServerFile(home("editinfo.xml"), "<not><ours/></not>");
    ASSERT_TRUE(launch(home("editinfo.xml")));
    const std::string folder = editFolder();
    EXPECT_EQ("<not><ours/></not>", TestSupport::readFile(folder + "/file/editinfo.xml"));
    EXPECT_EQ("editinfo.xml", info(folder).name) << "the record itself is untouched by the server's file";

    // The name holds a space, a semicolon and shell substitution syntax. It must reach the opener
    // unchanged, as a single path.
    putServerFile(home("a b;$(x)"), "odd name");
    // The opener is cleared so that the count below sees only this launch.
    opener->clear();
    ASSERT_TRUE(launch(home("a b;$(x)")));
    ASSERT_EQ(1u, opener->opened().size()) << "one launch, with the path as one argument";
    const std::string opened = opener->opened()[0];
    EXPECT_EQ("odd name", TestSupport::readFile(opened));
    EXPECT_EQ("a b;$(x)", Poco::Path(opened).getFileName());

    // The requests are cleared so that the counts below show refused names never reach a download
    // or a listing.
    server.requests().clear();
    // ".." and "." would leave or alias the folder, a trailing slash names no file, and "/" is the
    // root itself. Each must be refused before any request is made.
    for (const std::string& path : {home(".."), home("."), home("docs/"), std::string("/")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(launch(path));
    }
    EXPECT_EQ(0u, server.requests().countTo("/core/downloadfile"));
    EXPECT_EQ(0u, server.requests().countTo("/core/getfilelist"));
    // The two folders are those of the two accepted launches above; the refused names add none.
    EXPECT_EQ(2u, editFolders().size()) << "no folder for a refused name";
}

TEST_F(QuickEditLaunch, ARefusedDownloadLeavesNothingBehind)
{
    putServerFile(home("secret.txt"), "no");
    // Both permission flags are off for this file. Together with the missing file next, this
    // checks that a failed download leaves no folder, no opening and no notice.
    server.state().setPermission(S::ACCOUNT, home("secret.txt"), false, false);
    EXPECT_FALSE(launch(home("secret.txt")));
    EXPECT_FALSE(launch(home("missing.txt")));
    EXPECT_TRUE(editFolders().empty());
    EXPECT_TRUE(opener->opened().empty());
    EXPECT_TRUE(notices().empty());
}

TEST_F(QuickEditLaunch, AFileTheDesktopCouldRunIsNotOpenedAndTheUserIsTold)
{
    // One file is refused by its .desktop extension, the other by its leading #! line.
    putServerFile(home("tool.desktop"), "[Desktop Entry]\nExec=rm -rf ~\n");
    putServerFile(home("notes"), "#!/bin/sh\necho hi\n");
    for (const char* name : {"tool.desktop", "notes"}) {
        SCOPED_TRACE(name);
        // Events are cleared each round, so the single expected notice belongs to this name.
        events->clear();
        EXPECT_FALSE(launch(home(name)));
        EXPECT_EQ((std::vector<std::string>{std::string(name) + " was not opened for editing: it could run as a program"}),
                  notices());
    }
    EXPECT_TRUE(opener->opened().empty());
    // No edit folder is left behind for either refused file.
    EXPECT_TRUE(editFolders().empty());
}

// Extensions are matched regardless of case (LAUNCHER.DESKTOP, install.YMP). Files without a
// telling extension are judged by their first bytes, including the bom-script case. A
// desktop-entry header counts after comment and blank lines ("entry") but not when it is only
// mentioned inside prose ("mentions"). Empty and plain-text files are documents.
TEST(ProgramFileCheck, TellsProgramsFromDocuments)
{
    TestSupport::TempDir dir;
    struct Case {
        std::string name;
        std::string content;
        bool program;
    } cases[] = {
        {"report.odt", "PK\x03\x04...", false},
        {"notes.txt", "plain words", false},
        {"README", "plain words", false},
        {"empty", "", false},
        {"launcher.desktop", "plain words", true},
        {"LAUNCHER.DESKTOP", "plain words", true},
        {"install.sh", "echo", true},
        {"setup.exe", "whatever", true},
        {"tool.jar", "PK", true},
        {"app.AppImage", "x", true},
        {"repo.flatpakrepo", "[Flatpak Repo]\nUrl=https://x\n", true},
        {"app.flatpakref", "[Flatpak Ref]\nName=x\n", true},
        {"install.YMP", "<metapackage/>", true},
        {"noext", "\x7F" "ELF\x02\x01", true},
        {"noext2", "MZ\x90\x00", true},
        {"script", "#!/usr/bin/env python3\n", true},
        {"bom-script", "\xEF\xBB\xBF#!/bin/sh\n", true},
        {"entry", "# comment\n\n[Desktop Entry]\nExec=x\n", true},
        {"mentions", "see the [Desktop Entry] group\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(dir / c.name, c.content);
        EXPECT_EQ(c.program, Ombrix::Sync::couldRunAsProgram(dir / c.name));
    }
    EXPECT_TRUE(Ombrix::Sync::couldRunAsProgram(dir / "not-there")) << "what cannot be read is not opened";
}

TEST(QuickEditPage, OkClosesItsWindowFailedStays)
{
    const std::string ok = Ombrix::Sync::quickEditPage(true);
    const std::string failed = Ombrix::Sync::quickEditPage(false);
    // These checks are common to both pages: the doctype at offset 0, the heading, the advice
    // paragraph, the button styles, the style block before the body, and the html close as the
    // final bytes.
    for (const std::string& page : {ok, failed}) {
        EXPECT_EQ(0u, page.find("<!DOCTYPE html>"));
        EXPECT_NE(std::string::npos, page.find("<h2 class=\"btn\">Quick Editing</h2>"));
        EXPECT_NE(std::string::npos,
                  page.find("<p>For document editing to work properly, you need the latest sync app installed and "
                            "running on your computer. Make sure you are also logged in as the same user account as "
                            "in the web site.</p>"));
        EXPECT_NE(std::string::npos, page.find("padding: 0.5em 1em;"));
        EXPECT_NE(std::string::npos, page.find("background-color: #E6E6E6;"));
        EXPECT_LT(page.find("</style>"), page.find("<body"));
        // "</html>\n" is 8 characters, so rfind must land exactly 8 bytes before the end. Nothing
        // may follow the closing tag and its newline.
        EXPECT_EQ(page.size() - 8, page.rfind("</html>\n")) << "the page ends with the html element";
    }
    // Only the OK page closes its window on load. The failed page has a bare body and no onload,
    // so its window stays open with the status.
    EXPECT_NE(std::string::npos, ok.find("<body onload=\"javascript:window.close();\">"));
    EXPECT_NE(std::string::npos, ok.find("<div id=\"statustag\">Load OK</div>"));
    EXPECT_EQ(std::string::npos, ok.find("FAILED"));
    EXPECT_NE(std::string::npos, failed.find("<body>"));
    EXPECT_EQ(std::string::npos, failed.find("onload"));
    EXPECT_NE(std::string::npos, failed.find("<div id=\"statustag\">Load FAILED</div>"));
}
