// The requests of the server's sync API that the worker sends itself, and the local properties it
// stores in a record after a download.
#include "FSWorker.h"

#include "UnchangedFileTest.h"

#include "TraceLog.h"

#include <AttributeManager.h>
#include <Exception.h>
#include <OmbrixOutcome.h>
#include <OmbrixReply.h>
#include <OmbrixRequest.h>
#include <Util.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

const std::string kRecheckPath = "/app/sync/recheckrecord";
} // namespace

void FSWorker::setupHTTPProps(Ombrix::OmbrixRequest& request)
{
    // The sync API's own requests: HTTP/1.0 with a long deadline. Session, TLS, proxy (from the
    // same settings), cookies and reply caps are the connector's one exchange.
    request.version = Poco::Net::HTTPMessage::HTTP_1_0;
    request.timeoutSeconds = kRequestTimeoutSeconds;
}

bool FSWorker::doRecheckRecord(const std::string& path) { return doRecheckRecord(path, connector); }

bool FSWorker::doRecheckRecord(const std::string& path, const std::shared_ptr<Ombrix::OmbrixConnector>& via)
{
    OMBRIX_TRACE(log(), "doRecheckRecord");
    if (!via || !via->isAuthenticated()) {
        log().error("doRecheckRecord ERROR Preparing HTTP");
        return false;
    }
    try {
        Ombrix::OmbrixRequest request;
        setupHTTPProps(request);
        request.method = Poco::Net::HTTPRequest::HTTP_POST;
        request.path = kRecheckPath;
        request.form = {{"path", path}};
        // The answer is only logged, whatever its status; its text is capped by the exchange.
        request.readErrorReplies = true;
        const Ombrix::OmbrixReply reply = via->sendRequest(request);
        if (!reply.text.empty() || reply.status != 0)
            log().debug("Recheck Response: " + reply.text);
        if (!reply.ok())
            log().error("doRecheckRecord" + std::string(" Ignoring for Recheck : ") +
                        Ombrix::outcomeName(reply.outcome) + " " + reply.error);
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

void FSWorker::updateObjectProps(const std::string& localPath, FSSyncRecordPtr& record, const FileState* known)
{
    if (!record)
        return;
    if (checkModTime) {
        // Gone or changed meanwhile: the record keeps what it had, and the file looks changed.
        UnchangedFileTest::recordFileState(*record, localPath, setting("checkcrc") == "1", known);
        return;
    }
    if (setting("checkcrc") == "1") {
        std::string crc;
        if (Ombrix::Util::getFileCRC(localPath, crc, 0, record->size))
            record->fileCRC = crc;
    }
}

void FSWorker::recordSentProps(const std::string& localPath, FSSyncRecordPtr& record, const SentItem& sent)
{
    if (!record)
        return;
    if (!sent.known) {
        updateObjectProps(localPath, record);
        return;
    }
    // The file as it was read for the upload: an edit made since (or during it) must still look
    // like an edit to the next scan, or it would never be sent.
    if (sent.changedWhileSent) {
        record->fileModTime = SentItem::kChangedWhileSent;
        record->fileCRC = SentItem::kChangedWhileSent;
        record->fileModFine.clear();
        return;
    }
    record->fileModTime = sent.fileTime;
    record->fileCRC = sent.crc;
    record->fileModFine = sent.fineTime;
}

} // namespace Ombrix::Sync
