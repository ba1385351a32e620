// The real program, started as a child with a home folder of its own on the test run's virtual
// display and private session bus; what it shows is seen from outside (window titles,
// screenshots), what it writes is read from its home folder.

#include "GuiTest.h"

#include "ChildProcess.h"
#include "FakeNotificationDaemon.h"
#include "X11Windows.h"

#include "FSSyncDB.h"
#include "FakeCloudServer.h"
#include "TempDir.h"
#include "VariantRow.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

using namespace std::chrono_literals;
using GuiTest::ChildProcess;

namespace {

constexpr auto kWindowWait = 30s;
constexpr auto kExitWait = 30s;

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

class ClientProgram : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {},
                                        std::map<std::string, std::string> env = {},
                                        const std::string& program = OMBRIX_CLIENT_BINARY)
    {
        env.emplace("HOME", home.path());
        env.emplace("OMBRIX_TRAY", "present");
        logFrom = TestSupport::readFile(dataFolder() + "/syncclient.log").size();
        return std::make_unique<ChildProcess>(program, args, env, scratch / ("client-" + std::to_string(++runs) + ".out"));
    }
    std::string dataFolder() const { return home / "OmbrixSyncData/client"; }
    // The log written since the last start.
    std::string log() const
    {
        const std::string text = TestSupport::readFile(dataFolder() + "/syncclient.log");
        return text.size() > logFrom ? text.substr(logFrom) : std::string();
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Waits for a line of the program's log: woken by changes in the data folder (inotify) once
    // it exists, and looking again at least every 200 ms until then.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = kWindowWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        bool watching = false;
        bool found = false;
        for (;;) {
            if (!watching && fd >= 0 && std::filesystem::is_directory(dataFolder()))
                watching = inotify_add_watch(fd, dataFolder().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) >= 0;
            if ((found = logHas(text)))
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            poll(&p, fd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 200)));
            char buffer[4096];
            while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
            }
        }
        if (fd >= 0)
            close(fd);
        return found;
    }
    unsigned long waitForWindow(const std::string& title, ChildProcess& child)
    {
        const unsigned long id = windows.waitForTitle(title, kWindowWait);
        EXPECT_NE(id, 0u) << "no window \"" << title << "\"; output:\n" << child.output();
        return id;
    }
    void stop(ChildProcess& child)
    {
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(kExitWait), std::optional<int>(0)) << child.output();
    }
    // The login a user stored earlier, as rows of the configuration (the client moves the
    // password into its secret store on first use).
    void storeLogin(const std::string& url, const std::string& account, const std::string& password)
    {
        Poco::File(dataFolder()).createDirectories();
        Ombrix::Sync::FSSyncDB db;
        db.openDB(dataFolder() + "/syncclient.db", "");
        db.setConfigValue("config", "url", url);
        db.setConfigValue("config", "profile", account);
        db.setConfigValue("config", "password", password);
        db.closeDB();
    }
    // A copy of the program in a folder of its own, with a branding file beside it.
    std::string brandedProgram(const std::map<std::string, std::string>& branding)
    {
        const std::string folder = scratch / "app";
        Poco::File(folder).createDirectories();
        Poco::File(OMBRIX_CLIENT_BINARY).copyTo(folder);
        Ombrix::Data::VariantRow row;
        for (const auto& [key, value] : branding)
            row[key] = value;
        EXPECT_TRUE(row.write(folder + "/custom.xml"));
        return folder + "/" + std::filesystem::path(OMBRIX_CLIENT_BINARY).filename().string();
    }

    TestSupport::TempDir home;
    TestSupport::TempDir scratch;
    GuiTest::X11Windows windows;
    int runs = 0;
    std::size_t logFrom = 0;
};

TEST_F(ClientProgram, AFirstStartShowsTheLoginDialogAndSettlesFilesAndFolders)
{
    auto child = start();
    const unsigned long login = waitForWindow("Ombrix Sync", *child);
    ASSERT_NE(login, 0u);
    GuiTest::screenshotX11(login, "client-first-start-login");
    ASSERT_TRUE(waitForLog("Start-up complete"));

    Ombrix::Data::VariantRow settings;
    ASSERT_TRUE(settings.read(home / "syncclientconfig.xml"));
    EXPECT_EQ(settings.fields().size(), 2u);
    EXPECT_EQ(settings.find("syncclientlocation")->getString(), "DEFAULT");
    EXPECT_EQ(settings.find("syncfolderlocation")->getString(), "DEFAULT");
    EXPECT_EQ(modeOf(home / "syncclientconfig.xml"), 0600u);
    for (const std::string& folder : {home / "OmbrixSyncData", dataFolder(), dataFolder() + "/webedit",
                                      dataFolder() + "/temp", home / "OmbrixSync"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_TRUE(logHas("No stored login: showing the login dialog"));

    stop(*child);
    EXPECT_TRUE(logHas("Exit: the services are stopped"));
}

TEST_F(ClientProgram, TheUninstallSwitchEndsAtOnceAndLeavesHomeUntouched)
{
    auto child = start({"-u"});
    const std::optional<int> code = child->wait(kExitWait);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0) << "a start that ends in its first steps is a failed start";
    EXPECT_TRUE(TestSupport::listFolder(home.path()).empty());
}

TEST_F(ClientProgram, WithoutATrayTheWarningComesFirstAndNothingIsTouched)
{
    // No override, no StatusNotifier watcher on the bus and no XEmbed tray on the display; "-u"
    // does not come before the warning either.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-u"}}) {
        auto child = start(args, {{"OMBRIX_TRAY", ""}});
        const unsigned long box = waitForWindow("Warning", *child);
        ASSERT_NE(box, 0u);
        if (args.empty())
            GuiTest::screenshotX11(box, "client-no-tray-warning");
        windows.requestClose(box);
        const std::optional<int> code = child->wait(kExitWait);
        ASSERT_TRUE(code.has_value()) << child->output();
        EXPECT_NE(*code, 0);
        EXPECT_TRUE(TestSupport::listFolder(home.path()).empty());
    }
}

