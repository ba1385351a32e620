#pragma once

#include "RecordMap.h"

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Poco::Net {
class HTTPClientSession;
}

namespace Ombrix {

class OmbrixXmlHandler;

// The client of the cloud server's HTTP API. Every operation runs on the caller's thread, opens a
// fresh session for its request and closes it before returning; success is the bool result, and
// the error text and the login flags are left behind for the caller. One thread at a time.
class OmbrixConnector {
public:
    // Receives the remote management commands of one poll before they are acknowledged.
    using RmcCommandHandler = std::function<void(const RecordList& commands)>;

    OmbrixConnector(RecordList settings, bool registerFactories, std::string userAgent);
    ~OmbrixConnector();
    OmbrixConnector(const OmbrixConnector&) = delete;
    OmbrixConnector& operator=(const OmbrixConnector&) = delete;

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
    void resetSession();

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

    static std::string getPrintableSpeedValue(std::uint64_t bytes, std::uint64_t microseconds);

private:
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    struct XmlReply {
        int status = 0;
        std::string reason;
        bool parsed = false;
        std::shared_ptr<OmbrixXmlHandler> handler;
        RecordList records;
        RecordList meta;
        std::vector<Poco::Net::HTTPCookie> cookies;
        std::string origin;
    };

    std::string setting(const std::string& key) const;
    bool hasSetting(const std::string& key) const;
    int loginMode() const;
    FormFields clientIdentityFields() const;
    void clearError();

    // The session to the scheme, host and port of `target`, with the proxy of the settings.
    std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& target) const;
    void applyProxy(Poco::Net::HTTPClientSession& session) const;
    // User-Agent, Device-Info and, when `target` is the origin that set them, the cookies.
    void setStandardHeaders(Poco::Net::HTTPRequest& request, bool post, const Poco::URI& target) const;
    std::string deviceInfo(bool post) const;
    Poco::URI serverBase() const; // getServerURI() parsed; empty when it does not parse
    static std::string originOf(const Poco::URI& uri);
    static std::string buildForm(const FormFields& fields);

    // Sends a standard request to the server and reads its reply for `recordName`. Raises the
    // library's exceptions (transport, TLS, a body that is not XML).
    XmlReply postForm(const std::string& apiPath, const FormFields& fields, const std::string& recordName,
                      int timeoutSeconds, bool trace, bool parseOnlyWhenOk = false);
    XmlReply getXml(const std::string& apiPath, const std::string& recordName, int timeoutSeconds,
                    bool parseOnlyWhenOk);
    XmlReply exchange(Poco::Net::HTTPRequest& request, const std::string* body, const std::string& recordName,
                      int timeoutSeconds, bool parseOnlyWhenOk);

    void logUnexpectedRecordCount(const std::string& text, const XmlReply& reply) const;

    bool m_authenticated = false;
    RecordList m_settings;
    std::vector<Poco::Net::HTTPCookie> m_cookies;
    bool m_lanBaseSet = false;
    std::string m_lanBase;
    bool m_badLogin = false;
    std::string m_errorText;
    std::string m_errorClass;
    std::string m_userAgent;
    bool m_twoFactorRequired = false;
    std::string m_twoFactorToken;
    bool m_devAuthCodeRequired = false;
    bool m_devAuthSessionTimeout = false;
    bool m_devAuthInvalidCode = false;
    bool m_adminApprovalRequired = false;
    Poco::Mutex m_uploadProgressLock;
    std::map<std::string, int> m_uploadsInProgress;

    // scheme://host:port of the server that set the cookies; they go nowhere else.
    std::string m_cookieOrigin;
    // The rids of remote commands already handed out, so that a repeat is not acted on twice.
    std::set<std::string> m_handedOutRmcRids;

    static bool m_registered;
    static std::atomic<bool> m_UploadInProgress;
};

} // namespace Ombrix
