/*
 * Answers the fake server's API requests by path. The constructor fills a route table from the
 * file and sync route sets and from this class's own handlers. handle looks up the request's path
 * and runs its route, or answers 404. Handlers read their fields from the form body or the query,
 * then work on the shared FakeServerData inside m_state.with. Logins open sessions and set
 * cookies, and later requests get a 401 unless their cookies name a live session. Remote commands,
 * rechecks and backup records are kept in that data for tests to read back.
 */
#include "FakeCloudApi.h"

#include "FakeXmlReply.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/UUIDGenerator.h>

namespace {
// A random UUID without its dashes, which is 32 hex digits. It serves as session id and two-factor
// token, and its first 8 characters as a device code.
std::string randomToken()
{
    std::string text = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    return Poco::remove(text, '-');
}

// Session cookies apply to every path of the server and are HttpOnly.
Poco::Net::HTTPCookie sessionCookie(const std::string& name, const std::string& value)
{
    Poco::Net::HTTPCookie cookie(name, value);
    cookie.setPath("/");
    cookie.setHttpOnly(true);
    return cookie;
}
} // namespace

FakeCloudApi::FakeCloudApi(FakeServerState& state) : m_state(state), m_files(state), m_sync(state)
{
    // The file and sync routes go in first, so on a path they share with the entries below, the
    // entry below wins.
    m_files.install(m_routes);
    m_sync.install(m_routes);
    m_routes["/"] = [this](const FakeRecordedRequest& r) { return root(r); };
    m_routes["/core/loginguest"] = [this](const FakeRecordedRequest& r) { return loginGuest(r); };
    m_routes["/core/2falogin"] = [this](const FakeRecordedRequest& r) { return twoFactorLogin(r); };
    m_routes["/core/requestdeviceaccess"] = [this](const FakeRecordedRequest& r) { return requestDeviceAccess(r); };
    m_routes["/core/getsystemstatus"] = [this](const FakeRecordedRequest& r) { return systemStatus(r); };
    m_routes["/core/getrmccommands"] = [this](const FakeRecordedRequest& r) { return getRmcCommands(r); };
    m_routes["/core/ackrmccommands"] = [this](const FakeRecordedRequest& r) { return ackRmcCommands(r); };
    m_routes["/app/sync/recheckrecord"] = [this](const FakeRecordedRequest& r) { return recheckRecord(r); };
    m_routes["/app/backup/addbackuprecord"] = [this](const FakeRecordedRequest& r) { return addBackupRecord(r); };
}

void FakeCloudApi::setRoute(const std::string& path, Route route)
{
    // Replaces any route already set for that path.
    std::lock_guard<std::mutex> lock(m_routesMutex);
    m_routes[path] = std::move(route);
}

FakeReply FakeCloudApi::handle(const FakeRecordedRequest& request)
{
    // The route is copied under the lock and run after the lock is released. A slow route does not
    // block other lookups, and a setRoute during the call affects only later requests.
    Route route;
    {
        std::lock_guard<std::mutex> lock(m_routesMutex);
        auto it = m_routes.find(request.path());
        if (it != m_routes.end())
            route = it->second;
    }
    if (!route)
        return FakeReply::text("Not found: " + request.path(), 404);
    return route(request);
}

namespace {
// A multipart POST (an upload) carries its fields in the query; other POSTs in their form body.
bool isFormPost(const FakeRecordedRequest& request)
{
    // True only for a POST whose content type, in any letter case, does not start with
    // "multipart/". A GET or an upload reads the query.
    return request.method == "POST" && Poco::toLower(request.header("Content-Type")).rfind("multipart/", 0) != 0;
}
} // namespace

std::string FakeCloudApi::field(const FakeRecordedRequest& request, const std::string& name)
{
    // The first field with the name wins. A missing field gives an empty string, so hasField is
    // needed to tell missing from empty.
    const auto fields = isFormPost(request) ? request.formFields() : request.queryFields();
    for (const auto& [n, v] : fields) {
        if (n == name)
            return v;
    }
    return std::string();
}

bool FakeCloudApi::hasField(const FakeRecordedRequest& request, const std::string& name)
{
    const auto fields = isFormPost(request) ? request.formFields() : request.queryFields();
    for (const auto& f : fields) {
        if (f.first == name)
            return true;
    }
    return false;
}

