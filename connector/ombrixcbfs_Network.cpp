/*
 * Talks to the server for the connector. Settings are read from the first record of m_settings,
 * requests go through sendRequest and postForm, and finish() records each call's outcome. Login
 * starts in Authenticate and doGuestLogin. The login state flags it leaves (two factor, device
 * code, remote question) tell the caller which of do2FAVerification, requestDeviceAccess or the
 * remote-question path through parseLoginResponse comes next, and a successful one stores cookies
 * that later requests send only to the same origin. Process-wide state is a TLS context built by
 * initSSL and read by connectorTlsContext under one mutex, and a one-time registration of stream
 * factories. Remote client commands are fetched, filtered through a memory of keys already handed
 * out, given to a handler and then acknowledged.
 */
#include "ombrixcbfs_Network.h"

#include "OmbrixTransferUtil.h"

#include "OmbrixConnectorCertificateHandler.h"
#include "OmbrixConnectorClientPrivateKeyResponseHandler.h"
#include "OmbrixConstants.h"
#include "OmbrixLanRule.h"
#include "OmbrixSessionPool.h"
#include "OmbrixUrlEncoder.h"
#include "OmbrixXmlHandler.h"
#include "Util.h"
#include "ombrixcbfs_XmlParser.h"

#include <Poco/Ascii.h>
#include <Poco/DigestEngine.h>
#include <Poco/Environment.h>
#include <Poco/SHA1Engine.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/FTPStreamFactory.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/NullStream.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <filesystem>
#include <mutex>
#include <sstream>

