#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

// A lock or an unlock of a file inside the sync folder ("/lock", "/unlock"). The outcome goes to
// the user as a notice and to the caller as the command result: result 0, with the server's
// message, when the lock could not be made.
class CoreLockCommand : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

protected:
    // type: "lock" or "unlock"; the notices say "<Name> Successful" and "<Name> Failed".
    CoreLockCommand(std::string type, const std::string& name);
    // The server operation; true when the server took it.
    virtual bool apply(Ombrix::OmbrixConnector& connector, const std::string& serverPath) = 0;

private:
    const std::string type_;
    const std::string successText_;
    const std::string failedText_;
};

} // namespace Ombrix::Sync
