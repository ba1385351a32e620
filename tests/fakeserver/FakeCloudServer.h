#pragma once

#include "FakeCloudApi.h"
#include "FakeDataFolder.h"
#include "FakeFaultPlan.h"
#include "FakeRequestLog.h"
#include "FakeServerState.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Types.h>

#include <condition_variable>
#include <functional>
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
        std::string dataFolder;      // where large file contents go; default a temp folder of its own
        // Keep-alive: how long an idle connection stays open, and how many requests one serves
        // (the last reply says "Connection: close"; 0: no limit).
        int keepAliveTimeoutMs = 15000;
        int maxKeepAliveRequests = 0;
        // Shut every connection right after its reply without saying so (as a server does whose
        // idle time-out passed just then).
        bool closeQuietlyAfterReply = false;
    };
    using RequestObserver = std::function<void(const FakeRecordedRequest&)>;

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
    // Connections accepted since the start, and those open now.
    int acceptedConnections() const;
    int openConnections() const;
    const std::string& dataFolder() const { return m_data.path(); }

    // Called on the server's thread for every request once it is read and logged, before it is
    // answered (so the client is still waiting for its reply). Empty function: none.
    void setRequestObserver(RequestObserver observer);

    // Downloads asked with "redirect=1" answer 302 to `target` (this server or another), which serves
    // them against a token instead of the login cookie. With `relativeLocation` the Location is a
    // path without scheme and host (for a redirect to this same server).
    void redirectDownloadsTo(FakeCloudServer& target, bool relativeLocation = false);
    void stopRedirectingDownloads();

private:
    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void readBody(Poco::Net::HTTPServerRequest& request, FakeRecordedRequest& recorded);
    void sendChunked(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                     const FakeReply& reply, long cutAfter);
    bool holdFor(int milliseconds);
    // The hostile answers: raw bytes straight to the socket, until done, the client goes away or
    // the server stops.
    void sendHostile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                     const FakeFault& fault, const FakeReply& reply);

    FakeDataFolder m_data; // first in, last out: the contents below may live in it
    Options m_options;
    FakeServerState m_state;
    FakeRequestLog m_log;
    FakeFaultPlan m_faults;
    FakeCloudApi m_api;
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stopping = false;
    std::mutex m_observerMutex;
    RequestObserver m_observer;
    Poco::UInt16 m_port = 0;
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};
