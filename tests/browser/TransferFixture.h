/*
 * Shared setup for the browser transfer tests: a fake server holding the test account, a connector
 * logged in to it, a temporary folder, and a BrowserTransferJobs whose reports go to a
 * RecordingTransferSink. The sink keeps every posted event and queue row under one mutex, because
 * jobs report from worker threads, and it can be told to throw once on the next row. Helpers turn
 * paths relative to the account's home into server paths and read the server's tree directly, and
 * run() executes one job body on the calling thread with the fixture's connector.
 */
#pragma once

#include "../connector/ConnectorTestSettings.h"

#include <BrowserTransferJobs.h>
#include <BrowserTransferSink.h>

#include <FakeCloudServer.h>
#include <ombrixcbfs_Network.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// What the transfer jobs posted to the window, collected from any thread.
class RecordingTransferSink : public Ombrix::Sync::BrowserTransferSink {
public:
    void postThreadEvent(int code, const std::string& text) override
    {
        // Appends under the lock and wakes anything waiting on changed, whichever thread posted
        // the event.
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(code, text);
        changed.notify_all();
    }
    void postQueueThreadEvent(const CBQueueData& record) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is read and cleared under the lock, so exactly one row report throws and that
        // row is not recorded; later rows are kept.
        if (throwOnNextRow) {
            throwOnNextRow = false;
            throw std::runtime_error("the window went away");
        }
        rows.push_back(record);
        changed.notify_all();
    }

    // Only events posted with code 1 count as lines, in the order they were posted.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& [code, text] : events)
            if (code == 1)
                out.push_back(text);
        return out;
    }
    bool hasLine(const std::string& line)
    {
        // Takes no lock itself, because lines() already locks the non-recursive mutex and locking
        // it here too would deadlock.
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }
    int reloads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& e : events)
            n += e.first == 0 ? 1 : 0;
        return n;
    }
    // The rows as "op name path status".
    std::vector<std::string> rowTexts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        // The op is printed as a number and the fields are joined by single spaces, so each row
        // compares as one string.
        for (const auto& r : rows)
            out.push_back(std::to_string(r.op) + " " + r.name + " " + r.path + " " + r.status);
        return out;
    }

    // Guards events, rows and throwOnNextRow; tests set throwOnNextRow directly, before any job is
    // handed out.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> events;
    std::vector<CBQueueData> rows;
    bool throwOnNextRow = false;
};

// The fake server with the test account, a logged-in connector to lend to jobs, a temp folder
// and the browser's job bodies reporting to a recording sink.
class TransferFixture : public ::testing::Test {
protected:
    TransferFixture()
    {
        // The account exists before the connector logs in. A failed login is only an expectation,
        // so the test still runs.
        server.state().addAccount(ConnectorTestSettings::ACCOUNT, ConnectorTestSettings::PASSWORD);
        connector = std::make_shared<Ombrix::OmbrixConnector>(settings(), true, ConnectorTestSettings::AGENT);
        EXPECT_TRUE(connector->Authenticate(false));
    }

    // Built from the server's current address on every call, so the pool and the connector reach
    // the same server.
    RecordList settings() const { return ConnectorTestSettings::make(server.baseUrl()); }
    static std::string home(const std::string& rel = std::string())
    {
        // home() gives "/" plus the account name, and home("docs") adds "/docs"; an empty rel adds
        // no trailing slash.
        return "/" + ConnectorTestSettings::ACCOUNT + (rel.empty() ? std::string() : "/" + rel);
    }
    void putFile(const std::string& rel, const FakeContent& content, Poco::Timestamp modified = Poco::Timestamp())
    {
        server.state().putFile(ConnectorTestSettings::ACCOUNT, home(rel), content, modified);
    }
    void makeFolder(const std::string& rel) { server.state().makeFolder(ConnectorTestSettings::ACCOUNT, home(rel)); }
    bool serverHas(const std::string& rel) { return server.state().exists(ConnectorTestSettings::ACCOUNT, home(rel)); }
    std::string serverContent(const std::string& rel)
    {
        return server.state().fileContent(ConnectorTestSettings::ACCOUNT, home(rel));
    }
    // The listing record of one item, as the browser's list shows it.
    RecordMap listed(const std::string& folderRel, const std::string& name)
    {
        RecordList entries;
        RecordList meta;
        std::string error;
        // Lists the folder through the connector, as the browser does, and picks the entry by its
        // name field. If nothing matches, the test is failed and an empty record is returned so
        // the caller can go on.
        EXPECT_TRUE(connector->getFileList(home(folderRel), entries, meta, error, 0, true)) << error;
        for (const auto& e : entries)
            if (recordValue(e, "name") == name)
                return e;
        ADD_FAILURE() << "not listed: " << name;
        return makeRecordMap();
    }
    Ombrix::Sync::ActiveThreadContext downloadJob(const std::string& folderRel, const std::string& name,
                                                  const std::string& target)
    {
        Ombrix::Sync::ActiveThreadContext job;
        std::string why;
        // Builds the job from the listing record; if that fails, the reason is printed and a
        // default job is returned.
        EXPECT_TRUE(Ombrix::Sync::BrowserTransferJobs::downloadJob(home(folderRel), listed(folderRel, name), target,
                                                                   job, why))
            << why;
        return job;
    }
    // Runs a job body on this thread with the fixture's connector lent to it.
    Ombrix::Sync::ActiveThreadContext run(Ombrix::Sync::ActiveThreadContext job)
    {
        // The job is given the fixture's logged-in connector, and simulImpl runs it on this
        // thread.
        job.connector = connector;
        return jobs.simulImpl(job);
    }

    // Declaration order matters: sinkHolder comes before sink and jobs, which are built from it.
    // Members are destroyed in reverse order, so jobs goes before the sink it reports to.
    FakeCloudServer server;
    TestSupport::TempDir dir;
    std::shared_ptr<RecordingTransferSink> sinkHolder = std::make_shared<RecordingTransferSink>();
    RecordingTransferSink& sink = *sinkHolder;
    Ombrix::Sync::BrowserTransferJobs jobs{sinkHolder};
    std::shared_ptr<Ombrix::OmbrixConnector> connector;
};
