#pragma once

#include "OmbrixOutcome.h"
#include "OmbrixReply.h"
#include "OmbrixRequest.h"
#include "OmbrixRmcMemory.h"
#include "OmbrixWholeDownload.h"
#include "RecordMap.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Poco::Net {
class HTTPClientSession;
class HTTPResponse;
class HTTPSession;
class StreamSocket;
}

namespace Ombrix {

class OmbrixCallGuard;
class OmbrixLocalFile;
class OmbrixSessionPool;
class OmbrixXmlHandler;

// The client of the cloud server's HTTP API. Every operation runs on the caller's thread; its
// request goes over a connection this connector kept from an earlier request to the same server
// and account, or over a fresh one (see OmbrixSessionPool); success is the bool result, and the
// error text and the login flags are left behind for the caller. One thread at a time.
class OmbrixConnector {
public:
    // Receives the remote management commands of one poll before they are acknowledged.
    using RmcCommandHandler = std::function<void(const RecordList& commands)>;

    // What the server made of the last remote file operation (exists, create, copy, rename or move,
    // delete, lock, unlock): Yes and No are the server's own answer about the item; NoAnswer is
    // everything else (no login, no connection, an error status, a reply that is not the expected
    // command), so that a caller never reads a failure to reach the server as "it is gone".
    enum class RemoteAnswer { Yes, No, NoAnswer };

    OmbrixConnector(RecordList settings, bool registerFactories, std::string userAgent);
    ~OmbrixConnector();
    OmbrixConnector(const OmbrixConnector&) = delete;
    OmbrixConnector& operator=(const OmbrixConnector&) = delete;

    // How the last operation ended, as a kind (see OmbrixOutcome); the bool results and error
    // texts stay as they are.
    OmbrixOutcome getLastOutcome() const { return m_lastOutcome; }

    // A flag that, once raised, cancels the operation under way (and every later one until it is
    // lowered) promptly, also while it waits for the server. Null: none. The flag must outlive
    // its use by this connector.
    void setCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Replaces every operation's own time-out (connect, each read and write, and the overall
    // deadline) when above zero; zero goes back to the operations' own.
    void setTimeoutOverride(std::chrono::milliseconds timeout) { m_timeoutOverride = timeout; }
    // Replaces the reply caps of every operation (tests use small ones); the defaults are the
    // constants of OmbrixReplyLimits.
    void setReplyLimits(const OmbrixReplyLimits& limits) { m_replyLimits = limits; m_replyLimitsSet = true; }
    // Where handed-out remote commands are remembered (by default in this connector only).
    void setRmcMemory(std::shared_ptr<OmbrixRmcMemory> memory);

    // The one hardened exchange with the server, for the connector's own operations and for the
    // requests that other parts build (the sync engine's "/app/sync/..." requests): session to
    // getServerURI() (TLS for "https"), proxy, standard headers with the login cookies, form body,
    // gzip, the call's deadline and the cancel flag, capped reading of the reply's records (or
    // text). Never throws. A 401 clears the login state. The outcome is also left for
    // getLastOutcome(); the error text of the connector is not touched.
    OmbrixReply sendRequest(const OmbrixRequest& request);
    static std::string buildForm(const OmbrixRequest::Fields& fields);

    bool isAuthenticated() const { return m_authenticated; }
    bool is2FARequired() const { return m_twoFactorRequired; }
    bool isDevAuthCodeRequired() const { return m_devAuthCodeRequired; }
    bool isAdminApprovalRequired() const { return m_adminApprovalRequired; }
    bool isBadLogin() const { return m_badLogin; }
    bool isDevAuthSessionTimeout() const { return m_devAuthSessionTimeout; }
    bool isDevAuthInvalidCode() const { return m_devAuthInvalidCode; }

    // Hands out the last error text once (and forgets the error class with it).
    std::string getLastError();
    std::string getLastErrorClass();

    // The base of every request: the LAN base found by detectLan, else the configured "url".
    std::string getServerURI() const;
    // Adopts the server's redirect of "/" as the base when it names a server address that keeps
    // the configured scheme's security (https is never given up for http).
    void detectLan();

