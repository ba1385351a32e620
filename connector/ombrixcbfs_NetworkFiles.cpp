// The connector's requests on server folders and files: listing, the explorer operations, locks,
// share links, access details and favourites.

#include "ombrixcbfs_Network.h"

#include "OmbrixTransferUtil.h"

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

// Sends the connector's folder and file commands to the server and turns each reply into a
// boolean, a record or a list. Public operations first check m_authenticated and stop with the
// Unauthorized outcome, then build a request through formRequest or queryRequest and pass it to
// one of three shared paths: fileCommand for single-record commands, lockCommand for locks, and
// listRequest for record lists; the two listing calls share fileListRequest. The command and lock
// operations set m_lastRemoteAnswer to NoAnswer before sending and to Yes or No only once the
// server's record answers, so a caller can tell a refusal from a failed call. On a refusal the
// server's message lands in m_errorText and finish records Refused.
Poco::Logger& rootLog() { return ombrixcbfs_rootLog(); }

std::string commandFailureLine(const std::string& text, const RecordMap& record)
{
    // The record's own result and message fields are appended so that the log shows the server's
    // verdict next to the local wording.
    return text + " result=" + recordValue(record, RESULT_KEY) + " message: " + recordValue(record, MESSAGE_KEY);
}

// For example, status 404 with reason "Not Found" gives "404 Not Found".
std::string statusText(int status, const std::string& reason) { return std::to_string(status) + " " + reason; }

} // namespace

// Builds the request that both listing calls send. When the session is not authenticated it sets
// the error text and returns false through finish, and the request is left as it was. The
// recordName chooses which records the reply yields; getFileListStr passes an empty name because
// it reads the reply's text instead. The request gets a 300 second limit and accepts a
// gzip-compressed reply.
bool OmbrixConnector::fileListRequest(const std::string& path, std::string& error, int showHidden, bool fc,
                                      const std::string& recordName, OmbrixRequest& request)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get File list");
        error = "Failed: No Authentication to get filelist";
        return finish(OmbrixOutcome::Unauthorized);
    }
    // showhidden is always sent as a decimal number, while fc is added only when true. For
    // example, path "/a", showHidden 1 and fc true give the fields path=/a, showhidden=1 and fc=1.
    FormFields form{{"path", path}, {"showhidden", std::to_string(showHidden)}};
    if (fc)
        form.emplace_back("fc", "1");
    request = formRequest(OMBRIX_GETFILELIST_COMMAND, form, recordName, 300, false);
    request.acceptGzip = true;
    rootLog().trace(getServerURI() + OMBRIX_GETFILELIST_COMMAND + " " + buildForm(request.form));
    return true;
}

// Lists one server folder into entries (the ENTRY_RECORD records) and meta. Both outputs are
// assigned only on success, so on failure they keep whatever the caller passed in, and error holds
// the reason. The call is timed whether it succeeds or fails.
bool OmbrixConnector::getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                                  int showHidden, bool fc)
{
    const std::string op = "getFileList";
    Poco::Logger& log = rootLog();
    OmbrixRequest request;
    if (!fileListRequest(path, error, showHidden, fc, ENTRY_RECORD, request))
        return false;
    Poco::Stopwatch watch;
    watch.start();
    // An error page or a refusal is no listing: read as one it would say "empty folder", and a
    // sync would take everything in it for deleted.
    const OmbrixReply reply = sendRequest(request);
    const bool ok = reply.ok();
    if (ok) {
        entries = reply.records;
        meta = reply.meta;
        log.debug(op + " : [" + path + "] : " + std::to_string(entries.size()) + " records received ");
    } else {
        log.error(op + " : [" + path + "] : " + reply.error);
        error = "Failed getFileList: " + reply.error;
    }
    watch.stop();
    // The elapsed time is floored at 1 microsecond, and the log shows it in seconds: 2,500,000
    // microseconds print as "2.5".
    const Poco::Timestamp::TimeDiff elapsed = std::max<Poco::Timestamp::TimeDiff>(watch.elapsed(), 1);
    std::ostringstream seconds;
    seconds << static_cast<float>(elapsed) / 1000000.0f;
    log.information(op + " : [" + path + "] : " + " Elapsed time = " + seconds.str() + " secs");
    return ok;
}

// Sends the same listing request but hands back the reply's raw text instead of records. On
// failure reply is left untouched.
bool OmbrixConnector::getFileListStr(const std::string& path, std::string& reply, std::string& error, int showHidden,
                                     bool fc)
{
    OmbrixRequest request;
    if (!fileListRequest(path, error, showHidden, fc, std::string(), request))
        return false;
    request.longText = true;
    const OmbrixReply answer = sendRequest(request);
    if (!answer.ok()) {
        rootLog().error("getFileListStr" + answer.error);
        error = "Failed getFileList: " + answer.error;
        return false;
    }
    reply = answer.text;
    return true;
}