namespace Ombrix {

// Shared by every connector in the process and changed only under factoriesMutex, so the factories
// are registered at most once.
bool OmbrixConnector::m_registered = false;
std::atomic<bool> OmbrixConnector::m_UploadInProgress{false};

namespace {

Poco::Logger& rootLog() { return ombrixcbfs_rootLog(); }

// Stripped from a redirect location in detectLan; what remains is taken as the LAN base address.
const std::string LAN_INDEX_PAGE = "/ui/core/index.html";
// The cipher list of the client: strong suites only, never an unauthenticated one.
const std::string CLIENT_CIPHERS = "ALL:!ADH:!aNULL:!eNULL:!LOW:!EXP:!MD5:@STRENGTH";

// Function-local statics are initialised on first use, safely across threads, so these exist
// before any caller locks or reads them.
std::mutex& tlsMutex()
{
    static std::mutex m;
    return m;
}

Poco::Net::Context::Ptr& tlsContext()
{
    static Poco::Net::Context::Ptr context;
    return context;
}

std::mutex& factoriesMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

// The lock is dropped before initSSL because initSSL takes tlsMutex itself. Two threads that both
// find no context may both build one, and the later one replaces the earlier.
Poco::Net::Context::Ptr connectorTlsContext()
{
    {
        std::lock_guard<std::mutex> lock(tlsMutex());
        if (!tlsContext().isNull())
            return tlsContext();
    }
    // The application sets TLS up before its first connection; anyone who did not still gets the
    // verifying defaults instead of the library's own configuration lookup.
    OmbrixConnector::initSSL(std::string());
    std::lock_guard<std::mutex> lock(tlsMutex());
    return tlsContext();
}

namespace {

// Reads the Linux /proc link to the running executable. An empty result means no certificate
// folder for initSSL, which then skips the client files.
std::string executableFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::string();
    return exe.parent_path().string();
}

// An unreadable file counts as holding no key, so the certificate is then loaded without a key
// from the same file.
bool fileHoldsPrivateKey(const std::string& path)
{
    try {
        Poco::FileInputStream in(path);
        std::string text;
        Poco::StreamCopier::copyToString(in, text);
        return text.find("PRIVATE KEY-----") != std::string::npos;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// The login mode of "loginmode": 0 password (absent, not an optional sign and digits, or zero),
// 1 exactly one, 2 any other number (the device code is sent, but "0" is not read as an invalid code).
int loginModeOf(const std::string& text)
{
    std::size_t pos = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        pos = 1;
    if (pos >= text.size())
        return 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
    }
    const std::size_t firstNonZero = text.find_first_not_of('0', pos);
    if (firstNonZero == std::string::npos)
        return 0;
    // Examples: "+1" and "0001" give 1; "-1" gives 2 because the sign is not plus; "0" and "-0"
    // give 0 at the zero check; "1a" gives 0 in the digit loop.
    if (text[0] != '-' && text.compare(firstNonZero, std::string::npos, "1") == 0)
        return 1;
    return 2;
}

// "leading digits; no number gives 0", cut to 16 bits.
Poco::UInt16 proxyPortOf(const std::string& text)
{
    // Leading blanks are skipped and one plus sign is allowed. The value is masked to 32 bits at
    // each digit so a long string cannot overflow, and only the low 16 bits are returned: "8080x"
    // gives 8080, "65536" gives 0, "" gives 0.
    std::size_t pos = text.find_first_not_of(" \t");
    if (pos == std::string::npos)
        return 0;
    if (text[pos] == '+')
        ++pos;
    unsigned long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = (value * 10 + static_cast<unsigned long>(text[pos] - '0')) & 0xFFFFFFFFul;
    return static_cast<Poco::UInt16>(value & 0xFFFF);
}

std::string commandFailureLine(const std::string& text, const RecordMap& record)
{
    return text + " result=" + recordValue(record, RESULT_KEY) + " message: " + recordValue(record, MESSAGE_KEY);
}

} // namespace

OmbrixConnector::OmbrixConnector(RecordList settings, bool registerFactories, std::string userAgent)
    : m_settings(std::move(settings)), m_userAgent(std::move(userAgent)),
      m_deviceInfo(OmbrixUrlEncoder::encode(m_userAgent + "(" + Poco::Environment::nodeName() + ")")),
      m_sessions(std::make_unique<OmbrixSessionPool>())
{
    // The mutex keeps two connectors constructed at once from both seeing m_registered false.
    if (registerFactories) {
        std::lock_guard<std::mutex> lock(factoriesMutex());
        if (!m_registered) {
            Poco::Net::HTTPStreamFactory::registerFactory();
            Poco::Net::FTPStreamFactory::registerFactory();
            m_registered = true;
        }
    }
}

OmbrixConnector::~OmbrixConnector() { rootLog().trace("~OmbrixConnector"); }

// Hands the text over and empties both text and class. Read getLastErrorClass first if both are
// needed, since this call clears the class too.
std::string OmbrixConnector::getLastError()
{
    std::string text;
    text.swap(m_errorText);
    m_errorClass.clear();
    return text;
}

std::string OmbrixConnector::getLastErrorClass()
{
    std::string text;
    text.swap(m_errorClass);
    return text;
}

void OmbrixConnector::clearError() { getLastError(); }

// Only the first settings record is consulted. With no settings at all, every key reads as empty.
std::string OmbrixConnector::setting(const std::string& key) const
{
    if (m_settings.empty())
        return std::string();
    return recordValue(m_settings.front(), key);
}

// Unlike setting(), this tells a key present with an empty value from an absent one. The device
// code and proxy checks rely on that difference.
bool OmbrixConnector::hasSetting(const std::string& key) const
{
    return !m_settings.empty() && m_settings.front() && m_settings.front()->count(key) > 0;
}

int OmbrixConnector::loginMode() const { return loginModeOf(setting(LOGINMODE_KEY)); }

// The LAN base, once detectLan adopts one, replaces the configured URL for every later request.
std::string OmbrixConnector::getServerURI() const { return m_lanBaseSet ? m_lanBase : setting(URL_KEY); }

Poco::URI OmbrixConnector::serverBase() const
{
    try {
        return serverUri();
    } catch (const Poco::SyntaxException&) {
        // No origin then, so no cookies; the request itself fails with a clear error when sent.
        return Poco::URI();
    }
}

// The parse is cached and redone only when the text changes, for example after detectLan sets a
// LAN base. A parse that throws leaves the cache as it was, because assignment follows the parse.
Poco::URI OmbrixConnector::serverUri() const
{
    std::string text = getServerURI();
    if (!m_serverUriSet || text != m_serverUriText) {
        Poco::URI parsed(text);
        m_serverUri = std::move(parsed);
        m_serverUriText = std::move(text);
        m_serverUriSet = true;
    }
    return m_serverUri;
}

std::string OmbrixConnector::originOf(const Poco::URI& uri)
{
    const std::string& scheme = uri.getScheme();
    const std::string& host = uri.getHost();
    std::string origin;
    // The 9 extra bytes cover "://", the ':' and up to five port digits.
    origin.reserve(scheme.size() + host.size() + 9);
    for (const char c : scheme)
        origin += Poco::Ascii::toLower(c);
    origin += "://";
    for (const char c : host)
        origin += Poco::Ascii::toLower(c);
    origin += ':';
    origin += std::to_string(uri.getPort());
    return origin;
}

// A GET uses the value encoded once in the constructor. A POST form field gets a trailing newline
// before encoding, so it is built afresh each time.
std::string OmbrixConnector::deviceInfo(bool post) const
{
    if (!post)
        return m_deviceInfo;
    std::string text = m_userAgent + "(" + Poco::Environment::nodeName() + ")";
    if (post)
        text += '\n';
    return OmbrixUrlEncoder::encode(text);
}

// An empty list clears the cookies, their origin and the preformatted Cookie field together.
void OmbrixConnector::setLoginCookies(std::vector<Poco::Net::HTTPCookie> cookies, std::string origin)
{
    m_cookies = std::move(cookies);
    m_cookieOrigin = std::move(origin);
    m_cookieField.clear();
    if (m_cookies.empty())
        return;
    // Formatted by the library once, as it would for every request.
    Poco::Net::NameValueCollection pairs;
    for (const auto& cookie : m_cookies)
        pairs.add(cookie.getName(), cookie.getValue());
    Poco::Net::HTTPRequest formatted;
    formatted.setCookies(pairs);
    m_cookieField = formatted.get(Poco::Net::HTTPRequest::COOKIE, std::string());
}

void OmbrixConnector::setStandardHeaders(Poco::Net::HTTPRequest& request, bool post, const Poco::URI& target) const
{
    request.set("User-Agent", m_userAgent);
    request.set("Device-Info", deviceInfo(post));
    // Cookies go only to the origin that answered the login. After detectLan switches to a LAN
    // base with another origin, requests carry no cookies.
    if (m_cookies.empty() || m_cookieOrigin != originOf(target))
        return;
    request.add(Poco::Net::HTTPRequest::COOKIE, m_cookieField);
}

void OmbrixConnector::createGetMessage(Poco::Net::HTTPRequest& request, const std::string& uri)
{
    request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    request.setURI(uri);
    setStandardHeaders(request, false, serverBase());
}

void OmbrixConnector::createPostMessage(Poco::Net::HTTPRequest& request, const std::string& uri)
{
    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    request.setURI(uri);
    setStandardHeaders(request, true, serverBase());
}

// Before a login the request is left untouched and false is returned.
bool OmbrixConnector::prepareHTTPRequest(Poco::Net::HTTPRequest& request)
{
    if (!m_authenticated)
        return false;
    setStandardHeaders(request, false, serverBase());
    return true;
}

void OmbrixConnector::closeIdleConnections() { m_sessions->clear(); }

std::size_t OmbrixConnector::idleConnections() const { return m_sessions->idleCount(); }

// Settings are cleared too, so Authenticate fails with "No configuration data" until settings are
// supplied again.
void OmbrixConnector::resetSession()
{
    closeIdleConnections();
    m_authenticated = false;
    m_settings.clear();
    setLoginCookies({}, std::string());
    m_lanBaseSet = false;
    m_lanBase.clear();
    m_badLogin = false;
    m_twoFactorRequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;
}

void OmbrixConnector::applyProxy(Poco::Net::HTTPClientSession& session) const
{
    // A proxy is used only when both host and port are set. Basic credentials are sent only when
    // both user and password are set.
    if (!hasSetting(HTTP_PROXY_HOST) || !hasSetting(HTTP_PROXY_PORT))
        return;
    Poco::Net::HTTPClientSession::ProxyConfig proxy;
    proxy.host = setting(HTTP_PROXY_HOST);
    proxy.port = proxyPortOf(setting(HTTP_PROXY_PORT));
    // Without configured credentials the library would still send an empty Basic login.
    proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
    if (hasSetting(HTTP_PROXY_USER) && hasSetting(HTTP_PROXY_PASSWORD)) {
        proxy.username = setting(HTTP_PROXY_USER);
        proxy.password = setting(HTTP_PROXY_PASSWORD);
        proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_HTTP_BASIC;
    }
    session.setProxyConfig(proxy);
}

OmbrixConnector::FormFields OmbrixConnector::clientIdentityFields() const
{
    return {
        {"remote_client_id", setting(RMC_CLIENT_ID)},
        {"remote_client_api_level", "4"},
        {"remote_client_disp_name", setting(RMC_CLIENT_DISP_NAME) + " (" + Poco::Environment::nodeName() + ")"},
        {"remote_client_app_version", setting(RMC_CLIENT_APP_VERSION)},
        {"remote_client_os_type", setting(RMC_CLIENT_OS_TYPE)},
        {"remote_client_os_version", setting(RMC_CLIENT_OS_VERSION)},
    };
}

void OmbrixConnector::detectLan()
{
    Poco::Logger& log = rootLog();
    // Cleared first so that a failed probe, or a redirect that is refused, leaves the configured
    // URL in use.
    m_lanBaseSet = false;
    OmbrixRequest probe;
    probe.method = Poco::Net::HTTPRequest::HTTP_GET;
    probe.path = "/";
    probe.needLogin = false;
    probe.standardHeaders = false;
    probe.timeoutSeconds = 20;
    probe.trace = false;
    const OmbrixReply reply = sendRequest(probe);
    // Status 0 means no HTTP answer came at all; any status, error pages included, counts as an
    // answer.
    if (reply.status == 0) {
        log.error("detectLan : Caught Exception " + reply.error);
        return;
    }
    finish(OmbrixOutcome::Ok); // any answer is an answer here, a redirect most of all
    // Only a 302 with a Location header can move the connector to a LAN base; every other answer
    // keeps the configured URL.
    if (reply.status != Poco::Net::HTTPResponse::HTTP_FOUND || reply.location.empty())
        return;

    log.trace("detectLan : Got Redirect Location " + reply.location);
    std::string rest = reply.location;
    const std::size_t page = rest.find(LAN_INDEX_PAGE);
    if (page != std::string::npos)
        rest.erase(page, LAN_INDEX_PAGE.size());
    if (rest.empty())
        return;
    try {
        std::string why;
        // The redirect target is adopted only when OmbrixLanRule accepts it against the configured
        // URL and the local networks. A location that does not parse is ignored the same way.
        if (!OmbrixLanRule::mayAdopt(Poco::URI(setting(URL_KEY)), Poco::URI(rest), OmbrixLanRule::localNetworks(),
                                     why)) {
            log.warning("detectLan : ignoring redirect location " + rest + ": " + why);
            return;
        }
    } catch (const Poco::Exception& exc) {
        log.warning("detectLan : ignoring redirect location that does not parse: " + exc.displayText());
        return;
    }
    m_lanBase = rest;
    m_lanBaseSet = true;
    log.trace("detectLan : using Redirect Location " + rest);
}

// Uses the executable's folder for the client certificate files and an empty pass phrase.
void OmbrixConnector::initSSL(const std::string& sslLevel)
{
    initSSL(sslLevel, executableFolder(), std::string());
}

void OmbrixConnector::initSSL(const std::string& sslLevel, const std::string& certificateFolder,
                              const std::string& clientKeyPassphrase)
{
    static std::once_flag sslLibrary;
    // The SSL library is initialised once per process, however often initSSL is called.
    std::call_once(sslLibrary, [] { Poco::Net::initializeSSL(); });

    Poco::Logger& log = rootLog();
    // Any other level only logs. The context below always requires TLS 1.2 or later.
    if (sslLevel != "TLSV1_2_CLIENT_USE")
        log.information("TLS level \"" + sslLevel + "\" asks for less than TLS 1.2; TLS 1.2 is the minimum used");

    // The handlers must exist before the context: loading a protected key asks for its pass phrase.
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphraseHandler(
        new OmbrixConnectorClientPrivateKeyResponseHandler(clientKeyPassphrase));
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> certificateHandler(new OmbrixConnectorCertificateHandler());

    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT; // also checks host names of loopback servers
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    params.cipherList = CLIENT_CIPHERS;
    // clientca.pem adds to the default authorities rather than replacing them. clientcert.pem is
    // also used as the key file only when it contains a private key block.
    if (!certificateFolder.empty()) {
        const std::string caFile = certificateFolder + "/clientca.pem";
        const std::string certFile = certificateFolder + "/clientcert.pem";
        if (Poco::File(caFile).exists())
            params.caLocation = caFile;
        else
            log.debug("No " + caFile + "; the system's certificate authorities alone are trusted");
        if (Poco::File(certFile).exists()) {
            params.certificateFile = certFile;
            if (fileHoldsPrivateKey(certFile))
                params.privateKeyFile = certFile;
        }
    }

    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params));
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    context->enableExtendedCertificateVerification(true);

