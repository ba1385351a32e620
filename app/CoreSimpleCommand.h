#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <string>

namespace Ombrix::Sync {

// A request that asks the client to do one thing and answers the command result of its type
// ("/syncnow", "/filechanged", "/filebrowser"). It reads no query.
class CoreSimpleCommand : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

protected:
    explicit CoreSimpleCommand(std::string type) : type_(std::move(type)) {}
    // Done before the reply is written.
    virtual void act() = 0;

private:
    const std::string type_;
};

} // namespace Ombrix::Sync
