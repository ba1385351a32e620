// The requests of the server's sync API that the worker sends itself, and the local properties it
// stores in a record after a download.
#include "FSWorker.h"

#include "TraceLog.h"

#include <AttributeManager.h>
#include <Exception.h>
#include <OmbrixUrlEncoder.h>
#include <Util.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

const std::string kRecheckPath = "/app/sync/recheckrecord";
// A recheck reply is only logged: more than this is not read.
constexpr std::size_t kReplyTextCap = 64 * 1024;
} // namespace

void FSWorker::setupHTTPProps(Poco::Net::HTTPClientSession& session) { setupHTTPProps(session, connector.get()); }

void FSWorker::setupHTTPProps(Poco::Net::HTTPClientSession& session, const Ombrix::OmbrixConnector* via)
{
    session.setTimeout(Poco::Timespan(kRequestTimeoutSeconds, 0));
    // The proxy comes from the same settings the connector was built from.
    if (via)
        via->applyProxy(session);
}

bool FSWorker::postSyncForm(Ombrix::OmbrixConnector& via, const std::string& operation, const std::string& apiPath,
                            const std::string& body, std::string& replyText)
{
    OMBRIX_TRACE(log(), operation);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, apiPath, Poco::Net::HTTPMessage::HTTP_1_0);
    if (!via.prepareHTTPRequest(request)) {
        log().error(operation + " ERROR Preparing HTTP");
        return false;
    }
    const Poco::URI base(via.getServerURI());
    std::unique_ptr<Poco::Net::HTTPClientSession> session = via.openSession(base);
    setupHTTPProps(*session, &via);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    request.setChunkedTransferEncoding(false);
    request.setContentType("application/x-www-form-urlencoded");
    session->sendRequest(request) << body;

    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    replyText.clear();
    char buffer[8192];
    while (replyText.size() < kReplyTextCap && in) {
        in.read(buffer, static_cast<std::streamsize>(std::min(sizeof(buffer), kReplyTextCap - replyText.size())));
        replyText.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Whatever is left of a longer reply goes with the session.
    return true;
}

bool FSWorker::doRecheckRecord(const std::string& path) { return doRecheckRecord(path, connector); }

bool FSWorker::doRecheckRecord(const std::string& path, const std::shared_ptr<Ombrix::OmbrixConnector>& via)
{
    if (!via) {
        log().error("doRecheckRecord ERROR Preparing HTTP");
        return false;
    }
    try {
        std::string reply;
        if (!postSyncForm(*via, "doRecheckRecord", kRecheckPath, "path=" + Ombrix::OmbrixUrlEncoder::encode(path),
                          reply))
            return false;
        log().debug("Recheck Response: " + reply);
    } catch (const Poco::Exception& exc) {
        log().error("doRecheckRecord" + std::string("Poco Exception caught Ignoring for Recheck : ") +
                    exc.displayText() + " " + exc.message());
    } catch (const Ombrix::Exception& exc) {
        log().error("doRecheckRecord" + std::string(" Exception caught Ignoring for Recheck : ") + exc.message());
    } catch (...) {
        log().error("doRecheckRecord" + std::string(" Unknown Exception caught Ignoring for Recheck  : "));
    }
    return true;
}

void FSWorker::updateObjectProps(const std::string& localPath, FSSyncRecordPtr& record)
{
    if (!record)
        return;
    if (checkModTime) {
        try {
            const Poco::Timestamp modified = Poco::File(localPath).getLastModified();
            record->fileModTime = AttributeManager::getUTCTimeStrFromUTCTimestamp(modified.utcTime());
        } catch (const Poco::Exception&) {
            // Gone meanwhile: the record keeps what it had.
        }
    }
    if (setting("checkcrc") == "1") {
        std::string crc;
        if (Ombrix::Util::getFileCRC(localPath, crc, 0, record->size))
            record->fileCRC = crc;
    }
}

} // namespace Ombrix::Sync