    // The SSL manager and tlsContext are changed under the same lock, so connectorTlsContext never
    // returns a context other than the one just installed.
    std::lock_guard<std::mutex> lock(tlsMutex());
    Poco::Net::SSLManager::instance().initializeClient(passphraseHandler, certificateHandler, context);
    tlsContext() = context;
}

// The flag argument is ignored; every call goes to the guest login.
bool OmbrixConnector::Authenticate(bool)
{
    rootLog().trace("Authenticate");
    if (m_settings.empty()) {
        rootLog().error("No configuration data loaded. Authentication cannot be performed");
        return false;
    }
    return doGuestLogin();
}

namespace {

// A login request: no login needed, no trace of its body, and its reply read whatever the status
// (the reply's own result code decides).
OmbrixRequest loginRequest(const std::string& path, OmbrixRequest::Fields fields)
{
    OmbrixRequest request;
    request.path = path;
    request.form = std::move(fields);
    request.recordName = COMMAND_RECORD;
    request.timeoutSeconds = 20;
    request.needLogin = false;
    request.statusIsCallers = true;
    request.trace = false;
    return request;
}

} // namespace

// Mode 0 sends the password, and modes 1 and 2 send the device code "dsc". A missing or empty
// credential ends with Unauthorized before anything is sent.
bool OmbrixConnector::doGuestLogin()
{
    Poco::Logger& log = rootLog();
    clearError();

    FormFields form{{"userid", setting(PROFILE_KEY)}};
    const int mode = loginMode();
    if (mode == 0) {
        const std::string password = setting(PASSWORD_KEY);
        if (password.empty()) {
            log.error("Cannot find plain text key for Guest Login");
            return finish(OmbrixOutcome::Unauthorized); // no credentials to log in with
        }
        form.emplace_back("password", password);
    } else {
        if (!hasSetting(DEV_AUTH_CODE_KEY)) {
            log.error("Cannot find plain text key for Guest Login");
            return finish(OmbrixOutcome::Unauthorized); // no credentials to log in with
        }
        const std::string code = setting(DEV_AUTH_CODE_KEY);
        if (code.empty()) {
            log.error("No dev auth code available");
            return finish(OmbrixOutcome::Unauthorized); // no credentials to log in with
        }
        form.emplace_back("dsc", code);
    }
    for (auto& field : clientIdentityFields())
        form.push_back(std::move(field));

    // All state flags are reset before sending, so none from an earlier attempt survive whatever
    // this reply says.
    m_authenticated = false;
    m_badLogin = false;
    m_twoFactorRequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;

    const OmbrixReply reply = sendRequest(loginRequest(OMBRIX_LOGINGUEST_COMMAND, std::move(form)));
    if (!reply.ok()) {
        // An unparsable reply gets a fixed message for the user in place of the parser's text.
        if (reply.outcome == OmbrixOutcome::BadReply) {
            log.error("doGuestLogin : reply is not valid XML: " + reply.error);
            m_errorText = "Invalid response, check Server.";
        } else {
            log.error("doGuestLogin : " + reply.error);
            m_errorText = reply.error;
        }
        m_errorClass = reply.errorClass;
        return false;
    }
    if (reply.records.size() != 1) {
        logUnexpectedRecordCount("Unexpected XML response for loginguest. More than the expected records received!",
                                 reply);
        return finish(OmbrixOutcome::BadReply);
    }
    const RecordMap& record = reply.records.front();
    const std::string result = recordValue(record, RESULT_KEY);
    if (result == SUCCESS_VALUE) {
        log.trace("Account Login Success");
        m_authenticated = true;
        setLoginCookies(reply.cookies, reply.origin);
        return finish(OmbrixOutcome::Ok);
    }
    // Every result other than success is recorded as Refused before its own flags are chosen.
    finish(OmbrixOutcome::Refused);
    if (result == TWO_FA_LOGIN_REQ_VALUE) {
        m_twoFactorRequired = true;
        m_twoFactorToken = recordValue(record, MESSAGE_KEY);
        log.information("TWO FA Required");
        return false;
    }
    if (result == DEV_AUTH_SESSION_TIMEOUT_VALUE) {
        m_devAuthSessionTimeout = true;
        log.information("Authentication code timed out (Requires user to refresh login in browser)");
        return false;
    }
    // An invalid code is treated as "ask for a new code" only in mode 1. In mode 2 it falls
    // through to an ordinary failed login with m_badLogin set.
    if (result == DEV_AUTH_INVALID_VALUE && mode == 1) {
        m_devAuthCodeRequired = true;
        m_devAuthInvalidCode = true;
        log.information("Authorization code is invalid. Required re authorization flow");
        return false;
    }
    log.error(commandFailureLine("Guest Login failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    m_badLogin = true;
    return false;
}

// Sends the token kept from the last two-factor result of doGuestLogin or parseLoginResponse
// together with the code the user typed.
bool OmbrixConnector::do2FAVerification(const std::string& code)
{
    Poco::Logger& log = rootLog();
    clearError();
    FormFields form{{"userid", setting(PROFILE_KEY)}, {"code", code}, {"token", m_twoFactorToken}};
    for (auto& field : clientIdentityFields())
        form.push_back(std::move(field));
    log.debug(" RMC Display Name = " + setting(RMC_CLIENT_DISP_NAME));

    const OmbrixReply reply = sendRequest(loginRequest(OMBRIX_2FALOGIN_COMMAND, std::move(form)));
    if (!reply.ok()) {
        log.error("do2FAVerification : " + reply.error);
        return false;
    }
    log.trace(std::to_string(reply.status) + " " + reply.reason);
    if (reply.records.size() != 1) {
        logUnexpectedRecordCount("Unexpected XML response for 2falogin. More than the expected records received!",
                                 reply);
        return finish(OmbrixOutcome::BadReply);
    }
    const RecordMap& record = reply.records.front();
    if (recordValue(record, RESULT_KEY) == SUCCESS_VALUE) {
        log.trace("2FA Login successful!");
        m_authenticated = true;
        setLoginCookies(reply.cookies, reply.origin);
        return finish(OmbrixOutcome::Ok);
    }
    log.error(commandFailureLine("2FA login failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    m_authenticated = false;
    m_badLogin = true;
    return finish(OmbrixOutcome::Refused);
}

bool OmbrixConnector::requestDeviceAccess()
{
    Poco::Logger& log = rootLog();
    clearError();
    FormFields form{{"userid", setting(PROFILE_KEY)}};
    for (auto& field : clientIdentityFields())
        form.push_back(std::move(field));

    const OmbrixReply reply = sendRequest(loginRequest(OMBRIX_REQUEST_DEVICE_ACCESS_COMMAND, std::move(form)));
    if (!reply.ok()) {
        log.error("requestDeviceAccess : " + reply.error);
        return false;
    }
    if (reply.records.size() != 1) {
        logUnexpectedRecordCount(
            "Unexpected XML response for requestdeviceaccess. More than the expected records received!", reply);
        return finish(OmbrixOutcome::BadReply);
    }
    const RecordMap& record = reply.records.front();
    const std::string result = recordValue(record, RESULT_KEY);
    // Either approval result means the request was accepted, not that a login happened. The
    // outcome is Ok, m_devAuthCodeRequired is set, and the server's message is kept in m_errorText
    // for display.
    if (result == DEVAUTH_ADMIN_APPROVAL_REQ_VALUE || result == DEVAUTH_USER_APPROVAL_REQ_VALUE) {
        const bool admin = result == DEVAUTH_ADMIN_APPROVAL_REQ_VALUE;
        log.debug(admin ? "Authorization submitted. Admin Approval Required first"
                        : "Authorization submitted. Require User Auth code");
        m_authenticated = false;
        m_badLogin = false;
        m_twoFactorRequired = false;
        m_devAuthSessionTimeout = false;
        m_devAuthInvalidCode = false;
        m_devAuthCodeRequired = true;
        m_adminApprovalRequired = admin;
        m_errorText = recordValue(record, MESSAGE_KEY);
        return finish(OmbrixOutcome::Ok);
    }
    log.error(commandFailureLine("Authorization  failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    m_authenticated = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;
    m_badLogin = true;
    return finish(OmbrixOutcome::Refused);
}

bool OmbrixConnector::getServerStatus(RecordList& status, bool needLogin)
{
    Poco::Logger& log = rootLog();
    // The login check applies only when needLogin is asked for; the request itself is sent without
    // one either way.
    if (needLogin && !m_authenticated) {
        log.error("getServerStatus : Not authenticated. Cannot get server status");
        return finish(OmbrixOutcome::Unauthorized);
    }
    OmbrixRequest request = queryRequest(OMBRIX_GETSYSTEMSTATUS_COMMAND, STATUS_RECORD, 90, false);
    request.needLogin = false;
    const OmbrixReply reply = sendRequest(request);
    if (!reply.ok()) {
        // A non-zero status other than 200 means an error page; status 0 means no answer reached
        // the connector.
        log.error(reply.status != 0 && reply.status != Poco::Net::HTTPResponse::HTTP_OK
                      ? "getServerStatus : server answered " + reply.error
                      : "getServerStatus : Caught Exception " + reply.error);
        return false;
    }
    status = reply.records;
    return true;
}

bool OmbrixConnector::getAuthenticationInfo(bool& otherProfile)
{
    Poco::Logger& log = rootLog();
    OmbrixRequest request = queryRequest(OMBRIX_GETAUTHENTICATIONINFO_COMMAND, AUTHENTICATIONINFO_RECORD, 20, false);
    request.needLogin = false;
    const OmbrixReply reply = sendRequest(request);
    if (!reply.ok()) {
        log.error("getAuthenticationInfo: Caught Exception " + reply.error);
        return false;
    }
    if (reply.records.size() != 1) {
        logUnexpectedRecordCount("Unexpected XML response for getauthenticationinfo. Record count other than 1!", reply);
        return finish(OmbrixOutcome::BadReply);
    }
    // True when the server reports a profile other than the configured one, for example a session
    // left by another account.
    otherProfile = recordValue(reply.records.front(), PROFILE_KEY) != setting(PROFILE_KEY);
    return true;
}

namespace {
// The server may chain security questions; a server that never stops asking gets no more answers.
constexpr int MAX_REMOTE_LOGIN_QUESTIONS = 5;
} // namespace

bool OmbrixConnector::doRemoteLogin(const std::string& question)
{
    Poco::Logger& log = rootLog();
    m_badLogin = false;
    log.information("doRemoteLogin: Server requires remote answer for question " + question);
    // parseLoginResponse calls back into this function for each chained question, and the counter
    // is raised around that call. With a limit of 5, calls see 0 to 4 and send answers, and the
    // sixth sees 5 and gives up.
    if (m_remoteLoginQuestions >= MAX_REMOTE_LOGIN_QUESTIONS) {
        log.error("doRemoteLogin: the server asked more than " + std::to_string(MAX_REMOTE_LOGIN_QUESTIONS) +
                  " questions in a row; login given up");
        m_authenticated = false;
        m_badLogin = true;
        return finish(OmbrixOutcome::Refused);
    }
    // A stored SHA-1 password is sent as it is; otherwise the plain password is hashed first.
    const std::string password =
        hasSetting(SHA1_PASSWORD_KEY) ? setting(SHA1_PASSWORD_KEY) : getSHA1Hash(setting(PASSWORD_KEY));
    FormFields form{{"secretqn", question}, {"secretans", setting(REMOTEANS_KEY)}, {"password", password}};
    const OmbrixReply reply = sendRequest(loginRequest(OMBRIX_AUTHENTICATEPROFILE_COMMAND, std::move(form)));
    ++m_remoteLoginQuestions;
    const bool loggedIn = parseLoginResponse(reply);
    --m_remoteLoginQuestions;
    return loggedIn;
}

bool OmbrixConnector::parseLoginResponse(const OmbrixReply& reply)
{
    Poco::Logger& log = rootLog();
    clearError();
    m_badLogin = false;
    if (reply.status != 0)
        log.trace(std::to_string(reply.status) + " " + reply.reason);
    // On a failed transport or parse the current login state is returned unchanged, so an earlier
    // successful login still counts.
    if (!reply.ok()) {
        log.error("parseLoginResponse : " + reply.error);
        m_errorText = reply.outcome == OmbrixOutcome::BadReply ? "Invalid response, check Server." : reply.error;
        m_errorClass = reply.errorClass;
        return m_authenticated;
    }
    // Zero records fail here as well as several.
    if (reply.records.size() != 1) {
        log.error("parseLoginResponse : Unexpected XML response. More than the expected records received!");
        m_authenticated = false;
        m_badLogin = true;
        finish(OmbrixOutcome::BadReply);
        return false;
    }
    const RecordMap& record = reply.records.front();
    const std::string result = recordValue(record, RESULT_KEY);
    if (result == SUCCESS_VALUE) {
        log.trace("Login successful!");
        m_authenticated = true;
        setLoginCookies(reply.cookies, reply.origin);
        finish(OmbrixOutcome::Ok);
    } else if (result == REMOTE_LOGIN_REQ_VALUE) {
        return doRemoteLogin(recordValue(record, MESSAGE_KEY));
    } else if (result == TWO_FA_LOGIN_REQ_VALUE) {
        m_twoFactorToken = recordValue(record, MESSAGE_KEY);
        m_twoFactorRequired = true;
        log.information("parseLoginResponse : 2FA response required");
        finish(OmbrixOutcome::Refused);
    } else {
        log.error(commandFailureLine("parseLoginResponse: Login failed. ", record));
        m_errorText = recordValue(record, MESSAGE_KEY);
        m_authenticated = false;
        m_badLogin = true;
        finish(OmbrixOutcome::Refused);
    }
    return m_authenticated;
}

std::string OmbrixConnector::getSHA1Hash(const std::string& text) { return Util::sha1Text(text); }

bool OmbrixConnector::getRmcCommands(RecordList& commands)
{
    Poco::Logger& log = rootLog();
    if (!m_authenticated) {
        log.error("getRmcCommands : Not authenticated. Cannot get rmc status");
        return finish(OmbrixOutcome::Unauthorized);
    }
    // An error page (an expired session's 401 among them) or a failing command record holds no
    // commands, but it is no answer that there are none either.
    const OmbrixReply reply =
        postForm(OMBRIX_GET_RMC_COMMANDS, {{"remote_client_id", setting(RMC_CLIENT_ID)}}, RMC_COMMAND_RECORD, 120, false);
    if (!reply.ok()) {
        log.error("getRmcCommands : " + reply.error);
        // Only a refusal puts the reply's text in m_errorText; transport failures are only logged.
        if (reply.outcome == OmbrixOutcome::Refused)
            m_errorText = reply.error;
        return false;
    }
    commands = reply.records;
    return true;
}

bool OmbrixConnector::ackRmcCommands(const RecordList& commands)
{
    Poco::Logger& log = rootLog();
    if (!m_authenticated) {
        log.error("ackRmcCommands : Not authenticated. Cannot get rmc status");
        return finish(OmbrixOutcome::Unauthorized);
    }
    // The rids are joined with '#': "a" and "b" give "a#b", and an empty list gives "".
    std::string rids;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0)
            rids += '#';
        rids += recordValue(commands[i], RMC_COMMAND_RID_KEY);
    }
    const OmbrixReply reply =
        postForm(OMBRIX_ACK_RMC_COMMANDS, {{"command_rids", rids}, {"remote_client_id", setting(RMC_CLIENT_ID)}},
                 COMMAND_RECORD, 120, true);
    // A failing reply that still parsed into exactly one record goes on, so that the record's
    // result and message are logged and stored.
    if (!reply.ok() && !(reply.parsed && reply.records.size() == 1)) {
        log.error("ackRmcCommands : " + reply.error);
        return false;
    }
    if (reply.records.size() != 1) {
        logUnexpectedRecordCount("Unexpected XML response. More than the expected records received!", reply);
        return finish(OmbrixOutcome::BadReply);
    }
    const RecordMap& record = reply.records.front();
    if (reply.ok() && recordValue(record, RESULT_KEY) == SUCCESS_VALUE)
        return true;
    log.error(commandFailureLine("ackRmcCommands: Rmc Command ack failed. ", record));
    m_errorText = recordValue(record, MESSAGE_KEY);
    // A parsed success status with a non-success result counts as Refused; otherwise the reply's
    // own outcome is kept.
    return finish(reply.ok() ? OmbrixOutcome::Refused : reply.outcome);
}

void OmbrixConnector::setRmcMemory(std::shared_ptr<OmbrixRmcMemory> memory) { m_rmcMemory = std::move(memory); }

namespace {

// Remembers in this connector only.
class SessionRmcMemory : public OmbrixRmcMemory {
public:
    // Keys build up for the connector's whole lifetime; nothing is ever removed.
    bool seen(const std::string& key) override { return m_keys.count(key) > 0; }
    void remember(const std::string& key) override { m_keys.insert(key); }

private:
    std::set<std::string> m_keys;
};

// The key under which a handed-out command is remembered: its rid, or, for a command without
// one, its code and text (so that the same text is not acted on again, a new one is).
std::string rmcKey(const RecordMap& command)
{
    const std::string rid = recordValue(command, RMC_COMMAND_RID_KEY);
    if (!rid.empty() && rid.size() <= 64 && rid.find_first_of("\r\n") == std::string::npos)
        return "rid:" + rid;
    if (!rid.empty()) {
        Poco::SHA1Engine sha1;
        sha1.update(rid);
        return "rid#" + Poco::DigestEngine::digestToHex(sha1.digest());
    }
    Poco::SHA1Engine sha1;
    sha1.update(recordValue(command, RMC_COMMAND_ID_KEY));
    sha1.update(std::string(1, '\0'));
    sha1.update(recordValue(command, MESSAGE_KEY));
    return "text:" + Poco::DigestEngine::digestToHex(sha1.digest());
}

} // namespace

bool OmbrixConnector::getAndAckRmcCommands(RecordList& commands, const RmcCommandHandler& actOn)
{
    // Catches exceptions from the handler as well as from fetching. Their outcome is recorded and
    // the call returns false.
    try {
        return fetchActAndAck(commands, actOn);
    } catch (...) {
        std::string text;
        std::string errorClass;
        finish(outcomeOfCurrentException(nullptr, text, errorClass));
        rootLog().error("getAndAckRmcCommands : " + text);
    }
    return false;
}

bool OmbrixConnector::fetchActAndAck(RecordList& commands, const RmcCommandHandler& actOn)
{
    commands.clear();
    RecordList fetched;
    if (!getRmcCommands(fetched))
        return false;
    if (!m_rmcMemory)
        m_rmcMemory = std::make_shared<SessionRmcMemory>();

    std::set<std::string> inThisFetch;
    for (const RecordMap& command : fetched) {
        const std::string key = rmcKey(command);
        // A key repeated within one fetch is handed out only once.
        if (!inThisFetch.insert(key).second)
            continue;
        if (m_rmcMemory->seen(key)) {
            rootLog().information("getAndAckRmcCommands : command " + recordValue(command, RMC_COMMAND_RID_KEY) +
                                  " was handed out before; not again");
            continue;
        }
        commands.push_back(command);
    }
    // Remembered before anyone acts: a crash while acting must not make the next start act again.
    for (const RecordMap& command : commands)
        m_rmcMemory->remember(rmcKey(command));
    if (actOn && !commands.empty())
        actOn(commands);

    // The acknowledgement covers everything fetched, including commands skipped as seen before, so
    // the server can stop sending them. Its failure still returns true with an Ok outcome, because
    // the commands were already handed out and remembered.
    if (!ackRmcCommands(fetched))
        rootLog().warning("getAndAckRmcCommands : acknowledgement failed; the next poll acknowledges again");
    m_lastOutcome = OmbrixOutcome::Ok;
    return true;
}

std::string OmbrixConnector::getPrintableSpeedValue(std::uint64_t bytes, std::uint64_t microseconds)
{
    const float seconds = static_cast<float>(microseconds) / 1000000.0f;
    float value = 0;
    const char* unit = nullptr;
    // Thresholds are powers of 1024. For example, 2097152 bytes in 1000000 microseconds gives "2
    // MB/s", and exactly 1024 bytes falls to the KB branch as "1 KB/s".
    if (bytes > 1073741823ull) {
        value = static_cast<float>(bytes) / 1073741824.0f / seconds;
        unit = " GB/s";
    } else if (bytes > 1048575ull) {
        value = static_cast<float>(bytes) / 1048576.0f / seconds;
        unit = " MB/s";
    } else if (bytes < 1024ull) {
        value = static_cast<float>(bytes) / seconds;
        unit = " Bytes/s";
    } else {
        value = static_cast<float>(bytes) / 1024.0f / seconds;
        unit = " KB/s";
    }
    std::ostringstream out;
    out << value << unit;
    return out.str();
}

} // namespace Ombrix
