#pragma once

#include "FSAppRunner.h"
#include "LibsecretStore.h"
#include "RecordingUiEventSink.h"
#include "UiEventSink.h"

#include "AppTestSupport.h"
#include "FakeCloudServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace AppTest {

inline const std::string kAccount = "alice";
inline const std::string kPassword = "s3cret-Pa55";

// The settings list the login dialog would hand the runner for a password login.
inline RecordList loginList(Ombrix::Sync::FSAppRunner& runner, const std::string& url,
                                          const std::string& account, const std::string& password)
{
    RecordList list = runner.getSettings();
    (*list.front())["url"] = url;
    (*list.front())["profile"] = account;
    (*list.front())["password"] = password;
    (*list.front())["loginmode"] = "0";
    (*list.front())["disablemyfiles"] = "0";
    return list;
}

// A data folder, a sync folder "Sync" and a settings file in a temp folder, the fake server with
// the account "alice", and a desktop that records the events it is sent. The runner is built by
// the test.
class RunnerFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ui = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
        Ombrix::Sync::UiEventSink::install(ui);
        server.state().addAccount(kAccount, kPassword);
        dataPath = dir / "data";
        syncPath = dir / "Sync";
        configPath = dir / "syncclientconfig.xml";
    }
    void TearDown() override
    {
        runner.reset();
        Ombrix::Sync::UiEventSink::install(nullptr);
        silenceLogging();
    }

    Ombrix::Sync::FSAppRunner::Options options()
    {
        Ombrix::Sync::FSAppRunner::Options o;
        o.secrets = std::make_shared<Ombrix::Sync::LibsecretStore>();
        o.configFilePath = configPath;
        o.schedulerOptions.idleWait = std::chrono::milliseconds(200);
        o.schedulerOptions.shutdownWaitLimit = std::chrono::milliseconds(5000);
        return o;
    }
    Ombrix::Sync::FSAppRunner& build()
    {
        runner = std::make_unique<Ombrix::Sync::FSAppRunner>("/usr/bin", dataPath, syncPath, "trace", options());
        return *runner;
    }
    // The data folder and the sync folder of the next runner built, below `folder` (one case of a
    // table each).
    void placeIn(const std::string& folder)
    {
        dataPath = folder + "/data";
        syncPath = folder + "/Sync";
    }
    Ombrix::Sync::FSSyncDB& db() { return *runner->getSyncDB(); }
    Ombrix::Sync::FOOfflineDB& jobs() { return *runner->getOfflineDB(); }
    std::string config(const std::string& name) { return db().getConfigValue("config", name, "<absent>"); }
    // The login of "alice" on the fake server, as the login dialog would have stored it.
    void storeLogin(const std::string& password = kPassword)
    {
        db().setConfigValue("config", "url", loginUrl.empty() ? server.baseUrl() : loginUrl);
        db().setConfigValue("config", "profile", kAccount);
        db().setConfigValue("config", "password", password);
    }
    void addJob(const std::string& local, const std::string& remote, int type, const std::string& schedule)
    {
        Ombrix::Sync::FOOfflineJobData job;
        job.localLinkPath = local;
        job.remotePath = remote;
        job.syncType = type;
        job.schedule = schedule;
        ASSERT_TRUE(jobs().FOAddJobRecord(job));
    }
    std::string path(const std::string& rel) const { return syncPath + "/" + rel; }

    TestSupport::TempDir dir;
    std::string dataPath;
    std::string syncPath;
    std::string configPath;
    std::string loginUrl;   // empty: the fixture's server
    FakeCloudServer server;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> ui;
    std::unique_ptr<Ombrix::Sync::FSAppRunner> runner;
};

} // namespace AppTest
