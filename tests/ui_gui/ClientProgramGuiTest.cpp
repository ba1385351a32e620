// The real program, started as a child with a home folder of its own on the test run's virtual
// display and private session bus; what it shows is seen from outside (window titles,
// screenshots), what it writes is read from its home folder.

#include "GuiTest.h"

#include "ChildProcess.h"
#include "FakeNotificationDaemon.h"
#include "FakeStatusNotifierWatcher.h"
#include "FolderWait.h"
#include "PrivateKeyring.h"
#include "ToolkitWarnings.h"
#include "X11Windows.h"

#include "FSSyncDB.h"
#include "FakeCloudServer.h"
#include "TempDir.h"
#include "VariantRow.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <algorithm>
#include <set>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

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

// A port nothing answers on for as long as the returned socket lives: bound, never listening, so
// no other program can take it meanwhile and connections to it are refused.
Poco::Net::Socket closedPortHolder()
{
    Poco::Net::ServerSocket holder;
    holder.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false, false);
    return holder;
}

// The status of a GET of the local endpoint; 0 when nothing answers.
int endpointStatus(Poco::UInt16 port, const std::string& path, std::string& body)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        session.setTimeout(Poco::Timespan(5, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        Poco::StreamCopier::copyToString(in, body);
        return response.getStatus();
    } catch (...) {
        return 0;
    }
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
    // Waits for a line of the program's log.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = kWindowWait)
    {
        return GuiTest::waitInFolder(dataFolder(), [&] { return logHas(text); }, timeout);
    }
    unsigned long waitForWindow(const std::string& title, ChildProcess& child)
    {
        const unsigned long id = windows.waitForTitle(title, kWindowWait);
        EXPECT_NE(id, 0u) << "no window \"" << title << "\"; output:\n" << child.output();
        return id;
    }
    // Ends the child as the desktop's log-out does; it must end well and have printed no toolkit
    // warning or critical on its way.
    void stop(ChildProcess& child)
    {
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(kExitWait), std::optional<int>(0)) << child.output();
        for (const std::string& line : GuiTest::ToolkitWarnings::inOutput(child.output()))
            ADD_FAILURE() << "The program printed: " << line;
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
    // The login of "alice" at the server stored, and a settings file that puts the local endpoint
    // on a port the system picks (read back with endpointPort()).
    void loggedInWithEndpoint(FakeCloudServer& server)
    {
        server.state().addAccount("alice", "secret");
        storeLogin(server.baseUrl(), "alice", "secret");
        endpointOn(0);
    }
    // A settings file that puts the local endpoint on `port` (0: the system picks one).
    void endpointOn(Poco::UInt16 port)
    {
        Ombrix::Data::VariantRow settings;
        settings["syncclientlocation"] = std::string("DEFAULT");
        settings["syncfolderlocation"] = std::string("DEFAULT");
        settings["ipcport"] = std::to_string(port);
        EXPECT_TRUE(settings.write(home / "syncclientconfig.xml"));
    }
    // The program started logged in to `server`, its endpoint on a port the system picked; that
    // port, read from the start-up line (0 when there is none). A port picked by the system is
    // never one that another program may take meanwhile.
    Poco::UInt16 startWithEndpoint(FakeCloudServer& server, std::unique_ptr<ChildProcess>& child)
    {
        loggedInWithEndpoint(server);
        child = start();
        const std::string line = "Starting IPC Server on 127.0.0.1:";
        if (!waitForLog("Start-up complete") || !waitForLog(line))
            return 0;
        const std::string text = log();
        return static_cast<Poco::UInt16>(std::stoul(text.substr(text.rfind(line) + line.size())));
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

    // The indicator the child registered with the watcher; an empty item when none came. This
    // test program's own indicators (of earlier tests) register again with a new watcher: the
    // child's is the one from another bus name.
    GuiTest::FakeStatusNotifierWatcher::Item childIndicator(const GuiTest::FakeStatusNotifierWatcher& watcher)
    {
        GuiTest::FakeStatusNotifierWatcher::Item item;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return item;
        const std::string self = g_dbus_connection_get_unique_name(bus);
        g_object_unref(bus);
        GuiTest::runUntil(
            [&] {
                for (const auto& registered : watcher.registered())
                    if (registered.sender != self)
                        item = registered;
                return !item.sender.empty();
            },
            kWindowWait);
        return item;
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

// The program's icons are found beside it: the indicator the desktop's host is told about names an
// icon in a folder where its image is and loads, and the windows offer the desktop their icon in
// every size.
TEST_F(ClientProgram, TheIndicatorsIconAndTheWindowIconComeFromBesideTheProgram)
{
    GuiTest::FakeStatusNotifierWatcher watcher(true);
    ASSERT_TRUE(watcher.running());
    auto child = start();
    const unsigned long login = waitForWindow("Ombrix Sync", *child);
    ASSERT_NE(login, 0u);
    const GuiTest::FakeStatusNotifierWatcher::Item item = childIndicator(watcher);
    ASSERT_FALSE(item.sender.empty()) << child->output();

    const std::string folder = GuiTest::FakeStatusNotifierWatcher::itemProperty(item, "IconThemePath");
    const std::string name = GuiTest::FakeStatusNotifierWatcher::itemProperty(item, "IconName");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(folder, std::filesystem::path(OMBRIX_CLIENT_BINARY).parent_path(), ec))
        << folder;
    EXPECT_EQ(name, "syncindicator");
    const std::string file = folder + "/" + name + ".png";
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(image, nullptr) << file << ": " << (error ? error->message : "");
    EXPECT_GE(gdk_pixbuf_get_width(image), 22);
    g_object_unref(image);

    std::set<int> widths;
    for (const auto& [width, height] : windows.iconSizes(login)) {
        EXPECT_EQ(width, height);
        widths.insert(width);
    }
    EXPECT_EQ(widths, (std::set<int>{16, 24, 32, 48, 64, 128, 256})) << "the login dialog's icons";
    stop(*child);
}

// Once the account's files are synced the worker rests, and so does the indicator: it shows the
// idle icon however many files the account holds, under the product's (branded) name.
TEST_F(ClientProgram, AfterItsSyncTheIndicatorRestsUnderTheProductsName)
{
    GuiTest::FakeStatusNotifierWatcher watcher(true);
    ASSERT_TRUE(watcher.running());
    FakeCloudServer server;
    server.state().addAccount("alice", "secret");
    for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        server.state().putFile("alice", "/alice/" + name, "content of " + name);
    storeLogin(server.baseUrl(), "alice", "secret");
    {
        Ombrix::Sync::FSSyncDB db;
        db.openDB(dataFolder() + "/syncclient.db", "");
        db.setConfigValue("config", "disablemyfiles", "0");
        db.closeDB();
    }
    auto child = start({}, {}, brandedProgram({{"productname", "Acme"}}));
    const GuiTest::FakeStatusNotifierWatcher::Item item = childIndicator(watcher);
    ASSERT_FALSE(item.sender.empty()) << child->output();
    EXPECT_EQ(GuiTest::FakeStatusNotifierWatcher::itemProperty(item, "Title"), "Acme");

    const std::string synced = home / "OmbrixSync/My Files/d.txt";
    ASSERT_TRUE(GuiTest::waitInFolder(home / "OmbrixSync/My Files",
                                      [&] { return TestSupport::readFile(synced) == "content of d.txt"; }, kWindowWait))
        << child->output();
    // The tray shows the round's records once they are saved, and in the same refresh its icon.
    ASSERT_TRUE(GuiTest::runUntil(
        [&] {
            const std::vector<std::string> labels = GuiTest::FakeStatusNotifierWatcher::menuLabels(item);
            return std::any_of(labels.begin(), labels.end(), [](const std::string& label) {
                return label.rfind("Total: ", 0) == 0 && label.size() > 9 && label.substr(label.size() - 9) == ", 4 files";
            });
        },
        kWindowWait))
        << "no status line with the 4 files in the menu; " << child->output();
    std::string icon;
    EXPECT_TRUE(GuiTest::runUntil(
        [&] { return (icon = GuiTest::FakeStatusNotifierWatcher::itemProperty(item, "IconName")) == "syncindicator"; },
        kWindowWait))
        << "the indicator still shows " << icon << " after the sync ended";
    stop(*child);
}

TEST_F(ClientProgram, TheUninstallHelpAndUnknownSwitchesEndAtOnceAndLeaveHomeUntouched)
{
    struct Case {
        std::vector<std::string> args;
        const char* output;
    };
    const Case cases[] = {
        {{"-u"}, ""},
        {{"--uninstall"}, ""},
        {{"-h"}, "displays help on the command line parameters"},
        {{"--bogus"}, "Unknown long option 'bogus'"},
    };
    for (const Case& c : cases) {
        auto child = start(c.args);
        const std::optional<int> code = child->wait(kExitWait);
        ASSERT_TRUE(code.has_value()) << c.args.front();
        EXPECT_NE(*code, 0) << c.args.front() << ": a start that ends in its first steps is a failed start";
        EXPECT_NE(child->output().find(c.output), std::string::npos) << child->output();
        EXPECT_TRUE(TestSupport::listFolder(home.path()).empty()) << c.args.front();
    }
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
    const Poco::Net::Socket away = closedPortHolder();
    const Poco::UInt16 port = away.address().port();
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

TEST_F(ClientProgram, DamagedSettingsAndJobDatabaseAreToldOnceAndTheSyncGoesOn)
{
    GuiTest::FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.running());
    FakeCloudServer server;
    server.state().addAccount("alice", "secret");
    server.state().putFile("alice", "/alice/a.txt", "from the server");
    storeLogin(server.baseUrl(), "alice", "secret");
    {
        Ombrix::Sync::FSSyncDB db;
        db.openDB(dataFolder() + "/syncclient.db", "");
        db.setConfigValue("config", "disablemyfiles", "0");
        db.closeDB();
    }
    TestSupport::writeFile(home / "syncclientconfig.xml", "<row><field name=\"loglevel\"");
    TestSupport::writeFile(dataFolder() + "/offline.db", std::string(4096, 'x'));

    auto child = start();
    ASSERT_TRUE(daemon.waitFor(2, kWindowWait)) << child->output();
    std::string bodies;
    for (const auto& notice : daemon.notices())
        bodies += notice.body + "\n";
    EXPECT_NE(bodies.find("syncclientconfig.xml.unreadable-"), std::string::npos) << bodies;
    EXPECT_NE(bodies.find("offline.db.unreadable-"), std::string::npos) << bodies;
    const std::string synced = home / "OmbrixSync/My Files/a.txt";
    EXPECT_TRUE(GuiTest::waitInFolder(home / "OmbrixSync/My Files",
                                      [&] { return TestSupport::readFile(synced) == "from the server"; },
                                      kWindowWait))
        << child->output();
    stop(*child);

    auto again = start();
    ASSERT_TRUE(waitForLog("Start-up complete"));
    stop(*again);
    EXPECT_EQ(daemon.notices().size(), 2u);
}

TEST_F(ClientProgram, TheLogHoldsNoRequestDetailByDefaultAndNoSecretAtAnyLevel)
{
    const std::string password = "Pw-7c1e9d-unique";
    FakeCloudServer server;
    server.state().addAccount("alice", password);
    storeLogin(server.baseUrl(), "alice", password);

    auto child = start();
    ASSERT_TRUE(waitForLog("Start-up complete")) << child->output();
    ASSERT_TRUE(waitForLog("Stored login kept"));
    stop(*child);
    EXPECT_EQ(log().find(" :T: "), std::string::npos) << "no trace lines without a \"loglevel\"";
    EXPECT_EQ(log().find(password), std::string::npos);

    Ombrix::Data::VariantRow settings;
    ASSERT_TRUE(settings.read(home / "syncclientconfig.xml"));
    settings["loglevel"] = std::string("trace");
    ASSERT_TRUE(settings.write(home / "syncclientconfig.xml"));
    auto traced = start();
    ASSERT_TRUE(waitForLog("Start-up complete")) << traced->output();
    stop(*traced);
    EXPECT_NE(log().find(" :T: "), std::string::npos) << "asked for, the trace is there";
    EXPECT_EQ(log().find(password), std::string::npos);
}

TEST_F(ClientProgram, TheLocalEndpointAnswersWhileTheProgramRunsAndStopsWithIt)
{
    FakeCloudServer server;
    std::unique_ptr<ChildProcess> child;
    const Poco::UInt16 port = startWithEndpoint(server, child);
    ASSERT_NE(port, 0) << child->output();
    std::string body;
    EXPECT_EQ(endpointStatus(port, "/status", body), 200) << body;
    EXPECT_NE(endpointStatus(port, "/webedit", body), 404) << "\"/webedit\" is wired to quick edit";
    stop(*child);
    EXPECT_EQ(endpointStatus(port, "/status", body), 0) << "the endpoint stopped with the program";

    // Another program holds the port: the client runs without its endpoint and says why.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    endpointOn(taken.address().port());
    auto again = start();
    ASSERT_TRUE(waitForLog("Start-up complete")) << again->output();
    EXPECT_TRUE(logHas("The local endpoint could not start"));
    EXPECT_TRUE(logHas("Stored login kept: starting the workers"));
    stop(*again);
}

TEST_F(ClientProgram, ASlowUpdateServerHoldsUpNeitherTheStartNorTheExit)
{
    FakeCloudServer server;
    server.api().setRoute("/version.xml", [](const FakeRecordedRequest&) {
        return FakeReply::xml("<info><version>9.0</version></info>");
    });
    server.faults().add("/version.xml", FakeFault::delay(60000));
    auto child = start({}, {}, brandedProgram({{"updateurl", server.baseUrl() + "/version.xml"}}));
    ASSERT_NE(waitForWindow("Ombrix Sync", *child), 0u) << "the login dialog is up while the check waits";
    ASSERT_TRUE(server.requests().waitForCount(1, kWindowWait));

    const auto exitStart = std::chrono::steady_clock::now();
    stop(*child);
    EXPECT_LT(std::chrono::steady_clock::now() - exitStart, 8s) << "the exit cancels the waiting check";
}

TEST_F(ClientProgram, CallersHoldingTheLocalEndpointOpenHoldUpNoExit)
{
    FakeCloudServer server;
    std::unique_ptr<ChildProcess> child;
    const Poco::UInt16 port = startWithEndpoint(server, child);
    ASSERT_NE(port, 0) << child->output();
    // More callers than the endpoint has workers, each with half a request sent.
    std::vector<Poco::Net::StreamSocket> callers;
    for (int i = 0; i < 12; ++i) {
        callers.emplace_back(Poco::Net::SocketAddress("127.0.0.1", port));
        const std::string start = "GET /status HTTP/1.1\r\n";
        callers.back().sendBytes(start.data(), static_cast<int>(start.size()));
    }
    const auto exitStart = std::chrono::steady_clock::now();
    stop(*child);
    EXPECT_LT(std::chrono::steady_clock::now() - exitStart, 10s) << "the exit cuts the callers off";
    EXPECT_TRUE(logHas("Exit: the services are stopped"));
}

// The login the client moved into the keyring, with the keyring locked before the next start: no
// unlock prompt holds the start, the user is told, and the exit is not held up either.
TEST_F(ClientProgram, ALockedKeyringHoldsUpNeitherTheStartNorTheExit)
{
    FakeCloudServer server;
    server.state().addAccount("alice", "secret");
    storeLogin(server.baseUrl(), "alice", "secret");
    auto first = start();
    ASSERT_TRUE(waitForLog("Start-up complete")) << first->output();
    stop(*first);
    {
        Ombrix::Sync::FSSyncDB db;
        db.openDB(dataFolder() + "/syncclient.db", "");
        ASSERT_EQ(db.getConfigValue("config", "secretstore", ""), "keyring") << "the keyring of the test session holds it";
    }
    ASSERT_EQ("", TestSupport::PrivateKeyring::lockDefault());

    GuiTest::FakeNotificationDaemon daemon;
    auto child = start();
    ASSERT_TRUE(waitForLog("Start-up complete")) << child->output();
    EXPECT_TRUE(logHas("cannot be read now"));
    EXPECT_TRUE(daemon.waitFor(1, kWindowWait));
    stop(*child);
    EXPECT_TRUE(logHas("Exit: the services are stopped"));
    EXPECT_EQ("", TestSupport::PrivateKeyring::unlockDefault()) << "for the tests after this one";
}

