#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <functional>

// A request handler that hands the request to a function of the fixture that made it.
class FakeFunctionHandler : public Poco::Net::HTTPRequestHandler {
public:
    using Serve = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    explicit FakeFunctionHandler(Serve serve);
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    Serve m_serve;
};
