#pragma once

#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/VerificationErrorArgs.h>

namespace Ombrix {

// Called by the TLS library when the server's certificate does not verify. It logs the reason and
// leaves the error in force, so the handshake and the request fail.
class OmbrixConnectorCertificateHandler : public Poco::Net::InvalidCertificateHandler {
public:
    OmbrixConnectorCertificateHandler();
    ~OmbrixConnectorCertificateHandler() override;

    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& args) override;
};

} // namespace Ombrix
