// The connector's one exchange with the server: every request goes through sendRequest (or, for
// the transfers, through the same sessions and call guards), so that session, proxy, TLS, cookies,
// deadlines and reply caps exist once.

#include "ombrixcbfs_Network.h"

#include "OmbrixTransferUtil.h"

#include "OmbrixBoundedReader.h"
#include "OmbrixCallGuard.h"
#include "OmbrixCancelled.h"
#include "OmbrixConstants.h"
#include "OmbrixSessionPool.h"
#include "OmbrixSessionWatch.h"
#include "OmbrixRequestCheck.h"
#include "OmbrixUrlEncoder.h"
#include "OmbrixWatchedSession.h"
#include "OmbrixXmlHandler.h"
#include "ombrixcbfs_XmlParser.h"

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/String.h>

#include <exception>
#include <sstream>
#include <new>
#include <optional>

namespace Ombrix {

Poco::Net::Context::Ptr connectorTlsContext(); // ombrixcbfs_Network.cpp

namespace {

Poco::Logger& rootLog() { return ombrixcbfs_rootLog(); }

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

std::string statusText(int status, const std::string& reason) { return std::to_string(status) + " " + reason; }

// A status that is no answer to the request: a server error is worth a later retry, anything
// else is the server's refusal.
OmbrixOutcome outcomeOfStatus(int status)
{
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        return OmbrixOutcome::Unauthorized;
    return status >= 500 ? OmbrixOutcome::Transport : OmbrixOutcome::Refused;
}

} // namespace

std::chrono::milliseconds OmbrixConnector::timeoutFor(int seconds) const
{
    if (m_timeoutOverride.count() > 0)
        return m_timeoutOverride;
    return std::chrono::milliseconds(static_cast<long long>(seconds) * 1000);
}

std::string OmbrixConnector::sessionKey(const Poco::URI& target) const
{
    std::string key = originOf(target);
    key += '\n';
    if (hasSetting(HTTP_PROXY_HOST) && hasSetting(HTTP_PROXY_PORT))
        key += setting(HTTP_PROXY_HOST) + ":" + setting(HTTP_PROXY_PORT) + ":" + setting(HTTP_PROXY_USER);
    key += '\n';
    // A new TLS set-up (other certificates or keys) makes new connections.
    if (Poco::icompare(target.getScheme(), "https") == 0)
        key += std::to_string(reinterpret_cast<std::uintptr_t>(connectorTlsContext().get()));
    key += '\n';
    key += setting(PROFILE_KEY);
    return key;
}

std::unique_ptr<Poco::Net::HTTPClientSession> OmbrixConnector::openSession(const Poco::URI& target,
                                                                            OmbrixCallGuard& guard)
{
    if (target.getHost().empty())
        throw Poco::Net::HostNotFoundException("No server address in the server URL");
    std::string key = sessionKey(target);
    std::unique_ptr<Poco::Net::HTTPClientSession> session = m_sessions->take(key);
    if (session) {
        if (auto* watch = dynamic_cast<OmbrixSessionWatch*>(session.get()))
            watch->watchWith(guard);
        return session;
    }
    if (Poco::icompare(target.getScheme(), "https") == 0) {
        Poco::Net::Context::Ptr context = connectorTlsContext();
        session = std::make_unique<OmbrixWatchedSession<Poco::Net::HTTPSClientSession>>(
            guard, context, target.getHost(), target.getPort(), context);
    } else {
        session = std::make_unique<OmbrixWatchedSession<Poco::Net::HTTPClientSession>>(
            guard, Poco::Net::Context::Ptr(), target.getHost(), target.getPort());
    }
    applyProxy(*session);
    const Poco::Timespan timeout(static_cast<Poco::Timespan::TimeDiff>(guard.timeout().count()) * 1000);
    session->setTimeout(timeout, timeout, timeout);
    session->setKeepAlive(true);
    // The pool decides how long a connection may idle; the library must not close one under it.
    session->setKeepAliveTimeout(Poco::Timespan(24 * 3600, 0));
    dynamic_cast<OmbrixSessionWatch&>(*session).setPoolKey(std::move(key));
    return session;
}

void OmbrixConnector::keepSession(std::unique_ptr<Poco::Net::HTTPClientSession>& session, const Poco::URI& target,
                                  const Poco::Net::HTTPResponse& response, const OmbrixCallGuard& guard)
{
    if (!session || guard.tripped() || !session->connected() || session->networkException() ||
        response.getStatus() == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        return;
    // Without a length or chunks the body ends with the connection.
    if (!response.getKeepAlive() || (!response.hasContentLength() && !response.getChunkedTransferEncoding()))
        return;
    // Only a reply read exactly to its end, with nothing read after it, leaves the connection fit
    // for another request: bytes left over would be read as the next request's reply. What the
    // server sends on it later is looked at as that request starts.
    auto* watch = dynamic_cast<OmbrixSessionWatch*>(session.get());
    if (watch && !watch->replyReadWhole())
        return;
    // Kept under the key it was made for: what it connects through cannot have changed since.
    std::string key = watch ? watch->poolKey() : sessionKey(target);
    m_sessions->keep(key, std::move(session), m_sessions->limitFor(response.get("Keep-Alive", "")));
}

std::istream& OmbrixConnector::sendAndReceive(std::unique_ptr<Poco::Net::HTTPClientSession>& session,
                                              OmbrixCallGuard& guard,
                                              Poco::Net::HTTPRequest& request, const std::string* body,
                                              Poco::Net::HTTPResponse& response)
{
    const bool idempotent = request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET;
    // Said outright: an HTTP/1.0 server would otherwise close the connection after its reply.
    if (!request.has(Poco::Net::HTTPMessage::CONNECTION))
        request.setKeepAlive(true);
    // The library's send fills in the request (its Host, a proxy's prefix): a second try starts
    // from a copy taken before it.
    std::optional<Poco::Net::HTTPRequest> asked;
    for (bool retried = false;; retried = true) {
        if (retried && asked)
            request = *asked;
        auto* watch = dynamic_cast<OmbrixSessionWatch*>(session.get());
        bool sent = false;
        try {
            if (watch && watch->send(request, body)) {
                sent = true;
                guard.check();
                return watch->receive(response);
            }
            if (!asked)
                asked.emplace(request);
            std::ostream& out = session->sendRequest(request);
            if (body) {
                out << *body;
                out.flush();
            }
            // A failed write leaves the stream bad and the error with the session, which the
            // reply's read raises.
            sent = out.good() && !session->networkException();
            guard.check();
            return session->receiveResponse(response);
        } catch (const Poco::Net::MessageException&) {
            throw; // a reply came, and it is refused
        } catch (const Poco::Net::NetException& exc) {
            // A kept connection that fails before any reply came was closed by the server while it
            // idled. A request not wholly written cannot have been acted on; one that was may
            // have been, so only a GET goes again then. (A kept connection found spoilt as the
            // request started was replaced by a new one then: that one's failure is no idle close.)
            const bool kept = watch && watch->overKeptConnection();
            if (retried || !kept || guard.tripped() || (sent && !idempotent))
                throw;
            rootLog().debug("The server had closed the kept connection (" + exc.displayText() +
                            "); the request goes again on a new one");
        }
        session->reset(); // the next send connects anew
    }
}

void OmbrixConnector::loginRejected()
{
    if (m_authenticated)
        rootLog().warning("The server no longer accepts this connector's login (HTTP status 401)");
    m_authenticated = false;
    setLoginCookies({}, std::string());
    closeIdleConnections();
}

bool OmbrixConnector::finish(OmbrixOutcome outcome)
{
    m_lastOutcome = outcome;
    return outcome == OmbrixOutcome::Ok;
}

OmbrixOutcome OmbrixConnector::outcomeOfCurrentException(const OmbrixCallGuard* guard, std::string& text,
                                                         std::string& errorClass)
{
    const bool cancelled = guard && guard->cancelled();
    const bool expired = guard && guard->expired();
    OmbrixOutcome outcome = OmbrixOutcome::Transport;
    try {
        throw;
    } catch (const OmbrixCancelled& exc) {
        text = exc.displayText();
        errorClass = exc.className();
        return OmbrixOutcome::Cancelled;
    } catch (const OmbrixUnsafeRequest& exc) {
        // Nothing was sent; sending it again would not change it.
        text = exc.displayText();
        errorClass = exc.className();
        return OmbrixOutcome::Local;
    } catch (const Poco::TimeoutException& exc) {
        text = exc.displayText();
        errorClass = exc.className();
        return cancelled ? OmbrixOutcome::Cancelled : OmbrixOutcome::TimedOut;
    } catch (const Poco::XML::SAXException& exc) {
        text = exc.displayText();
        errorClass = exc.className();
        outcome = OmbrixOutcome::BadReply;
    } catch (const Poco::DataFormatException& exc) {
        text = exc.displayText();
        errorClass = exc.className();
        outcome = OmbrixOutcome::BadReply;
    } catch (const Poco::Exception& exc) {
        text = exc.displayText();
        errorClass = exc.className();
    } catch (const std::bad_alloc&) {
        text = "Out of memory";
        errorClass = "std::bad_alloc";
        outcome = OmbrixOutcome::Local;
    } catch (const std::exception& exc) {
        text = exc.what();
        errorClass = "std::exception";
    } catch (...) {
        text = "Unknown exception";
        errorClass.clear();
    }
    // A failure after the watchdog shut the connection is the deadline's or the cancel's doing.
    if (cancelled) {
        text = "Cancelled (" + text + ")";
        return OmbrixOutcome::Cancelled;
    }
    if (expired) {
        text = "Timeout: no complete answer within " + std::to_string(guard->timeout().count()) + " ms (" + text + ")";
        return OmbrixOutcome::TimedOut;
    }
    return outcome;
}

std::string OmbrixConnector::buildForm(const FormFields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += name;
        body += '=';
        body += OmbrixUrlEncoder::encode(value);
    }
    return body;
}

OmbrixReply OmbrixConnector::sendRequest(const OmbrixRequest& request)
{
    OmbrixReply reply;
    if (request.needLogin && !m_authenticated) {
        reply.outcome = OmbrixOutcome::Unauthorized;
        reply.error = "Not authenticated";
        m_lastOutcome = reply.outcome;
        return reply;
    }
    std::string errorClass;
    try {
        OmbrixCallGuard guard(timeoutFor(request.timeoutSeconds), m_cancel);
        try {
            if (m_replyLimitsSet) {
                OmbrixRequest limited = request;
                limited.limits = m_replyLimits;
                exchange(limited, reply, guard);
            } else {
                exchange(request, reply, guard);
            }
        } catch (...) {
            reply.outcome = outcomeOfCurrentException(&guard, reply.error, errorClass);
        }
    } catch (...) {
        reply.outcome = outcomeOfCurrentException(nullptr, reply.error, errorClass);
    }
    if (!reply.ok() && !reply.error.empty())
        reply.errorClass = errorClass;
    m_lastOutcome = reply.outcome;
    return reply;
}

void OmbrixConnector::exchange(const OmbrixRequest& wanted, OmbrixReply& reply, OmbrixCallGuard& guard)
{
    Poco::Logger& log = rootLog();
    const Poco::URI base = serverUri(); // a URL that does not parse fails the request here
    std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(base, guard);

    Poco::Net::HTTPRequest request(wanted.method, wanted.path, wanted.version);
    const bool post = wanted.method == Poco::Net::HTTPRequest::HTTP_POST;
    if (wanted.standardHeaders)
        setStandardHeaders(request, post, base);
    if (wanted.acceptGzip)
        request.set("Accept-Encoding", "gzip");
    std::string body;
    if (post) {
        body = buildForm(wanted.form);
        if (wanted.trace) {
            log.trace(getServerURI() + wanted.path);
            log.trace(body);
        }
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        request.setContentType("application/x-www-form-urlencoded");
    } else if (wanted.trace) {
        log.trace(getServerURI() + wanted.path);
    }

    Poco::Net::HTTPResponse response;
    std::istream& in = sendAndReceive(session, guard, request, post ? &body : nullptr, response);
    // The connection serves a later request only once this reply is read to its end: the rest
    // of it (a closing newline, a trailer) is read here, a little at most.
    auto keepWhenRead = [&] {
        bool more = false;
        if (!in.bad())
            OmbrixBoundedReader::readText(in, OmbrixReplyLimits::DISCARD_BYTES, &guard, more);
        if (!more && !in.bad())
            keepSession(session, base, response, guard);
    };
    reply.status = response.getStatus();
    reply.reason = response.getReason();
    reply.origin = originOf(base);
    if (response.has("Location")) {
        reply.location = response.get("Location");
        if (!OmbrixRequestCheck::fitsHead(reply.location)) {
            // It could only be followed by writing it into a request head.
            log.error("Refused the redirect from " + reply.origin +
                      ": its Location holds a CR, LF or NUL; not followed");
            reply.location.clear();
            throw Poco::DataFormatException("Redirect refused: its Location holds a CR, LF or NUL");
        }
    }
    response.getCookies(reply.cookies);
    OmbrixRequestCheck::dropUnsafeCookies(reply.cookies, reply.origin, log);
    if (wanted.trace)
        log.trace(statusText(reply.status, reply.reason));

    const bool success = isSuccessStatus(reply.status);
    if (reply.status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        loginRejected();
    const bool readBody = success || wanted.readErrorReplies || wanted.statusIsCallers;
    if (!readBody) {
        // What an error page says is not needed; a little is read so that the log is useful on a
        // keep-alive server, and the connection is then dropped with the session.
        bool more = false;
        const std::string text = OmbrixBoundedReader::readText(in, OmbrixReplyLimits::DISCARD_BYTES, &guard, more);
        log.trace("Error reply: " + text.substr(0, 512));
        reply.outcome = outcomeOfStatus(reply.status);
        reply.error = "HTTP status " + statusText(reply.status, reply.reason);
        if (!more)
            keepWhenRead();
        return;
    }
    if (wanted.maxDeclaredLength >= 0 && response.hasContentLength() &&
        response.getContentLength64() > wanted.maxDeclaredLength) {
        reply.outcome = OmbrixOutcome::BadReply;
        reply.tooLarge = true;
        reply.error = "The reply announces " + std::to_string(response.getContentLength64()) +
                      " bytes, more than the " + std::to_string(wanted.maxDeclaredLength) + " allowed";
        return;
    }

    std::unique_ptr<Poco::InflatingInputStream> inflated;
    std::istream* source = &in;
    if (response.has("Content-Encoding") && response.get("Content-Encoding") == "gzip") {
        inflated = std::make_unique<Poco::InflatingInputStream>(in, Poco::InflatingStreamBuf::STREAM_GZIP);
        source = inflated.get();
    }

    std::string failure;
    std::istringstream kept;
    if (wanted.recordName.empty() || wanted.keepText) {
        bool tooLong = false;
        const std::int64_t textCap = wanted.longText ? wanted.limits.replyBytes : OmbrixReplyLimits::TEXT_BYTES;
        reply.text = OmbrixBoundedReader::readText(*source, textCap, &guard, tooLong);
        guard.check();
        if (tooLong)
            failure = "The reply is longer than " + std::to_string(textCap) + " bytes";
        kept.str(reply.text);
        source = &kept;
    }
    if (!wanted.recordName.empty() && failure.empty()) {
        OmbrixXmlHandler handler(wanted.recordName);
        handler.setLimits(wanted.limits);
        if (wanted.recordSink)
            handler.setRecordSink(wanted.recordSink);
        if (wanted.recordName != COMMAND_RECORD)
            handler.keepCommandRecords(COMMAND_RECORD);
        OmbrixBoundedReader bounded(*source, wanted.limits.replyBytes, &guard, [&handler] { return handler.failed(); });
        std::istream xml(&bounded);
        try {
            OmbrixXmlParser::parse(handler, xml);
            reply.parsed = true;
        } catch (const Poco::Exception& exc) {
            guard.check(); // a time-out or a cancel is the real reason
            failure = exc.displayText();
        }
        if (bounded.capExceeded())
            failure = "The reply is larger than " + std::to_string(wanted.limits.replyBytes) + " bytes";
        if (!failure.empty()) {
            reply.parsed = false;
        } else {
            reply.records = handler.getParsedData();
            reply.recordCount = handler.recordsRead();
            reply.meta = handler.getMetaData();
            reply.commands = handler.getCommandRecords();
        }
    }

    // The body streams fail a body the connection cut or whose chunks do not parse: what was read
    // of it is no reply.
    if (failure.empty() && in.bad()) {
        guard.check();
        failure = "The reply's body was cut off or malformed";
    }
    if (failure.empty())
        keepWhenRead();
    if (!success && !wanted.statusIsCallers) {
        reply.outcome = outcomeOfStatus(reply.status);
        reply.error = "HTTP status " + statusText(reply.status, reply.reason);
        if (reply.parsed && reply.records.size() == 1 && wanted.recordName == COMMAND_RECORD)
            reply.error = recordValue(reply.records.front(), MESSAGE_KEY);
        return;
    }
    if (!failure.empty()) {
        reply.outcome = OmbrixOutcome::BadReply;
        reply.error = failure;
        return;
    }
    // A server that cannot serve a list answers with a failing command record; read as a list it
    // would be empty, and an empty listing may be taken for "everything was deleted".
    for (const RecordMap& command : reply.commands) {
        if (reply.recordCount == 0 && recordValue(command, RESULT_KEY) != SUCCESS_VALUE) {
            reply.outcome = OmbrixOutcome::Refused;
            reply.error = recordValue(command, MESSAGE_KEY);
            if (reply.error.empty())
                reply.error = "The server refused the request (result " + recordValue(command, RESULT_KEY) + ")";
            return;
        }
    }
    reply.outcome = OmbrixOutcome::Ok;
}

OmbrixRequest OmbrixConnector::formRequest(const std::string& apiPath, const FormFields& fields,
                                           const std::string& recordName, int timeoutSeconds, bool trace)
{
    OmbrixRequest request;
    request.path = apiPath;
    request.form = fields;
    request.recordName = recordName;
    request.timeoutSeconds = timeoutSeconds;
    request.trace = trace;
    return request;
}

OmbrixRequest OmbrixConnector::queryRequest(const std::string& apiPath, const std::string& recordName,
                                            int timeoutSeconds, bool trace)
{
    OmbrixRequest request;
    request.method = Poco::Net::HTTPRequest::HTTP_GET;
    request.path = apiPath;
    request.recordName = recordName;
    request.timeoutSeconds = timeoutSeconds;
    request.trace = trace;
    return request;
}

OmbrixReply OmbrixConnector::postForm(const std::string& apiPath, const FormFields& fields,
                                      const std::string& recordName, int timeoutSeconds, bool trace)
{
    return sendRequest(formRequest(apiPath, fields, recordName, timeoutSeconds, trace));
}

void OmbrixConnector::logUnexpectedRecordCount(const std::string& text, const OmbrixReply& reply) const
{
    rootLog().error(text + " (" + std::to_string(reply.records.size()) + " records, HTTP status " +
                    std::to_string(reply.status) + ")");
    OmbrixXmlHandler::printRecords(reply.meta, reply.records);
}

} // namespace Ombrix