// Sends one form command with a 120 second limit and returns its single record, or nullptr when
// the call failed or the reply did not hold exactly one record. readErrorReplies lets a reply with
// an error status still be parsed, so a lone record in it can supply m_errorText. splitTrace logs
// the URI and the form on two separate lines. dumpUnexpected prints every record when their count
// is wrong. The optional version sets the HTTP version of the request.
RecordMap OmbrixConnector::fileCommand(const std::string& operation, const std::string& apiPath,
                                       const FormFields& fields, bool splitTrace, bool dumpUnexpected,
                                       const std::string& version)
{
    Poco::Logger& log = rootLog();
    OmbrixRequest request = formRequest(apiPath, fields, COMMAND_RECORD, 120, false);
    request.version = version;
    request.readErrorReplies = true;
    if (splitTrace) {
        log.trace(getServerURI() + apiPath);
        log.trace(buildForm(fields));
    } else {
        log.trace(getServerURI() + apiPath + " " + buildForm(fields));
    }
    const OmbrixReply reply = sendRequest(request);
    // A status of 0 means no HTTP status came back, so only replies that carried one are traced.
    if (reply.status != 0)
        log.trace(statusText(reply.status, reply.reason));
    if (!reply.ok()) {
        // An expired session or a broken server says nothing about the item itself.
        log.error(operation + " : " + reply.error);
        if (reply.status != 0 && reply.parsed && reply.records.size() == 1)
            m_errorText = recordValue(reply.records.front(), MESSAGE_KEY);
        return nullptr;
    }
    // Zero records are treated the same way as two or more: the reply answers no single command,
    // so the outcome is BadReply.
    if (reply.records.size() != 1) {
        log.error("Unexpected XML response. More than the expected records received!");
        if (dumpUnexpected)
            OmbrixXmlHandler::printRecords(reply.meta, reply.records);
        finish(OmbrixOutcome::BadReply);
        return nullptr;
    }
    return reply.records.front();
}

// Asks whether a server path exists. Unlike the other commands here, success is read from the
// record's message field, not its result field. A "no" sets m_lastRemoteAnswer to No and the
// outcome to Refused. A failed call leaves it at NoAnswer.
bool OmbrixConnector::remoteFileExists(const std::string& path)
{
    const std::string op = "remoteFileExists";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error(op + " : Not authenticated. Cannot check whether a remote path exists");
        return finish(OmbrixOutcome::Unauthorized);
    }
    // The existence command is sent with the single field file=path.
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
    return finish(OmbrixOutcome::Refused);
}

// Creates the folder name inside path on the server. Success is read from the result field, and a
// refusal stores the server's message in m_errorText.
bool OmbrixConnector::createRemoteFolder(const std::string& name, const std::string& path)
{
    const std::string op = "createRemoteFolder";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot create remote folder");
        return finish(OmbrixOutcome::Unauthorized);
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
    return finish(OmbrixOutcome::Refused);
}

// Copies name from folder path to copyto. The URI and form are traced on separate lines. A refusal
// is logged at trace level, and its message still goes to m_errorText.
bool OmbrixConnector::copyRemoteFile(const std::string& path, const std::string& name, const std::string& copyto)
{
    const std::string op = "copyRemoteFile";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot copy file");
        return finish(OmbrixOutcome::Unauthorized);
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
    return finish(OmbrixOutcome::Refused);
}

// Renames or moves fromname to toname in one command. overwrite=1 is sent only when overwrite is
// true. A reply with an unexpected record count is printed in full.
bool OmbrixConnector::renameOrMoveRemoteFile(const std::string& fromname, const std::string& toname, bool overwrite)
{
    const std::string op = "renameOrMoveRemoteFile";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot rename or move file");
        return finish(OmbrixOutcome::Unauthorized);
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
    return finish(OmbrixOutcome::Refused);
}

// Deletes name in folder path. A reply with an unexpected record count is printed in full before
// the call fails with BadReply.
bool OmbrixConnector::deleteRemoteFile(const std::string& path, const std::string& name)
{
    const std::string op = "deleteRemoteFile";
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get delete remote file");
        return finish(OmbrixOutcome::Unauthorized);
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
    return finish(OmbrixOutcome::Refused);
}

