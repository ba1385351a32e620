// The README's first command, as a new user runs it (the build already made): the demo server
// comes up on 127.0.0.1 and answers, and the client starts against it and logs in by itself.

#include "GuiTest.h"

#include "ChildProcess.h"
#include "FolderWait.h"

#include "TempDir.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <csignal>
#include <filesystem>
#include <regex>

using namespace std::chrono_literals;

namespace {

// Returns the HTTP status of a GET for "/" at the URL's host and port, or 0 when anything throws,
// including a refused connection or the 5-second timeout. So 0 means nothing answers: the status
// must be non-zero before the stop and zero after it.
int statusOf(const std::string& url)
{
    try {
        const Poco::URI uri(url);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        session.setTimeout(Poco::Timespan(5, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        return response.getStatus();
    } catch (...) {
        return 0;
    }
}

} // namespace

TEST(RunScriptGui, TheDemoServerAnswersAndTheClientLogsInToIt)
{
    TestSupport::TempDir demo;
    const std::string output = demo / "run.out";
    // The script runs under bash with the build skipped and the demo data kept in the temporary
    // folder, so the client log lies inside it. Its console output goes to run.out, which
    // script.output() reads back.
    GuiTest::ChildProcess script("/bin/bash", {std::string(OMBRIX_SOURCE_DIR) + "/scripts/run.sh"},
                                 {{"OMBRIX_RUN_NO_BUILD", "1"},
                                  {"BUILD_DIR", OMBRIX_BUILD_DIR},
                                  {"OMBRIX_DEMO_DIR", demo.path()},
                                  {"OMBRIX_TRAY", "present"}},
                                 output);
    const std::string clientLog = demo / "home/OmbrixSyncData/client/syncclient.log";
    // The log is polled while the demo folder is watched, and the wait ends as soon as the
    // start-up line appears.
    const bool started = GuiTest::waitInFolder(demo.path(), [&] {
        return TestSupport::readFile(clientLog).find("Start-up complete") != std::string::npos;
    }, 180s); // far above a normal start (about a second), for a machine under heavy load
    ASSERT_TRUE(started) << script.output();
    EXPECT_NE(TestSupport::readFile(clientLog).find("Stored login kept: starting the workers"), std::string::npos);

    std::smatch match;
    const std::string text = script.output();
    // The demo server's address is read from the script's own output because its port is not
    // fixed. The capture group keeps only the scheme, loopback host and port.
    ASSERT_TRUE(std::regex_search(text, match, std::regex("Demo server: (http://127\\.0\\.0\\.1:[0-9]+)"))) << text;
    const std::string url = match[1];
    EXPECT_NE(statusOf(url), 0) << "the demo server answers at " << url;

    // SIGTERM goes to the script alone. The checks that follow show it stops both the client and
    // the demo server before it exits within 30 seconds.
    script.signal(SIGTERM);
    ASSERT_TRUE(script.wait(30s).has_value());
    EXPECT_NE(TestSupport::readFile(clientLog).find("Exit: the services are stopped"), std::string::npos)
        << "the client was stopped with the script";
    EXPECT_EQ(statusOf(url), 0) << "and so was the demo server";
}

TEST(RunScriptGui, WithoutADisplayItSaysSo)
{
    TestSupport::TempDir demo;
    GuiTest::ChildProcess script("/bin/bash", {std::string(OMBRIX_SOURCE_DIR) + "/scripts/run.sh"},
                                 {{"OMBRIX_RUN_NO_BUILD", "1"}, {"BUILD_DIR", OMBRIX_BUILD_DIR}, {"DISPLAY", ""},
                                  {"WAYLAND_DISPLAY", ""}, {"OMBRIX_DEMO_DIR", demo.path()}},
                                 demo / "run.out");
    // With both display variables empty, the script must end by itself with code 1. It must also
    // create no home folder, so the display check comes before any demo data is set up.
    const std::optional<int> code = script.wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_NE(script.output().find("there is no display"), std::string::npos) << script.output();
    EXPECT_FALSE(std::filesystem::exists(demo / "home"));
}
