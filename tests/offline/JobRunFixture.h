#pragma once

#include "../connector/ConnectorTestSettings.h"
#include "OfflineDbTestSupport.h"

#include <FakeCloudServer.h>
#include <OfflineJobActivity.h>
#include <RecordingUiEventSink.h>

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <memory>
#include <string>

namespace OfflineTest {

namespace S = ConnectorTestSettings;

// One folder job against the fake server: the account's tree, a temp job folder, a real job
// database and the desktop events the run posts. A test scripts both sides, runs the job once and
// looks at both trees, the job's rows and activities, and the events.
class JobRunFixture : public ::testing::Test {
public:
    JobRunFixture()
    {
        server.state().addAccount(S::ACCOUNT, S::PASSWORD);
        server.state().makeFolder(S::ACCOUNT, remote());
        settings = S::make(server.baseUrl());
        set("friendlyname", "Laptop 7");
        db = std::make_shared<Ombrix::Sync::FOOfflineDB>();
        db->openDB(dir / "offline.db", "");
        job = makeJob(local(), remote(), Ombrix::Sync::FOOfflineJobData::SYNC_BOTH);
        job.schedule = "manual";
        EXPECT_TRUE(db->FOAddJobRecord(job));
        Poco::File(local()).createDirectories();
        Ombrix::Sync::UiEventSink::install(events);
    }
    ~JobRunFixture() override { Ombrix::Sync::UiEventSink::install(nullptr); }

    void set(const std::string& key, const std::string& value) { (*settings[0])[key] = value; }
    // The job's server folder, with `rel` below it.
    static std::string remote(const std::string& rel = std::string())
    {
        return "/" + S::ACCOUNT + "/jobs/docs" + (rel.empty() ? std::string() : "/" + rel);
    }
    std::string local(const std::string& rel = std::string()) const
    {
        return dir / (rel.empty() ? std::string("job") : "job/" + rel);
    }
    void putRemote(const std::string& rel, const FakeContent& content, Poco::Timestamp modified = Poco::Timestamp())
    {
        server.state().putFile(S::ACCOUNT, remote(rel), content, modified);
    }
    void makeRemoteFolder(const std::string& rel) { server.state().makeFolder(S::ACCOUNT, remote(rel)); }
    bool remoteHas(const std::string& rel) { return server.state().exists(S::ACCOUNT, remote(rel)); }
    std::string remoteContent(const std::string& rel) { return server.state().fileContent(S::ACCOUNT, remote(rel)); }
    std::string writeLocal(const std::string& rel, const std::string& content) const
    {
        TestSupport::writeFile(local(rel), content);
        return local(rel);
    }
    bool localHas(const std::string& rel) const { return Poco::File(local(rel)).exists(); }
    std::string localContent(const std::string& rel) const { return TestSupport::readFile(local(rel)); }
    void setLocalTime(const std::string& rel, const Poco::Timestamp& t) const { Poco::File(local(rel)).setLastModified(t); }

    // Runs the job once on this thread, with what the scheduler would remember of earlier runs.
    std::shared_ptr<Ombrix::Sync::OfflineJobActivity> runJob(bool byHand = true)
    {
        auto run = std::make_shared<Ombrix::Sync::OfflineJobActivity>(settings, job, db, byHand);
        run->setTimeoutOverride(std::chrono::milliseconds(5000));
        run->setJobState(jobState);
        if (lister)
            run->setLister(lister);
        run->run();
        return run;
    }
    // How often an activity with exactly this message was recorded.
    int activityCount(const std::string& message)
    {
        int n = 0;
        for (int mode : {-1, -2})
            for (const auto& m : activities(mode))
                n += m == message ? 1 : 0;
        return n;
    }
    std::vector<std::string> notices() const { return events->texts(Ombrix::Sync::SHOW_NOTIFICATION); }
    // Activity messages of the job database, oldest first.
    std::vector<std::string> activities(int mode = -1)
    {
        std::vector<Ombrix::Sync::FSActivityPtr> list;
        db->activityCollectionGet(list, "", mode);
        std::vector<std::string> out;
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            out.push_back((*it)->message);
        return out;
    }
    bool hasActivity(const std::string& part)
    {
        for (int mode : {-1, -2})
            for (const auto& m : activities(mode))
                if (m.find(part) != std::string::npos)
                    return true;
        return false;
    }
    std::string lastRun() { return db->getFOJobRecord(job.localLinkPath)->lastRun; }

    FakeCloudServer server;
    TestSupport::TempDir dir;
    RecordList settings;
    std::shared_ptr<Ombrix::Sync::FOOfflineDB> db;
    Ombrix::Sync::FOOfflineJobData job;
    std::shared_ptr<Ombrix::Sync::RecordingUiEventSink> events = std::make_shared<Ombrix::Sync::RecordingUiEventSink>();
    std::shared_ptr<Ombrix::Sync::FolderJobState> jobState = std::make_shared<Ombrix::Sync::FolderJobState>();
    Ombrix::Sync::DirectoryListerPtr lister;
};

} // namespace OfflineTest
