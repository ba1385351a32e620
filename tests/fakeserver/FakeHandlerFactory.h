#pragma once

#include "FakeFunctionHandler.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

// Makes a FakeFunctionHandler for every request of a fake server or proxy.
class FakeHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit FakeHandlerFactory(FakeFunctionHandler::Serve serve);
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    FakeFunctionHandler::Serve m_serve;
};
