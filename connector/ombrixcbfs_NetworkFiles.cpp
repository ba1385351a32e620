// The connector's requests on server folders and files: listing, the explorer operations, locks,
// share links, access details and favourites.

#include "ombrixcbfs_Network.h"

#include "OmbrixConstants.h"
#include "OmbrixUrlEncoder.h"
#include "OmbrixXmlHandler.h"
#include "ombrixcbfs_XmlParser.h"

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace Ombrix {

namespace {

Poco::Logger& rootLog() { return Poco::Logger::get("root"); }

// A lock reply is a short XML text; more than this is no lock reply.
constexpr std::size_t MAX_COMMAND_REPLY = 1 << 20;

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

std::string commandFailureLine(const std::string& text, const RecordMap& record)
{
    return text + " result=" + recordValue(record, RESULT_KEY) + " message: " + recordValue(record, MESSAGE_KEY);
}

std::string statusText(int status, const std::string& reason) { return std::to_string(status) + " " + reason; }

} // namespace

bool OmbrixConnector::getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                                  int showHidden, bool fc)
{
    const std::string op = "getFileList";
    Poco::Logger& log = rootLog();
    if (!m_authenticated) {
        log.error("Not authenticated. Cannot get File list");
        error = "Failed: No Authentication to get filelist";
        return false;
    }
    Poco::Stopwatch watch;
    watch.start();
    bool ok = false;
    try {
        std::string body = "path=" + OmbrixUrlEncoder::encode(path) + "&showhidden=" + std::to_string(showHidden);
        if (fc)
            body += "&fc=1";
        log.trace(getServerURI() + OMBRIX_GETFILELIST_COMMAND + " " + body);

        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(serverBase());
        session->setTimeout(Poco::Timespan(300, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, OMBRIX_GETFILELIST_COMMAND);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        request.set("Accept-Encoding", "gzip");
        request.setContentType("application/x-www-form-urlencoded");
        session->sendRequest(request) << body;

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            // An error page is no listing: read as one it would say "empty folder", and a sync
            // would take everything in it for deleted.
            log.error(op + " : [" + path + "] : server answered HTTP status " +
                      statusText(response.getStatus(), response.getReason()));
            Poco::NullOutputStream discard;
            Poco::StreamCopier::copyStream(in, discard);
            error = "Failed getFileList: HTTP status " + statusText(response.getStatus(), response.getReason());
        } else {
            OmbrixXmlHandler handler(ENTRY_RECORD);
            if (response.has("Content-Encoding") && response.get("Content-Encoding") == "gzip") {
                Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
                OmbrixXmlParser::parse(handler, inflated);
            } else {
                OmbrixXmlParser::parse(handler, in);
            }
            entries = handler.getParsedData();
            meta = handler.getMetaData();
            log.debug(op + " : [" + path + "] : " + std::to_string(entries.size()) + " records received ");
            ok = true;
        }
    } catch (const Poco::Exception& exc) {
        log.error(op + exc.displayText());
        error = "Failed getFileList: " + exc.displayText();
    }
    watch.stop();
    const Poco::Timestamp::TimeDiff elapsed = std::max<Poco::Timestamp::TimeDiff>(watch.elapsed(), 1);
    std::ostringstream seconds;
    seconds << static_cast<float>(elapsed) / 1000000.0f;
    log.information(op + " : [" + path + "] : " + " Elapsed time = " + seconds.str() + " secs");
    return ok;
}

RecordMap OmbrixConnector::fileCommand(const std::string& operation, const std::string& apiPath,
                                       const FormFields& fields, bool splitTrace, bool dumpUnexpected)
{
    Poco::Logger& log = rootLog();
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, apiPath);
        const std::string body = buildForm(fields);
        if (splitTrace) {
            log.trace(getServerURI() + apiPath);
            log.trace(body);
        } else {
            log.trace(getServerURI() + apiPath + " " + body);
        }
        const XmlReply reply = exchange(request, &body, COMMAND_RECORD, 120, false, true);
        log.trace(statusText(reply.status, reply.reason));
        if (!isSuccessStatus(reply.status)) {
            // An expired session or a broken server says nothing about the item itself.
            log.error(operation + " : server answered HTTP status " + statusText(reply.status, reply.reason));
            if (reply.records.size() == 1)
                m_errorText = recordValue(reply.records.front(), MESSAGE_KEY);
            return nullptr;
        }
        if (reply.records.size() != 1) {
            log.error("Unexpected XML response. More than the expected records received!");
            if (dumpUnexpected && reply.handler)
                reply.handler->printParsedData();
            return nullptr;
        }
        return reply.records.front();
    } catch (const Poco::Exception& exc) {
        log.error(operation + " : Caught Exception " + exc.displayText());
    }
    return nullptr;
}

