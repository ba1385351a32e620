/*
 * Passes each request and its response unchanged to the function given at construction.
 */
#include "FakeFunctionHandler.h"

#include <utility>

FakeFunctionHandler::FakeFunctionHandler(Serve serve) : m_serve(std::move(serve)) {}

void FakeFunctionHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    m_serve(request, response);
}
