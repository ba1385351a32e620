#pragma once

#include "FakeCloudApi.h"
#include "FakeFaultPlan.h"
#include "FakeRequestLog.h"
#include "FakeServerState.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
} // namespace Poco

// A stand-in for the cloud server over real HTTP or HTTPS. The constructor starts it (by default
// on 127.0.0.1 and a port the system picks), the destructor stops it. Every request is logged and
// may be given a fault before the API answers it.
class FakeCloudServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        Poco::UInt16 port = 0;
        bool tls = false;
        std::string certificateFile; // PEM, for tls
        std::string privateKeyFile;  // PEM, for tls
        std::string clientCaFile;    // non-empty: clients must show a certificate issued by this CA
        bool tls10Only = false;      // speak TLS 1.0 and nothing newer
        std::string urlHost;         // host in baseUrl(); default `host`
    };

    FakeCloudServer();
    explicit FakeCloudServer(const Options& options);
    ~FakeCloudServer();
    FakeCloudServer(const FakeCloudServer&) = delete;
    FakeCloudServer& operator=(const FakeCloudServer&) = delete;

    Poco::UInt16 port() const { return m_port; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"

    FakeServerState& state() { return m_state; }
    FakeRequestLog& requests() { return m_log; }
    FakeFaultPlan& faults() { return m_faults; }
    FakeCloudApi& api() { return m_api; }

private:
    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    bool holdFor(int milliseconds);

    Options m_options;
    FakeServerState m_state;
    FakeRequestLog m_log;
    FakeFaultPlan m_faults;
    FakeCloudApi m_api;
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stopping = false;
    Poco::UInt16 m_port = 0;
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};
