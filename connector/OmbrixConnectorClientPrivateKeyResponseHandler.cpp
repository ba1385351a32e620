/*
 * Holds the configured pass phrase of the client key and hands it to the TLS library whenever it
 * asks; the copy is zeroed when the handler is destroyed.
 */
#include "OmbrixConnectorClientPrivateKeyResponseHandler.h"

#include <Poco/Logger.h>

#include <algorithm>

#include <utility>

namespace Ombrix {

// `false` makes this a client-side handler.
OmbrixConnectorClientPrivateKeyResponseHandler::OmbrixConnectorClientPrivateKeyResponseHandler(std::string passphrase)
    : Poco::Net::PrivateKeyPassphraseHandler(false), m_passphrase(std::move(passphrase))
{
}

OmbrixConnectorClientPrivateKeyResponseHandler::~OmbrixConnectorClientPrivateKeyResponseHandler()
{
    // Leave no copy of the secret in freed memory.
    std::fill(m_passphrase.begin(), m_passphrase.end(), '\0');
}

void OmbrixConnectorClientPrivateKeyResponseHandler::onPrivateKeyRequested(const void*, std::string& passphrase)
{
    // An empty pass phrase is still passed on after the warning, so a protected key then fails to
    // load.
    if (m_passphrase.empty())
        Poco::Logger::get("root").warning("Client key needs a pass phrase and none is configured");
    passphrase = m_passphrase;
}

} // namespace Ombrix