FakeReply FakeCloudApi::notLoggedIn(const std::string& type)
{
    // A reply code of 0 in the XML, sent with HTTP status 401.
    return FakeReply::xml(FakeXmlReply::command(type, "0", "Session not valid, login required"), 401);
}

FakeReply FakeCloudApi::root(const FakeRecordedRequest&)
{
    // With no redirect set, the root answers a plain page; otherwise it answers a 302 to that
    // location.
    const std::string location = m_state.with([](FakeServerData& d) { return d.rootRedirect; });
    if (location.empty())
        return FakeReply::text("<html><body>Ombrix</body></html>", 200, "text/html");
    FakeReply reply = FakeReply::text("", 302, "text/html");
    reply.headers.emplace_back("Location", location);
    return reply;
}

FakeReply FakeCloudApi::loggedIn(FakeServerData& data, const std::string& type, const std::string& account,
                                 const std::string& clientId)
{
    // Each login opens a new session, even for a client that already has one. The profile cookie
    // carries the account name.
    FakeSession session{randomToken(), account, clientId, false};
    data.sessions[session.id] = session;
    FakeReply reply = FakeReply::xml(FakeXmlReply::command(type, "1", "Login successful"));
    reply.cookies.push_back(sessionCookie(FakeServerState::SESSION_COOKIE, session.id));
    reply.cookies.push_back(sessionCookie(FakeServerState::PROFILE_COOKIE, account));
    return reply;
}

FakeReply FakeCloudApi::loginGuest(const FakeRecordedRequest& request)
{
    const std::string type = "loginguest";
    const std::string userid = field(request, "userid");
    const std::string clientId = field(request, "remote_client_id");
    return m_state.with([&](FakeServerData& d) {
        // When dsc is present, the device-code path runs and the password is never checked.
        FakeAccount* account = d.accountForLogin(userid);
        if (hasField(request, "dsc")) {
            const std::string code = field(request, "dsc");
            // An expired code is checked before an approved one, so a code in both sets gets reply
            // 10. An unknown account or code gets 0.
            if (account && account->expiredDeviceCodes.count(code))
                return FakeReply::xml(FakeXmlReply::command(type, "10", "Device session expired, login again"));
            if (account && account->approvedDeviceCodes.count(code))
                return loggedIn(d, type, account->name, clientId);
            return FakeReply::xml(FakeXmlReply::command(type, "0", "Invalid device code"));
        }
        // A missing password fails even when the account's password is empty; hasField makes that
        // distinction.
        if (!account || !hasField(request, "password") || field(request, "password") != account->password)
            return FakeReply::xml(FakeXmlReply::command(type, "0", "Invalid username or password"));
        // With a two-factor code set, no session is opened yet. A token tied to the account name
        // is stored and returned as the message of a code 3 reply, for 2falogin to redeem.
        if (!account->twoFactorCode.empty()) {
            const std::string token = randomToken();
            d.twoFactorTokens[token] = account->name;
            return FakeReply::xml(FakeXmlReply::command(type, "3", token));
        }
        return loggedIn(d, type, account->name, clientId);
    });
}

FakeReply FakeCloudApi::twoFactorLogin(const FakeRecordedRequest& request)
{
    const std::string type = "2falogin";
    const std::string userid = field(request, "userid");
    const std::string code = field(request, "code");
    const std::string token = field(request, "token");
    const std::string clientId = field(request, "remote_client_id");
    return m_state.with([&](FakeServerData& d) {
        auto it = d.twoFactorTokens.find(token);
        FakeAccount* account = d.accountForLogin(userid);
        // The token must exist and belong to the account of userid, and the code must match. On
        // failure the token is kept, so another attempt can follow.
        if (it == d.twoFactorTokens.end() || !account || it->second != account->name || code != account->twoFactorCode)
            return FakeReply::xml(FakeXmlReply::command(type, "0", "Invalid security code"));
        // A used token is erased, so it opens only one session.
        d.twoFactorTokens.erase(it);
        return loggedIn(d, type, account->name, clientId);
    });
}

