/*
 * Logs why the server's certificate failed verification, with its subject and chain depth, and
 * keeps the error so the handshake fails.
 */
#include "OmbrixConnectorCertificateHandler.h"

#include <Poco/Logger.h>
#include <Poco/Net/X509Certificate.h>

namespace Ombrix {

// `false` makes this a client-side handler, the side on which the server's certificate is checked.
OmbrixConnectorCertificateHandler::OmbrixConnectorCertificateHandler() : Poco::Net::InvalidCertificateHandler(false) {}

OmbrixConnectorCertificateHandler::~OmbrixConnectorCertificateHandler() = default;

void OmbrixConnectorCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& args)
{
    Poco::Logger::get("root").error("Server certificate rejected: " + args.errorMessage() + " (subject " +
                                    args.certificate().subjectName() + ", depth " + std::to_string(args.errorDepth()) +
                                    ")");
    args.setIgnoreError(false);
}

} // namespace Ombrix
