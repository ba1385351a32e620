#pragma once

#include <Poco/Net/PrivateKeyPassphraseHandler.h>

#include <string>

namespace Ombrix {

// Hands the TLS library the pass phrase of the client certificate's key. The pass phrase comes
// from whoever sets up TLS; there is no built-in one, so a protected key without a configured
// pass phrase fails to load.
class OmbrixConnectorClientPrivateKeyResponseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
    explicit OmbrixConnectorClientPrivateKeyResponseHandler(std::string passphrase);
    ~OmbrixConnectorClientPrivateKeyResponseHandler() override;

    void onPrivateKeyRequested(const void* sender, std::string& passphrase) override;

private:
    std::string m_passphrase;
};

} // namespace Ombrix