bool OmbrixConnector::remoteFileExists(const std::string& path)
{
    const std::string op = "remoteFileExists";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error(op + " : Not authenticated. Cannot check whether a remote path exists");
        return false;
    }
    const RecordMap record = fileCommand(op, OMBRIX_PATHEXISTS_COMMAND, {{"file", path}}, false, false);
    if (!record)
        return false;
    if (recordValue(record, MESSAGE_KEY) == SUCCESS_VALUE) {
        m_lastRemoteAnswer = RemoteAnswer::Yes;
        rootLog().trace("Remote " + path + " Exists!");
        return true;
    }
    m_lastRemoteAnswer = RemoteAnswer::No;
    rootLog().error(commandFailureLine(op + ": Remote Path Doesn't Exist. " + path, record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    return false;
}

bool OmbrixConnector::createRemoteFolder(const std::string& name, const std::string& path)
{
    const std::string op = "createRemoteFolder";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot create remote folder");
        return false;
    }
    const RecordMap record =
        fileCommand(op, OMBRIX_CREATEFOLDER_COMMAND, {{"path", path}, {"name", name}}, false, false);
    if (!record)
        return false;
    if (recordValue(record, RESULT_KEY) == SUCCESS_VALUE) {
        m_lastRemoteAnswer = RemoteAnswer::Yes;
        rootLog().trace("Folder " + name + " in Path " + path + " create Successful!");
        return true;
    }
    m_lastRemoteAnswer = RemoteAnswer::No;
    rootLog().error(commandFailureLine(op + ": Folder create failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    return false;
}

bool OmbrixConnector::copyRemoteFile(const std::string& path, const std::string& name, const std::string& copyto)
{
    const std::string op = "copyRemoteFile";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot copy file");
        return false;
    }
    const RecordMap record = fileCommand(op, OMBRIX_COPYFILE_COMMAND,
                                         {{"path", path}, {"name", name}, {"copyto", copyto}}, true, false);
    if (!record)
        return false;
    if (recordValue(record, RESULT_KEY) == SUCCESS_VALUE) {
        m_lastRemoteAnswer = RemoteAnswer::Yes;
        rootLog().trace("Copy  File " + name + " in folder " + path + " to " + copyto + " Successful!");
        return true;
    }
    m_lastRemoteAnswer = RemoteAnswer::No;
    rootLog().trace(commandFailureLine(op + ": Copy failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    return false;
}

bool OmbrixConnector::renameOrMoveRemoteFile(const std::string& fromname, const std::string& toname, bool overwrite)
{
    const std::string op = "renameOrMoveRemoteFile";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot rename or move file");
        return false;
    }
    FormFields fields{{"fromname", fromname}, {"toname", toname}};
    if (overwrite)
        fields.emplace_back("overwrite", "1");
    const RecordMap record = fileCommand(op, OMBRIX_RENAME_COMMAND, fields, false, true);
    if (!record)
        return false;
    if (recordValue(record, RESULT_KEY) == SUCCESS_VALUE) {
        m_lastRemoteAnswer = RemoteAnswer::Yes;
        rootLog().trace("Rename or Move of File " + fromname + " to " + toname + " Successful!");
        return true;
    }
    m_lastRemoteAnswer = RemoteAnswer::No;
    rootLog().error(commandFailureLine(op + ": Rename or Move failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    return false;
}

bool OmbrixConnector::deleteRemoteFile(const std::string& path, const std::string& name)
{
    const std::string op = "deleteRemoteFile";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get delete remote file");
        return false;
    }
    const RecordMap record = fileCommand(op, OMBRIX_DELETE_COMMAND, {{"path", path}, {"name", name}}, false, true);
    if (!record)
        return false;
    if (recordValue(record, RESULT_KEY) == SUCCESS_VALUE) {
        m_lastRemoteAnswer = RemoteAnswer::Yes;
        rootLog().trace("Delete of file " + name + " in folder " + path + " Successful!");
        return true;
    }
    m_lastRemoteAnswer = RemoteAnswer::No;
    rootLog().error(commandFailureLine(op + ": Delete failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    return false;
}

bool OmbrixConnector::lockCommand(const std::string& operation, const std::string& apiPath, const FormFields& fields,
                                  const std::string& successLine)
{
    Poco::Logger& log = rootLog();
    try {
        const std::string body = buildForm(fields);
        log.trace(getServerURI() + apiPath + " " + body);
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(serverBase());
        session->setTimeout(Poco::Timespan(90, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, apiPath);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        request.setContentType("application/x-www-form-urlencoded");
        session->sendRequest(request) << body;

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        std::string text;
        std::vector<char> buffer(8192);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() <= 0)
                break;
            if (text.size() + static_cast<std::size_t>(in.gcount()) > MAX_COMMAND_REPLY)
                throw Poco::DataFormatException("reply too long for a lock reply");
            text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
        log.trace(operation + " : DATA = " + text);

        OmbrixXmlHandler handler(COMMAND_RECORD);
        std::istringstream replyText(text);
        if (isSuccessStatus(response.getStatus())) {
            OmbrixXmlParser::parse(handler, replyText);
        } else {
            log.error(operation + " : server answered HTTP status " +
                      statusText(response.getStatus(), response.getReason()));
            try {
                OmbrixXmlParser::parse(handler, replyText);
            } catch (const Poco::Exception&) {
            }
            const RecordList records = handler.getParsedData();
            if (records.size() == 1)
                m_errorText = recordValue(records.front(), MESSAGE_KEY);
            return false;
        }
        const RecordList records = handler.getParsedData();
        if (records.size() != 1)
            return false;
        if (recordValue(records.front(), RESULT_KEY) == SUCCESS_VALUE) {
            m_lastRemoteAnswer = RemoteAnswer::Yes;
            log.trace(successLine);
            return true;
        }
        m_lastRemoteAnswer = RemoteAnswer::No;
        m_errorText = recordValue(records.front(), MESSAGE_KEY);
    } catch (const Poco::Exception& exc) {
        log.error(operation + " [" + exc.displayText() + "]");
    }
    return false;
}

bool OmbrixConnector::lockFile(const std::string& path, int readlock)
{
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot lock file");
        return false;
    }
    return lockCommand("lockFile", OMBRIX_LOCK_FILE_COMMAND, {{"path", path}, {"readlock", std::to_string(readlock)}},
                       path + " : lock successful!");
}

bool OmbrixConnector::unlockFile(const std::string& path)
{
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot unlock file");
        return false;
    }
    return lockCommand("unlockFile", OMBRIX_UNLOCK_FILE_COMMAND, {{"path", path}}, "Unlock successful!");
}

bool OmbrixConnector::listRequest(const std::string& operation, const std::string& apiPath, const FormFields* form,
                                  const std::string& recordName, int timeoutSeconds, RecordList& records, bool dump,
                                  const std::string& exceptionSeparator)
{
    Poco::Logger& log = rootLog();
    try {
        XmlReply reply;
        if (form) {
            Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
            createPostMessage(request, apiPath);
            const std::string body = buildForm(*form);
            log.trace(getServerURI() + apiPath + " " + body);
            reply = exchange(request, &body, recordName, timeoutSeconds, true);
        } else {
            log.trace(getServerURI() + apiPath);
            reply = getXml(apiPath, recordName, timeoutSeconds, true);
            log.trace(statusText(reply.status, reply.reason));
        }
        // An error page (an expired session's 401 among them) is no answer that the list is empty.
        if (reply.status != Poco::Net::HTTPResponse::HTTP_OK) {
            log.error(operation + " : server answered HTTP status " + statusText(reply.status, reply.reason));
            return false;
        }
        records = reply.records;
        if (dump && reply.handler)
            reply.handler->printParsedData();
        if (!form)
            log.trace(std::to_string(records.size()) + " records received ");
        return true;
    } catch (const Poco::Exception& exc) {
        log.error(operation + exceptionSeparator + exc.displayText());
    }
    return false;
}

bool OmbrixConnector::quickShare(const std::string& path, RecordList& shares)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot Share");
        return false;
    }
    const FormFields form{{"sharelocation", path}};
    return listRequest("quickShare", OMBRIX_QUICKSHARE, &form, QUICKSHARE_RECORD, 90, shares, false, "");
}

bool OmbrixConnector::getAccessDetailsForPath(const std::string& path, RecordList& permissions)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get access details for path");
        return false;
    }
    const FormFields form{{"fullpath", path}};
    return listRequest("getAccessDetailsForPath", OMBRIX_GETACCESSDETAILSFORPATH_COMMAND, &form, PERMISSION_RECORD,
                       120, permissions, true, "");
}

bool OmbrixConnector::getAllFavoriteLists(const std::string& type, RecordList& lists)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get favorite lists");
        return false;
    }
    return listRequest("getAllFavoriteLists",
                       OMBRIX_GETALLFAVORITELISTS_COMMAND + "?type=" + OmbrixUrlEncoder::encode(type), nullptr,
                       FAVORITELIST_RECORD, 120, lists, false, " : Caught Exception ");
}

bool OmbrixConnector::getFavoritesInList(const std::string& id, RecordList& entries)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get favorites in list");
        return false;
    }
    return listRequest("getFavoritesInList",
                       OMBRIX_GETFAVORITESINLIST_COMMAND + "?id=" + OmbrixUrlEncoder::encode(id) + "&fc=1", nullptr,
                       FAVORITEENTRY_RECORD, 120, entries, false, " : Caught Exception ");
}

} // namespace Ombrix