// Renames an item inside its folder over an HTTP/1.0 request. On a refusal the outcome is Refused
// but m_errorText is not set, and a failed call also leaves no error text behind.
bool OmbrixConnector::renameRemoteFile(const std::string& path, const std::string& name, const std::string& newname)
{
    clearError();
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot rename or move file");
        return finish(OmbrixOutcome::Unauthorized);
    }
    const RecordMap record =
        fileCommand("renameRemoteFile", OMBRIX_RENAME_FILE_COMMAND,
                    {{"path", path}, {"name", name}, {"newname", newname}}, true, false, Poco::Net::HTTPMessage::HTTP_1_0);
    if (!record) {
        clearError(); // this operation never hands out the server's text
        return false;
    }
    if (recordValue(record, RESULT_KEY) == SUCCESS_VALUE) {
        m_lastRemoteAnswer = RemoteAnswer::Yes;
        rootLog().trace("Rename Item Successful!");
        return true;
    }
    m_lastRemoteAnswer = RemoteAnswer::No;
    rootLog().trace(commandFailureLine("Rename Item failed. ", record));
    return finish(OmbrixOutcome::Refused);
}

// Fetches the details of one path as a single ENTRY_RECORD. The path is URL-encoded into the query
// so that characters such as '&' or '?' cannot split it. Any count other than one is printed and
// fails with BadReply, and info is assigned only on success.
bool OmbrixConnector::getFileInfo(const std::string& path, RecordMap& info)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get File info");
        return finish(OmbrixOutcome::Unauthorized);
    }
    RecordList entries;
    if (!listRequest("getFileInfo", OMBRIX_FILEINFO_COMMAND + "?file=" + OmbrixUrlEncoder::encode(path), nullptr,
                     ENTRY_RECORD, 120, entries, false, ""))
        return false;
    if (entries.size() != 1) {
        rootLog().error(std::to_string(entries.size()) + " records received!");
        OmbrixXmlHandler::printRecords(RecordList(), entries);
        return finish(OmbrixOutcome::BadReply);
    }
    info = entries.front();
    return true;
}

// Shared path for lock and unlock: it sends a form command with a 90 second limit and expects one
// command record. keepText keeps the body so that it can be traced. A failure without a status, or
// one whose reply did not parse, logs the error text. An HTTP error status logs that status and
// takes m_errorText from a lone parsed record. On success, a result other than SUCCESS_VALUE
// counts as a refusal.
bool OmbrixConnector::lockCommand(const std::string& operation, const std::string& apiPath, const FormFields& fields,
                                  const std::string& successLine)
{
    Poco::Logger& log = rootLog();
    OmbrixRequest request = formRequest(apiPath, fields, COMMAND_RECORD, 90, false);
    request.readErrorReplies = true;
    request.keepText = true;
    log.trace(getServerURI() + apiPath + " " + buildForm(fields));
    const OmbrixReply reply = sendRequest(request);
    if (reply.status != 0)
        log.trace(operation + " : DATA = " + reply.text);
    if (!reply.ok()) {
        if (reply.status == 0 || reply.outcome == OmbrixOutcome::BadReply) {
            log.error(operation + " [" + reply.error + "]");
        } else {
            log.error(operation + " : server answered HTTP status " + statusText(reply.status, reply.reason));
            if (reply.parsed && reply.records.size() == 1)
                m_errorText = recordValue(reply.records.front(), MESSAGE_KEY);
        }
        return false;
    }
    if (reply.records.size() != 1)
        return finish(OmbrixOutcome::BadReply);
    if (recordValue(reply.records.front(), RESULT_KEY) == SUCCESS_VALUE) {
        m_lastRemoteAnswer = RemoteAnswer::Yes;
        log.trace(successLine);
        return true;
    }
    m_lastRemoteAnswer = RemoteAnswer::No;
    m_errorText = recordValue(reply.records.front(), MESSAGE_KEY);
    return finish(OmbrixOutcome::Refused);
}

// Locks path on the server, with readlock sent as its decimal number. m_lastRemoteAnswer starts as
// NoAnswer.
bool OmbrixConnector::lockFile(const std::string& path, int readlock)
{
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot lock file");
        return finish(OmbrixOutcome::Unauthorized);
    }
    return lockCommand("lockFile", OMBRIX_LOCK_FILE_COMMAND, {{"path", path}, {"readlock", std::to_string(readlock)}},
                       path + " : lock successful!");
}

// Releases the lock on path through the same lockCommand path.
bool OmbrixConnector::unlockFile(const std::string& path)
{
    m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot unlock file");
        return finish(OmbrixOutcome::Unauthorized);
    }
    return lockCommand("unlockFile", OMBRIX_UNLOCK_FILE_COMMAND, {{"path", path}}, "Unlock successful!");
}

