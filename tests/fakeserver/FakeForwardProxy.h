#pragma once

#include "FakeRequestLog.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
} // namespace Poco

// A plain HTTP forward proxy on 127.0.0.1 for tests: it logs every request it is asked to carry
// and forwards it to its target, which must be on the loopback interface; a CONNECT opens a
// tunnel to a loopback port (for HTTPS through the proxy). With a user and a
// password it answers 407 to requests that do not carry them.
class FakeForwardProxy {
public:
    FakeForwardProxy();
    FakeForwardProxy(std::string user, std::string password);
    ~FakeForwardProxy();
    FakeForwardProxy(const FakeForwardProxy&) = delete;
    FakeForwardProxy& operator=(const FakeForwardProxy&) = delete;

    Poco::UInt16 port() const { return m_port; }
    FakeRequestLog& requests() { return m_log; }

private:
    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void tunnel(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    std::string m_user;
    std::string m_password;
    FakeRequestLog m_log;
    Poco::UInt16 m_port = 0;
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};
