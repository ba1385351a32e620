#include "FakeHandlerFactory.h"

#include <utility>

FakeHandlerFactory::FakeHandlerFactory(FakeFunctionHandler::Serve serve) : m_serve(std::move(serve)) {}

Poco::Net::HTTPRequestHandler* FakeHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&)
{
    // The HTTP server takes ownership of the handler.
    return new FakeFunctionHandler(m_serve);
}
