#pragma once

#include "ConnectorTestSettings.h"
#include "FakeCloudServer.h"
#include "ombrixcbfs_Network.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <memory>
#include <string>

// A fake server with the test account, a connector logged in to it and a temp folder for local
// files: the ground of the file operation tests, which look at the server's tree afterwards.
class ConnectorFiles : public ::testing::Test {
protected:
    ConnectorFiles()
    {
        server.state().addAccount(ConnectorTestSettings::ACCOUNT, ConnectorTestSettings::PASSWORD);
        connector = std::make_unique<Ombrix::OmbrixConnector>(ConnectorTestSettings::make(server.baseUrl()), true,
                                                              ConnectorTestSettings::AGENT);
        EXPECT_TRUE(connector->Authenticate(false));
        server.requests().clear();
    }

    // The account's own folder on the server, with `rel` below it.
    static std::string home(const std::string& rel = std::string())
    {
        return "/" + ConnectorTestSettings::ACCOUNT + (rel.empty() ? std::string() : "/" + rel);
    }
    void putFile(const std::string& path, const FakeContent& content, Poco::Timestamp modified = Poco::Timestamp())
    {
        server.state().putFile(ConnectorTestSettings::ACCOUNT, path, content, modified);
    }
    void makeFolder(const std::string& path) { server.state().makeFolder(ConnectorTestSettings::ACCOUNT, path); }
    bool serverHas(const std::string& path) { return server.state().exists(ConnectorTestSettings::ACCOUNT, path); }
    std::string serverContent(const std::string& path)
    {
        return server.state().fileContent(ConnectorTestSettings::ACCOUNT, path);
    }
    std::string local(const std::string& rel) const { return dir / rel; }
    std::string writeLocal(const std::string& rel, const std::string& content) const
    {
        TestSupport::writeFile(dir / rel, content);
        return dir / rel;
    }
    static std::string readLocal(const std::string& path) { return TestSupport::readFile(path); }
    static bool localExists(const std::string& path) { return Poco::File(path).exists(); }

    FakeCloudServer server;
    std::unique_ptr<Ombrix::OmbrixConnector> connector;
    TestSupport::TempDir dir;
};
