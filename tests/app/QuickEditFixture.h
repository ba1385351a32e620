#pragma once

#include "../connector/ConnectorTestSettings.h"

#include "Clock.h"
#include "DesktopOpener.h"
#include "FSWebEditWorker.h"
#include "QuickEditInfo.h"
#include "QuickEditLaunch.h"
#include "RecordingUiEventSink.h"
#include "UiEventSink.h"
#include "ombrixcbfs_Network.h"

#include "FakeCloudServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace AppTest {

namespace S = ConnectorTestSettings;

// Quick edit against the fake server: the account's tree, a temp quick-edit folder, a desktop that
// records what it is asked to open and the events it is sent. A test opens server files for
// editing as the web page would, edits the local copies and runs passes of the quick-edit worker.
class QuickEditFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        server.state().addAccount(S::ACCOUNT, S::PASSWORD);
        settings = S::make(server.baseUrl());
        (*settings.front())["friendlyname"] = "Laptop 7";
        Ombrix::Sync::UiEventSink::install(events);
        Ombrix::DesktopOpener::install(opener);
        webEdit = dir / "webedit";
    }
    void TearDown() override
    {
        Ombrix::Sync::UiEventSink::install(nullptr);
        Ombrix::DesktopOpener::install(nullptr);
        Ombrix::Clock::install(nullptr);
    }

    static std::string home(const std::string& rel) { return "/" + S::ACCOUNT + "/" + rel; }
    void putServerFile(const std::string& path, const std::string& content,
                       Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(1700000000))
    {
        server.state().putFile(S::ACCOUNT, path, FakeContent(content), modified);
    }
    std::string serverContent(const std::string& path) { return server.state().fileContent(S::ACCOUNT, path); }
    bool serverHas(const std::string& path) { return server.state().exists(S::ACCOUNT, path); }
    std::size_t uploads() { return server.requests().countTo("/upload"); }

    std::unique_ptr<Ombrix::OmbrixConnector> connect(const RecordList& list)
    {
        auto connector = std::make_unique<Ombrix::OmbrixConnector>(list, true, "Quick Edit");
        connector->setTimeoutOverride(std::chrono::milliseconds(3000));
        return connector;
    }
    // Opens a server file for editing as the "/webedit" request does.
    bool launch(const std::string& serverPath)
    {
        auto connector = connect(settings);
        EXPECT_TRUE(connector->Authenticate(false));
        return Ombrix::Sync::launchQuickEdit(*connector, webEdit, serverPath);
    }

    // The edit folders, by name.
    std::vector<std::string> editFolders() const
    {
        if (!Poco::File(webEdit).exists())
            return {};
        return TestSupport::listFolder(webEdit);
    }
    std::string editFolder(std::size_t index = 0) const { return webEdit + "/" + editFolders().at(index); }
    Ombrix::Sync::QuickEditInfo info(const std::string& folder) const
    {
        Ombrix::Sync::QuickEditInfo i;
        EXPECT_EQ(Ombrix::Sync::QuickEditInfo::ReadResult::Ok, i.read(folder));
        return i;
    }
    std::string localFile(const std::string& folder) const { return info(folder).filePath(folder); }

    Ombrix::Sync::FSWebEditWorker::Options workerOptions()
    {
        Ombrix::Sync::FSWebEditWorker::Options o;
        o.settings = [this]() { return settingsForWorker; };
        o.prepareConnector = [](Ombrix::OmbrixConnector& c) { c.setTimeoutOverride(std::chrono::milliseconds(3000)); };
        o.settleMilliseconds = 20;
        return o;
    }
    std::unique_ptr<Ombrix::Sync::FSWebEditWorker> makeWorker() { return makeWorker(workerOptions()); }
    std::unique_ptr<Ombrix::Sync::FSWebEditWorker> makeWorker(Ombrix::Sync::FSWebEditWorker::Options o)
    {
        if (settingsForWorker.empty())
            settingsForWorker = settings;
        return std::make_unique<Ombrix::Sync::FSWebEditWorker>("/usr/bin", webEdit, nullptr, std::move(o));
    }
    // Notices shown to the user, in order.
    std::vector<std::string> notices() const { return events->texts(Ombrix::Sync::SHOW_NOTIFICATION); }
    // Moves the worker's "now" to `offset` past the present.
    void clockAhead(Poco::Timespan offset)
    {
        auto clock = std::make_shared<Ombrix::ManualClock>(Poco::Timestamp() + offset.totalMicroseconds());
        Ombrix::Clock::install(clock);
    }

    TestSupport::TempDir dir;
    std::string webEdit;
    FakeCloudServer server;
    RecordList settings;
    RecordList settingsForWorker; // empty: `settings`
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
    std::shared_ptr<Ombrix::RecordingOpener> opener = std::make_shared<Ombrix::RecordingOpener>();
};

} // namespace AppTest