TEST_F(ClientProgram, BrandingBesideTheProgramNamesTheWindowsAndTheDataFolder)
{
    const std::string program = brandedProgram({{"productname", "Acme"}, {"storedata", "AcmeData"}, {"userdata", "Acme Files"}});
    auto child = start({}, {}, program);
    const unsigned long login = waitForWindow("Acme Sync", *child);
    ASSERT_NE(login, 0u);
    GuiTest::screenshotX11(login, "client-branded-login");
    EXPECT_TRUE(std::filesystem::is_directory(home / "AcmeData/client/webedit"));
    EXPECT_TRUE(std::filesystem::is_directory(home / "Acme Files"));
    EXPECT_FALSE(std::filesystem::exists(home / "OmbrixSyncData"));
    stop(*child);
}

TEST_F(ClientProgram, ASecondStartOnTheSameDataFolderSaysWhyAndEnds)
{
    auto first = start();
    ASSERT_NE(waitForWindow("Ombrix Sync", *first), 0u);
    ASSERT_TRUE(waitForLog("Start-up complete"));

    auto second = start();
    const unsigned long box = waitForWindow("Ombrix Sync: Warning", *second);
    ASSERT_NE(box, 0u);
    GuiTest::screenshotX11(box, "client-second-instance-warning");
    windows.requestClose(box);
    const std::optional<int> code = second->wait(kExitWait);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_TRUE(first->running());
    stop(*first);
}

TEST_F(ClientProgram, ARefusedStoredLoginShowsTheErrorThenTheLoginDialog)
{
    FakeCloudServer server;
    server.state().addAccount("alice", "right-password");
    storeLogin(server.baseUrl(), "alice", "wrong-password");

    auto child = start();
    const unsigned long box = waitForWindow("Ombrix Sync: Error", *child);
    ASSERT_NE(box, 0u);
    GuiTest::screenshotX11(box, "client-stored-login-refused");
    EXPECT_EQ(windows.waitForTitle("Ombrix Sync", 0ms), 0u) << "the login dialog comes after the box";
    windows.requestClose(box);
    ASSERT_NE(waitForWindow("Ombrix Sync", *child), 0u);
    EXPECT_TRUE(logHas("Stored login refused"));
    stop(*child);
}

TEST_F(ClientProgram, AnUnreachableServerKeepsTheStoredLoginAndStartsTheWorkers)
{
    Poco::UInt16 port = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
    }
    storeLogin("http://127.0.0.1:" + std::to_string(port), "alice", "secret");

    auto child = start();
    ASSERT_TRUE(waitForLog("Start-up complete")) << child->output();
    EXPECT_TRUE(logHas("Stored login kept: starting the workers"));
    EXPECT_EQ(windows.waitForTitle("Ombrix Sync", 1s), 0u) << "no login dialog for a server that is away";
    EXPECT_EQ(windows.waitForTitle("Ombrix Sync: Error", 0ms), 0u);
    stop(*child);

    Ombrix::Sync::FSSyncDB db;
    db.openDB(dataFolder() + "/syncclient.db", "");
    EXPECT_EQ(db.getConfigValue("config", "url", ""), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(db.getConfigValue("config", "profile", ""), "alice");
}

TEST_F(ClientProgram, ANewerPublishedVersionBecomesADesktopNotice)
{
    GuiTest::FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.running());
    FakeCloudServer server;
    server.state().addAccount("alice", "secret");
    server.api().setRoute("/version.xml", [](const FakeRecordedRequest&) {
        return FakeReply::xml("<update><info><version>2.1.0</version></info></update>");
    });
    storeLogin(server.baseUrl(), "alice", "secret");
    const std::string program = brandedProgram({{"updateurl", server.baseUrl() + "/version.xml"}});

    auto child = start({}, {}, program);
    ASSERT_TRUE(daemon.waitFor(1, kWindowWait)) << child->output();
    const auto notice = daemon.notices().front();
    EXPECT_EQ(notice.summary, "Ombrix");
    EXPECT_EQ(notice.body, "New version is available, select check for updates to download now");
    EXPECT_EQ(notice.appName, "didaredaz");
    stop(*child);

    // Switched off in the settings: the document is not even fetched.
    server.requests().clear();
    Ombrix::Data::VariantRow settings;
    ASSERT_TRUE(settings.read(home / "syncclientconfig.xml"));
    settings["checkupdates"] = false;
    ASSERT_TRUE(settings.write(home / "syncclientconfig.xml"));
    auto again = start({}, {}, program);
    ASSERT_TRUE(waitForLog("Start-up complete"));
    stop(*again);
    EXPECT_EQ(server.requests().countTo("/version.xml"), 0u);
    EXPECT_EQ(daemon.notices().size(), 1u);
}
