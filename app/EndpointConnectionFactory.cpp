/*
 * Builds the local endpoint's HTTP connections so that each registers with the shared
 * EndpointConnections registry for as long as its worker serves it. Every connection gets the same
 * server parameters, request handler factory and registry.
 */
#include "EndpointConnectionFactory.h"

#include <Poco/Net/HTTPServerConnection.h>

namespace Ombrix::Sync {

namespace {

class EndpointConnection : public Poco::Net::HTTPServerConnection {
public:
    EndpointConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                       Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                       std::shared_ptr<EndpointConnections> connections)
        : Poco::Net::HTTPServerConnection(socket, std::move(params), std::move(handlers)),
          connections_(std::move(connections))
    {
    }

    void run() override
    {
        // The scope registers the socket and unregisters it when run returns. When registration is
        // refused, as during shutdown, the connection serves nothing.
        const EndpointConnections::Scope held(*connections_, socket());
        if (held.admitted())
            Poco::Net::HTTPServerConnection::run();
    }

private:
    std::shared_ptr<EndpointConnections> connections_;
};

} // namespace

EndpointConnectionFactory::EndpointConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                                                     Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                                                     std::shared_ptr<EndpointConnections> connections)
    : params_(std::move(params)), handlers_(std::move(handlers)), connections_(std::move(connections))
{
}

Poco::Net::TCPServerConnection* EndpointConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket)
{
    // The registry is shared, so it outlives the factory as long as any connection holds it.
    return new EndpointConnection(socket, params_, handlers_, connections_);
}

} // namespace Ombrix::Sync