    void createGetMessage(Poco::Net::HTTPRequest& request, const std::string& uri);
    void createPostMessage(Poco::Net::HTTPRequest& request, const std::string& uri);
    // The standard headers for a request that its caller sends to getServerURI() itself; false,
    // with the request untouched, when not logged in.
    bool prepareHTTPRequest(Poco::Net::HTTPRequest& request);
    // Forgets the login and the settings, and closes the kept connections.
    void resetSession();
    // Closes the connections kept for later requests (they are also closed when this connector
    // goes, when the server refuses its login, and after a few idle seconds; a kept connection
    // serves only the server, proxy, TLS set-up and account it was made for).
    void closeIdleConnections();
    // How many connections are kept for later requests now.
    std::size_t idleConnections() const;
    // A new connector holding this one's login (cookies and their origin), server base, settings
    // (copied), user agent, time-out override and reply caps, for requests on another thread: a
    // connector serves one thread at a time. Its cancel flag is its owner's to set.
    std::unique_ptr<OmbrixConnector> shareLogin() const;

    // Process-wide TLS client set-up: at least TLS 1.2 whatever the level asks for, the server's
    // chain and host name always verified against the system's authorities and, when present,
    // "clientca.pem"; "clientcert.pem" (certificate, and key when the file holds one) is optional.
    // Both files are looked up in the executable's folder; the other form names the folder and
    // the pass phrase of the client key (there is no built-in one).
    static void initSSL(const std::string& sslLevel);
    static void initSSL(const std::string& sslLevel, const std::string& certificateFolder,
                        const std::string& clientKeyPassphrase);

    // Login: the outcome is the result and the flags (see the getters above).
    bool Authenticate(bool unused = false);
    bool doGuestLogin();
    bool do2FAVerification(const std::string& code);
    bool requestDeviceAccess();
    bool getServerStatus(RecordList& status, bool needLogin);
    // Whether the server's current login (as its "info" record names it) is another account
    // than this connector's "profile".
    bool getAuthenticationInfo(bool& otherProfile);
    // The profile login: the answer to the server's security question with the password's SHA-1
    // digest; follows the server's further questions (a few at most) and returns the login state.
    bool doRemoteLogin(const std::string& question);
    // Reads the reply of a profile login into the flags; true when logged in.
    bool parseLoginResponse(const OmbrixReply& reply);
    // 40 lower-case hexadecimal digits.
    static std::string getSHA1Hash(const std::string& text);

    // Remote management commands of this client (its "RMC_CLIENT_ID").
    bool getRmcCommands(RecordList& commands);
    bool ackRmcCommands(const RecordList& commands);
    // Fetches the queued commands and hands those not handed out before by this connector to
    // `actOn` (when given) before it acknowledges every fetched command, so a lost acknowledgement
    // can neither lose a command nor make one run twice. True when the fetch succeeded: `commands`
    // then lists the newly handed-out commands (to act on when no `actOn` was given), also when
    // the acknowledgement failed; that failure is logged, left as the error text, and the next
    // poll acknowledges again. False when the fetch failed: `commands` is empty.
    bool getAndAckRmcCommands(RecordList& commands, const RmcCommandHandler& actOn = RmcCommandHandler());

    // The listing of one server folder ("" or "/" for the account's top level): its entries and
    // meta records. False, with `error` set and both lists untouched, when no listing came back
    // (an HTTP status other than 200 included: an error page is no empty folder).
    bool getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                     int showHidden, bool fc);
    // The same request with the reply handed back as its text (inflated when sent with gzip),
    // unparsed; capped like any reply. False, with `error` set, when no 2xx reply came back.
    bool getFileListStr(const std::string& path, std::string& reply, std::string& error, int showHidden, bool fc);

    // Uploads the local file under its own name into the server folder in one request. `date` is
    // not used: the local file's modification time is sent. Success needs a 2xx status and the
    // server's success text; otherwise `error` holds the reply (or the local failure).
    bool uploadFile(const std::string& serverFolder, const std::string& localPath, std::string& error,
                    const std::string& appName, std::int64_t date);
    // The same in pieces of at most `chunkSize` bytes over one connection. `cancel` is tested before
    // every piece; `date` is the modification time to send (empty: the local file's); `serverName`
    // the name the file gets on the server (empty: its local name).
    bool chunkedUploadFile(const std::string& serverFolder, const std::string& localPath, std::string& error,
                           Poco::Event& cancel, const std::string& appName, std::int64_t chunkSize,
                           const std::string& date, const std::string& serverName = std::string());
    // The chunked uploads running on this connector: "<server folder>/<name>" to the whole percentage
    // sent before the piece under way. Safe to call from any thread.
    void getCurrentUploadList(std::map<std::string, int>& uploads);

