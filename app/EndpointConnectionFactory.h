#pragma once

#include "EndpointConnections.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <memory>

namespace Ombrix::Sync {

// Makes the HTTP connections of the local endpoint: each is held in the endpoint's connection
// registry (its header deadline, the cut-off at shutdown) while a worker serves it.
class EndpointConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    EndpointConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                              Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                              std::shared_ptr<EndpointConnections> connections);

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    Poco::Net::HTTPServerParams::Ptr params_;
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers_;
    std::shared_ptr<EndpointConnections> connections_;
};

} // namespace Ombrix::Sync