FakeReply FakeCloudApi::requestDeviceAccess(const FakeRecordedRequest& request)
{
    const std::string type = "requestdeviceaccess";
    const std::string userid = field(request, "userid");
    return m_state.with([&](FakeServerData& d) {
        FakeAccount* account = d.accountForLogin(userid);
        if (!account)
            return FakeReply::xml(FakeXmlReply::command(type, "0", "Unknown account"));
        // Each call records a new request with a fresh 8-character code, even for a client that
        // already asked.
        FakeDeviceRequest device;
        device.account = account->name;
        device.clientId = field(request, "remote_client_id");
        device.displayName = field(request, "remote_client_disp_name");
        device.code = randomToken().substr(0, 8);
        d.deviceRequests.push_back(device);
        // Reply 2 when an administrator must approve, else reply 1.
        if (account->adminApprovalRequired)
            return FakeReply::xml(FakeXmlReply::command(type, "2", "Request submitted, waiting for admin approval"));
        return FakeReply::xml(FakeXmlReply::command(type, "1", "Approve this device on the web site"));
    });
}

FakeReply FakeCloudApi::systemStatus(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    return m_state.with([&](FakeServerData& d) {
        // The status fields are copied as they are. currentprofile is added only when the cookies
        // name a live session.
        FakeXmlReply::Fields fields(d.status.begin(), d.status.end());
        if (FakeSession* session = d.liveSession(cookies))
            fields.emplace_back("currentprofile", session->account);
        return FakeReply::xml(FakeXmlReply("systemstatus").record("status", fields).str());
    });
}

FakeReply FakeCloudApi::getRmcCommands(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    const std::string clientId = field(request, "remote_client_id");
    // Fetching leaves the queue as it is; only ackRmcCommands removes commands.
    return m_state.with([&](FakeServerData& d) {
        if (!d.liveSession(cookies))
            return notLoggedIn("getrmccommands");
        FakeXmlReply reply("rmc_commands");
        // operator[] makes an empty queue for a client with none, so an unknown client gets total
        // 0 and no records.
        const auto& queue = d.rmcQueues[clientId];
        reply.meta({{"total", std::to_string(queue.size())}});
        for (const auto& command : queue) {
            // Commands keep queue order; each record carries rid, remote_command_id and message.
            reply.record("rmc_command", {{"rid", command.rid},
                                         {"remote_command_id", command.commandId},
                                         {"message", command.message}});
        }
        return FakeReply::xml(reply.str());
    });
}

FakeReply FakeCloudApi::ackRmcCommands(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    const std::string clientId = field(request, "remote_client_id");
    const std::string rids = field(request, "command_rids");
    return m_state.with([&](FakeServerData& d) {
        if (!d.liveSession(cookies))
            return notLoggedIn("ackrmccommands");
        auto& queue = d.rmcQueues[clientId];
        // Rids are split on "#" and trimmed, so "r1# r2" gives "r1" and "r2". Empty tokens are
        // skipped below.
        Poco::StringTokenizer tokens(rids, "#", Poco::StringTokenizer::TOK_TRIM);
        for (const auto& rid : tokens) {
            if (rid.empty())
                continue;
            // Every rid is recorded as acknowledged, even one not in the queue, and every queued
            // entry with that rid is removed.
            d.acknowledgedRids.push_back(rid);
            for (auto it = queue.begin(); it != queue.end();)
                it = it->rid == rid ? queue.erase(it) : it + 1;
        }
        return FakeReply::xml(FakeXmlReply::command("ackrmccommands", "1", "Acknowledged"));
    });
}

FakeReply FakeCloudApi::recheckRecord(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    const std::string path = field(request, "path");
    return m_state.with([&](FakeServerData& d) {
        FakeSession* session = d.liveSession(cookies);
        if (!session)
            return notLoggedIn("recheckrecord");
        d.recheckedPaths.push_back(path);
        // With recheckResends set, the file at that path in the session's account is restamped.
        // The path is recorded either way.
        if (d.sync.recheckResends) {
            if (FakeAccount* account = d.account(session->account))
                account->files.restamp(path);
        }
        return FakeReply::xml(FakeXmlReply::command("recheckrecord", "1", "Recheck queued"));
    });
}

FakeReply FakeCloudApi::addBackupRecord(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    return m_state.with([&](FakeServerData& d) {
        if (!d.liveSession(cookies))
            return notLoggedIn("addbackuprecord");
        const std::string name = field(request, "backup_set_name");
        // The backup set name is required. The stored record is every form field of the request.
        if (name.empty())
            return FakeReply::xml(FakeXmlReply::command("addbackuprecord", "0", "Backup set name missing"));
        d.backupRecords.push_back(request.formFields());
        return FakeReply::xml(FakeXmlReply::command("addbackuprecord", "1", "Backup recorded"));
    });
}