// Shared path for commands that return a list of records named recordName. With form set, the
// fields go through formRequest; without it, apiPath must already hold its query and goes through
// queryRequest. records is replaced only on success. When the connection or the parsing failed,
// exceptionSeparator is put between the operation and the error, for example " : Caught Exception
// ". m_errorText takes the reply's error only for a Refused reply that has a status and commands.
bool OmbrixConnector::listRequest(const std::string& operation, const std::string& apiPath, const FormFields* form,
                                  const std::string& recordName, int timeoutSeconds, RecordList& records, bool dump,
                                  const std::string& exceptionSeparator)
{
    Poco::Logger& log = rootLog();
    const OmbrixRequest request = form ? formRequest(apiPath, *form, recordName, timeoutSeconds, false)
                                       : queryRequest(apiPath, recordName, timeoutSeconds, false);
    log.trace(getServerURI() + apiPath + (form ? " " + buildForm(*form) : std::string()));
    // An error page (an expired session's 401 among them) or a failing command record is no
    // answer that the list is empty.
    const OmbrixReply reply = sendRequest(request);
    // The status line and the record count are traced only for query requests.
    if (!form && reply.status != 0)
        log.trace(statusText(reply.status, reply.reason));
    if (!reply.ok()) {
        // A reply that does not parse is the parser's exception, as much as a lost connection is.
        if (reply.status == 0 || reply.outcome == OmbrixOutcome::BadReply)
            log.error(operation + exceptionSeparator + reply.error);
        else
            log.error(operation + " : server answered " + reply.error);
        if (reply.outcome == OmbrixOutcome::Refused && reply.status != 0 && !reply.commands.empty())
            m_errorText = reply.error;
        return false;
    }
    records = reply.records;
    if (dump)
        OmbrixXmlHandler::printRecords(reply.meta, reply.records);
    if (!form)
        log.trace(std::to_string(records.size()) + " records received ");
    return true;
}

// Asks the server for share links to path and returns the QUICKSHARE_RECORD records, with a 90
// second limit.
bool OmbrixConnector::quickShare(const std::string& path, RecordList& shares)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot Share");
        return finish(OmbrixOutcome::Unauthorized);
    }
    const FormFields form{{"sharelocation", path}};
    return listRequest("quickShare", OMBRIX_QUICKSHARE, &form, QUICKSHARE_RECORD, 90, shares, false, "");
}

// Returns the PERMISSION_RECORD entries for fullpath and prints the meta and records to the log,
// since dump is true.
bool OmbrixConnector::getAccessDetailsForPath(const std::string& path, RecordList& permissions)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get access details for path");
        return finish(OmbrixOutcome::Unauthorized);
    }
    const FormFields form{{"fullpath", path}};
    return listRequest("getAccessDetailsForPath", OMBRIX_GETACCESSDETAILSFORPATH_COMMAND, &form, PERMISSION_RECORD,
                       120, permissions, true, "");
}

// Returns the favourite lists of the given type. The type is URL-encoded into the query.
bool OmbrixConnector::getAllFavoriteLists(const std::string& type, RecordList& lists)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get favorite lists");
        return finish(OmbrixOutcome::Unauthorized);
    }
    return listRequest("getAllFavoriteLists",
                       OMBRIX_GETALLFAVORITELISTS_COMMAND + "?type=" + OmbrixUrlEncoder::encode(type), nullptr,
                       FAVORITELIST_RECORD, 120, lists, false, " : Caught Exception ");
}

// Returns the entries of the favourite list id. The id is URL-encoded, and fc=1 is always added.
bool OmbrixConnector::getFavoritesInList(const std::string& id, RecordList& entries)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get favorites in list");
        return finish(OmbrixOutcome::Unauthorized);
    }
    return listRequest("getFavoritesInList",
                       OMBRIX_GETFAVORITESINLIST_COMMAND + "?id=" + OmbrixUrlEncoder::encode(id) + "&fc=1", nullptr,
                       FAVORITEENTRY_RECORD, 120, entries, false, " : Caught Exception ");
}

// Returns the PLUGIN_RECORD entries. The command is sent without parameters.
bool OmbrixConnector::getInstalledPluginList(RecordList& plugins)
{
    if (!m_authenticated) {
        rootLog().error("Not authenticated. Cannot get plugin list");
        return finish(OmbrixOutcome::Unauthorized);
    }
    return listRequest("getInstalledPluginList", OMBRIX_GETPLUGINLAUNCHLIST_COMMAND, nullptr, PLUGIN_RECORD, 120,
                       plugins, false, " : Caught Exception ");
}

} // namespace Ombrix