    // Downloads a server file (or, with a range start or end other than -1, a byte range written at
    // its offset of the local file). A whole file takes the target's name only when complete (see
    // OmbrixWholeDownload); a range is written into the file itself.
    // False, with `error` set, when the body is shorter than announced, than `expectedSize` (the
    // whole file's size when the caller knows it, -1 otherwise) or than its Content-Range says,
    // when the range is not the one asked for, or when it cannot be written.
    // A whole file gets the access and modification time `modifiedSeconds` (seconds since 1970)
    // when given, before it takes the target's name. With `first`, a whole file goes to that place
    // instead while its name is free there (see OmbrixWholeDownload::FirstPlace), and says so.
    bool downloadFile(const std::string& serverFolder, const std::string& name, const std::string& localPath,
                      std::string& error, const std::string& appName, std::int64_t rangeStart, std::int64_t rangeEnd,
                      std::int64_t expectedSize = -1, std::optional<std::int64_t> modifiedSeconds = std::nullopt,
                      OmbrixWholeDownload::FirstPlace* first = nullptr);
    // Writes a reply body into the local file, from its start (offset -1, the file is cut to the
    // body) or at `offset` (the rest of the file kept). With `expectedLength` >= 0 a body of another
    // length is a failure.
    bool saveResponseToFile(std::istream& body, const std::string& localPath, std::int64_t offset, std::string& error,
                            std::int64_t expectedLength = -1);

    // Remote file operations. False leaves the server's message for getLastError() when the
    // server refused; getLastRemoteAnswer() tells a refusal from no answer at all.
    bool remoteFileExists(const std::string& path);
    bool createRemoteFolder(const std::string& name, const std::string& path);
    bool copyRemoteFile(const std::string& path, const std::string& name, const std::string& copyto);
    bool renameOrMoveRemoteFile(const std::string& fromname, const std::string& toname, bool overwrite);
    bool deleteRemoteFile(const std::string& path, const std::string& name);
    // Renames an item inside its folder. A refusal leaves no error text.
    bool renameRemoteFile(const std::string& path, const std::string& name, const std::string& newname);
    RemoteAnswer getLastRemoteAnswer() const { return m_lastRemoteAnswer; }
    // The server's "entry" record of one item; `info` is replaced only when exactly one came back.
    bool getFileInfo(const std::string& path, RecordMap& info);

    bool lockFile(const std::string& path, int readlock);
    bool unlockFile(const std::string& path);
    // The list operations replace the caller's list on success (zero records included) and leave
    // it alone on failure; an HTTP status other than 200 is a failure.
    bool quickShare(const std::string& path, RecordList& shares);
    bool getAccessDetailsForPath(const std::string& path, RecordList& permissions);
    bool getAllFavoriteLists(const std::string& type, RecordList& lists);
    bool getFavoritesInList(const std::string& id, RecordList& entries);
    bool getInstalledPluginList(RecordList& plugins);

    static std::string getPrintableSpeedValue(std::uint64_t bytes, std::uint64_t microseconds);

private:
    using FormFields = OmbrixRequest::Fields;

    std::string setting(const std::string& key) const;
    bool hasSetting(const std::string& key) const;
    int loginMode() const;
    FormFields clientIdentityFields() const;
    void clearError();

