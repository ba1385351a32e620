// The local endpoint's reading of a request: the input goes as a caller's bytes over a loopback
// connection into the endpoint's own connection (EndpointConnectionFactory: its registry and
// header deadline, the HTTP library's request parser), whose handler runs what the endpoint's
// router runs before any handler touches the runner: the caller check, the route of the target,
// the "path" of its query, and the log line of the target.

#include "EndpointCallerCheck.h"
#include "EndpointConnectionFactory.h"
#include "EndpointConnections.h"
#include "EndpointPath.h"
#include "LogLineFormatter.h"
#include "RequestHandlerFactory.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/NullChannel.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

using namespace Ombrix::Sync;

constexpr Poco::UInt16 PORT = 34320;
const std::string SERVER = "https://cloud.example.com";

class CheckingHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        static const EndpointCallerCheck check(
            [](const Poco::Net::SocketAddress&, const Poco::Net::SocketAddress&) { return std::optional<uid_t>(::geteuid()); });
        check.refusal(request, PORT, SERVER);
        LogLineFormatter::escapeControls("Request for " + request.getURI());
        try {
            const std::string route = RequestHandlerFactory::routeOf(request.getURI());
            RequestHandlerFactory::isHandledRoute(route);
        } catch (const Poco::Exception&) {
        }
        try {
            EndpointPath::readPath(request);
        } catch (const Poco::Exception&) {
        }
        response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(0);
        response.send();
    }
};

class CheckingFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new CheckingHandler;
    }
};

// One listener, registry and factory for the whole run: an input costs one connection.
struct Rig {
    Poco::Net::ServerSocket listener;
    std::shared_ptr<EndpointConnections> connections;
    std::unique_ptr<EndpointConnectionFactory> factory;

    Rig()
    {
        Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
        Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
        listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
        listener.listen();
        Poco::AutoPtr<Poco::Net::HTTPServerParams> params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(true); // more than one request of an input is read
        params->setTimeout(Poco::Timespan(1, 0));
        connections = std::make_shared<EndpointConnections>(std::chrono::milliseconds(1000));
        factory = std::make_unique<EndpointConnectionFactory>(params, new CheckingFactory, connections);
    }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Far more than any request head may hold; the rest would only wait on a full socket.
    if (size > 256 * 1024)
        return 0;
    Rig& r = rig();
    Poco::Net::StreamSocket caller(r.listener.address());
    Poco::Net::StreamSocket accepted = r.listener.acceptConnection();
    const char* at = reinterpret_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const int sent = caller.sendBytes(at, static_cast<int>(left));
        if (sent <= 0)
            break;
        at += sent;
        left -= static_cast<std::size_t>(sent);
    }
    caller.shutdownSend(); // the caller has said everything: no input waits for a deadline
    std::unique_ptr<Poco::Net::TCPServerConnection> connection(r.factory->createConnection(accepted));
    // As the endpoint's TCP server runs a connection: what the HTTP library raises for a request
    // it cannot read (a Content-Length that is no number) ends that connection alone.
    try {
        connection->run();
    } catch (const Poco::Exception&) {
    }
    return 0;
}
