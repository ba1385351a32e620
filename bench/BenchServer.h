/*
 * BenchServer chooses at construction between two servers. It either launches the fake server's
 * program and reads its URL from that program's output, or it creates a FakeCloudServer in this
 * process and adds the account to it. Either way, url() and where() are set before the constructor
 * returns, and the destructor stops a launched process and waits for it.
 */
#pragma once

// The server a benchmark runs against: the standalone fake server on loopback when its program is
// found beside the benchmark (FAKESERVER_APP names another), else an in-process one.

#include "FakeCloudServer.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Resolves a path against the folder of the running executable, read from /proc/self/exe. readlink
// writes no terminating zero, so its returned length bounds the string. When the link cannot be
// read, the relative path is returned as given.
inline std::string besideThisProgram(const std::string& relative)
{
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return relative;
    return Poco::Path(std::string(self, static_cast<std::size_t>(length))).parent().resolve(relative).toString();
}

class BenchServer {
public:
    // `dataFolder` (standalone only): a folder whose files the account holds from the start.
    BenchServer(const std::string& account, const std::string& password, const std::string& dataFolder = "")
    {
        std::string app = std::getenv("FAKESERVER_APP") ? std::getenv("FAKESERVER_APP")
                                                        : besideThisProgram("../tests/fakeserver_app");
        if (Poco::File(app).exists()) {
            Poco::Pipe out;
            std::vector<std::string> args{"--account", account + ":" + password};
            if (!dataFolder.empty()) {
                args.push_back("--data");
                args.push_back(dataFolder);
            }
            // Only standard output is piped; standard input and error stay the benchmark's.
            m_process = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(app, args, nullptr, &out, nullptr));
            Poco::PipeInputStream lines(out);
            std::string line;
            while (std::getline(lines, line)) {
                const auto at = line.find("http://");
                if (at != std::string::npos) {
                    m_url = line.substr(at);
                    break;
                }
            }
            if (m_url.empty())
                throw std::runtime_error("the fake server did not say where it listens");
            m_where = "standalone " + app;
        } else {
            m_inProcess = std::make_unique<FakeCloudServer>();
            m_inProcess->state().addAccount(account, password);
            m_url = m_inProcess->baseUrl();
            m_where = "in-process (no " + app + ")";
        }
    }
    ~BenchServer()
    {
        // Only a launched server needs stopping; the in-process one goes with its unique_ptr.
        if (m_process) {
            Poco::Process::requestTermination(m_process->id());
            m_process->wait();
        }
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    const std::string& url() const { return m_url; }
    const std::string& where() const { return m_where; }
    // The in-process server, or nullptr for the standalone one.
    FakeCloudServer* inProcess() { return m_inProcess.get(); }

private:
    std::unique_ptr<Poco::ProcessHandle> m_process;
    std::unique_ptr<FakeCloudServer> m_inProcess;
    std::string m_url;
    std::string m_where;
};