    // The session to the scheme, host and port of `target`, with the proxy of the settings, its
    // sockets watched by `guard` and its time-outs those of the guard: one kept from an earlier
    // request when there is one, else a new one.
    std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& target, OmbrixCallGuard& guard);
    // Keeps `session` for a later request when its last reply was read to its end (the caller's
    // word), the call was neither cancelled nor late, the reply was no refused login, and the
    // server did not ask to close it.
    void keepSession(std::unique_ptr<Poco::Net::HTTPClientSession>& session, const Poco::URI& target,
                     const Poco::Net::HTTPResponse& response, const OmbrixCallGuard& guard);
    // What a kept session must match to serve a request to `target`: origin, proxy, TLS set-up
    // and account.
    std::string sessionKey(const Poco::URI& target) const;
    // Sends `request` (with `body` when given) and reads the reply head. A kept connection that
    // the server closed before any of the reply came gets the request once more on a fresh
    // connection, but only a GET: a form might have been acted on. (The library itself sends a
    // request again whose first write failed on a kept connection: that never reached the server.)
    std::istream& sendAndReceive(std::unique_ptr<Poco::Net::HTTPClientSession>& session, OmbrixCallGuard& guard, Poco::Net::HTTPRequest& request, const std::string* body,
                                 Poco::Net::HTTPResponse& response);
    std::chrono::milliseconds timeoutFor(int seconds) const;
    // What an exception caught in an operation means (the guard tells time-outs and cancels
    // from other failures); call only inside a catch block.
    static OmbrixOutcome outcomeOfCurrentException(const OmbrixCallGuard* guard, std::string& text,
                                                   std::string& errorClass);
    // A 401: this connector's login is no longer good.
    void loginRejected();
    void applyProxy(Poco::Net::HTTPClientSession& session) const;
    // User-Agent, Device-Info and, when `target` is the origin that set them, the cookies.
    void setStandardHeaders(Poco::Net::HTTPRequest& request, bool post, const Poco::URI& target) const;
    std::string deviceInfo(bool post) const;
    Poco::URI serverBase() const; // getServerURI() parsed; empty when it does not parse
    // getServerURI() parsed, raising the parse's exception when it does not parse; parsed again
    // only when the text changes, since every request starts from it.
    Poco::URI serverUri() const;
    static std::string originOf(const Poco::URI& uri);

    void exchange(const OmbrixRequest& request, OmbrixReply& reply, OmbrixCallGuard& guard);
    bool fetchActAndAck(RecordList& commands, const RmcCommandHandler& actOn);
    // A standard POST of `fields` to `apiPath` for `recordName`, and the same sent (a shorthand of sendRequest).
    static OmbrixRequest formRequest(const std::string& apiPath, const FormFields& fields,
                                     const std::string& recordName, int timeoutSeconds, bool trace);
    // A standard GET of `apiPath` (its query included) for `recordName`.
    static OmbrixRequest queryRequest(const std::string& apiPath, const std::string& recordName, int timeoutSeconds,
                                      bool trace);
    OmbrixReply postForm(const std::string& apiPath, const FormFields& fields, const std::string& recordName,
                         int timeoutSeconds, bool trace);
    // Sets the last outcome (and returns `ok` for the caller's return statement).
    bool finish(OmbrixOutcome outcome);
    bool finish(const OmbrixReply& reply) { return finish(reply.outcome); }

    // One remote file command: its single "command" record, or null when the server gave no such
    // answer (logged; the last remote answer is then NoAnswer).
    RecordMap fileCommand(const std::string& operation, const std::string& apiPath, const FormFields& fields,
                          bool splitTrace, bool dumpUnexpected,
                          const std::string& version = Poco::Net::HTTPMessage::HTTP_1_1);
    // The listing request of getFileList and getFileListStr, traced; false (logged, `error` set)
    // when not logged in.
    bool fileListRequest(const std::string& path, std::string& error, int showHidden, bool fc,
                         const std::string& recordName, OmbrixRequest& request);
    // A lock or unlock: true when the server took it.
    bool lockCommand(const std::string& operation, const std::string& apiPath, const FormFields& fields,
                     const std::string& successLine);
    // A list request whose reply records replace `records` on success.
    bool listRequest(const std::string& operation, const std::string& apiPath, const FormFields* form,
                     const std::string& recordName, int timeoutSeconds, RecordList& records, bool dump,
                     const std::string& exceptionSeparator);
    enum class UploadReply { Accepted, Refused, BoundaryInContent };
    // Sends `length` bytes of `in`, from where it stands, as one upload request and reads the reply.
    // Raises the library's exceptions.
    UploadReply sendUploadRequest(Poco::Net::HTTPClientSession& session, const std::string& target,
                                  const std::string& fileName, const std::string& boundary, std::istream& in,
                                  std::int64_t length, const std::string& operation, std::string& error,
                                  OmbrixCallGuard& guard, Poco::Net::HTTPResponse& response);
    // The same from `start` of the file, sent again with a random boundary when the bytes hold the
    // multipart delimiter; true when the server took them.
    bool uploadPiece(Poco::Net::HTTPClientSession& session, const std::string& target, const std::string& fileName,
                     std::istream& in, std::int64_t start, std::int64_t length, const std::string& operation,
                     std::string& error, OmbrixCallGuard& guard, Poco::Net::HTTPResponse& response);
    // saveResponseToFile into the open file `out` (named `localPath` in messages), taking the
    // body of a session's reply in large pieces when `fixedSession` (a fixed-length body) or
    // `chunkedSession` (a chunked one) is given; either must arrive to the end its head frames.
    // Each piece counts as progress of `guard` (when given); `written` (when given) gets the
    // bytes written.
    bool saveBody(std::istream& body, Poco::Net::HTTPSession* fixedSession, OmbrixLocalFile& out,
                  const std::string& localPath, std::string& error, std::int64_t expectedLength,
                  Poco::Net::HTTPSession* chunkedSession = nullptr, OmbrixCallGuard* guard = nullptr,
                  std::int64_t* written = nullptr);
    // Logs and words a file that cannot be opened for writing; always false.
    bool cannotCreate(const std::string& localPath, std::string& error);
    bool downloadInto(const std::string& serverFolder, const std::string& name, const std::string& localPath,
                      OmbrixWholeDownload& whole, std::string& error, const std::string& appName,
                      std::int64_t rangeStart, std::int64_t rangeEnd, std::int64_t expectedSize);

    void logUnexpectedRecordCount(const std::string& text, const OmbrixReply& reply) const;
    // The only way the login cookies change.
    void setLoginCookies(std::vector<Poco::Net::HTTPCookie> cookies, std::string origin);

    bool m_authenticated = false;
    RecordList m_settings;
    std::vector<Poco::Net::HTTPCookie> m_cookies;
    bool m_lanBaseSet = false;
    std::string m_lanBase;
    bool m_badLogin = false;
    std::string m_errorText;
    std::string m_errorClass;
    std::string m_userAgent;
    // The Device-Info of a GET, made once: every download sends it, and the host name costs a
    // system call each time it is asked for.
    std::string m_deviceInfo;
    bool m_twoFactorRequired = false;
    std::string m_twoFactorToken;
    bool m_devAuthCodeRequired = false;
    bool m_devAuthSessionTimeout = false;
    bool m_devAuthInvalidCode = false;
    bool m_adminApprovalRequired = false;
    int m_remoteLoginQuestions = 0; // questions answered in the profile login under way
    Poco::Mutex m_uploadProgressLock;
    std::map<std::string, int> m_uploadsInProgress;
    RemoteAnswer m_lastRemoteAnswer = RemoteAnswer::NoAnswer;
    OmbrixOutcome m_lastOutcome = OmbrixOutcome::Ok;
    const std::atomic<bool>* m_cancel = nullptr;
    std::chrono::milliseconds m_timeoutOverride{0};
    OmbrixReplyLimits m_replyLimits;
    bool m_replyLimitsSet = false;

    // scheme://host:port of the server that set the cookies; they go nowhere else.
    std::string m_cookieOrigin;
    // The "Cookie" value of m_cookies, made when they change rather than for every request.
    std::string m_cookieField;
    // serverUri() and the text it was parsed from (a connector serves one thread at a time).
    mutable std::string m_serverUriText;
    mutable Poco::URI m_serverUri;
    mutable bool m_serverUriSet = false;
    // The remote commands already handed out, so that a repeat is not acted on twice.
    std::shared_ptr<OmbrixRmcMemory> m_rmcMemory;
    std::unique_ptr<OmbrixSessionPool> m_sessions;

    static bool m_registered;
    static std::atomic<bool> m_UploadInProgress;
};

} // namespace Ombrix
