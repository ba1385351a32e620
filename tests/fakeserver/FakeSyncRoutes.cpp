/*
 * Serves the sync endpoints of the fake server from the shared state: `install` binds each path to
 * a member that reads the request outside the lock, then does all its work inside one
 * `m_state.with` call. Each handler first resolves a live session from the cookies and answers
 * with a failure reply when there is none. Folder lists and deltas are built from the account's
 * file tree, whose change counters become opaque status texts through FakeSyncState, and the reply
 * bodies are written with FakeXmlReply. Deltas also consume the queued faults one per
 * authenticated request.
 */
#include "FakeSyncRoutes.h"

#include "FakeCloudApi.h"
#include "FakeXmlReply.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>
#include <optional>

namespace {

// Returns the first field with this name; a missing field and an empty one both give "".
std::string queryValue(const FakeRecordedRequest& request, const std::string& name)
{
    // Only the query fields are searched, not the form body that FakeCloudApi::field reads.
    for (const auto& [n, v] : request.queryFields()) {
        if (n == name)
            return v;
    }
    return std::string();
}

// A sync request without a live session: the server says so in a plain reply.
FakeReply authenticationFailed(const std::string& type)
{
    return FakeReply::xml(FakeXmlReply::command(type, "0", "Authentication Failed"));
}

// Record dates use Poco's sortable format, the same one for live items and deletions.
std::string sortable(const Poco::Timestamp& time)
{
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// A change with a node becomes a live record; any other change must carry a deletion, which is
// dereferenced without a check. The "id" field must stay first, because the BadUuid fault
// overwrites the first field of the first record.
FakeXmlReply::Fields recordOf(const FakeFileTree::Change& change)
{
    if (const FakeFileNode* node = change.node) {
        return {{"id", node->uuid},
                {"updateversion", std::to_string(node->changeSeq)},
                {"updatepeer", node->updatePeer},
                {"createversion", std::to_string(node->createSeq)},
                {"createpeer", node->createPeer},
                {"isdeleted", "0"},
                {"type", node->isFolder ? "0" : "1"},
                {"flags", ""},
                {"name", node->name},
                {"parent", FakeFileTree::parentOf(node->path)},
                {"fullpath", node->path},
                {"size", std::to_string(node->isFolder ? 0 : node->size())},
                {"modified", sortable(node->modified)},
                {"attribs", ""},
                {"friendly", node->friendly}};
    }
    // Deletions report size 0 and a default Poco::Timestamp, which is the time the reply is built.
    const FakeFileTree::Deletion& gone = *change.deletion;
    return {{"id", gone.uuid},
            {"updateversion", std::to_string(gone.changeSeq)},
            {"updatepeer", gone.peer},
            {"createversion", std::to_string(gone.createSeq)},
            {"createpeer", gone.createPeer},
            {"isdeleted", "1"},
            {"type", gone.isFolder ? "0" : "1"},
            {"flags", ""},
            {"name", FakeFileTree::nameOf(gone.path)},
            {"parent", FakeFileTree::parentOf(gone.path)},
            {"fullpath", gone.path},
            {"size", "0"},
            {"modified", sortable(Poco::Timestamp())},
            {"attribs", ""},
            {"friendly", gone.friendly}};
}

// The paths of a folder-list body: "count=N&path1=...&pathN=...".
std::vector<std::string> sentPaths(const FakeRecordedRequest& request)
{
    // An unparsable or missing count gives no paths; empty path fields are skipped rather than
    // counted, so "count=3&path1=/a&path3=/b" yields two paths.
    std::vector<std::string> paths;
    int count = 0;
    if (!Poco::NumberParser::tryParse(FakeCloudApi::field(request, "count"), count))
        return paths;
    for (int i = 1; i <= count; ++i) {
        const std::string path = FakeCloudApi::field(request, "path" + std::to_string(i));
        if (!path.empty())
            paths.push_back(FakeFileTree::normalize(path));
    }
    return paths;
}

} // namespace

// Keeps a reference only, so the state must outlive these routes.
FakeSyncRoutes::FakeSyncRoutes(FakeServerState& state) : m_state(state) {}

void FakeSyncRoutes::install(std::map<std::string, Route>& routes)
{
    // Each lambda captures `this`, so this object must outlive the route map it fills.
    routes["/app/sync/getsyncfolderlist"] = [this](const FakeRecordedRequest& r) { return folderList(r, false); };
    routes["/app/sync/getsyncfolderstatusset"] = [this](const FakeRecordedRequest& r) { return folderList(r, true); };
    routes["/app/sync/getsyncdelta"] = [this](const FakeRecordedRequest& r) { return delta(r); };
    routes["/app/sync/skipupload"] = [this](const FakeRecordedRequest& r) { return skipUpload(r); };
    routes["/app/sync/getchecksum"] = [this](const FakeRecordedRequest& r) { return checksum(r); };
    routes["/app/sync/unlock"] = [this](const FakeRecordedRequest& r) { return lock(r, false); };
    routes["/app/sync/refreshlock"] = [this](const FakeRecordedRequest& r) { return lock(r, true); };
}

// Reads the query before taking the lock, so the parsing never runs under the state mutex.
FakeReply FakeSyncRoutes::skipUpload(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    // The full path is looked up as sent, without normalizing.
    const std::string path = queryValue(request, "fullpath");
    const std::string size = queryValue(request, "size");
    return m_state.with([&](FakeServerData& d) {
        FakeSession* session = d.liveSession(cookies);
        FakeAccount* account = session ? d.account(session->account) : nullptr;
        if (!account)
            return FakeCloudApi::notLoggedIn("skipupload");
        const FakeFileNode* node = account->files.find(path);
        // The skip is granted only for an existing file whose decimal size equals the sent text
        // exactly: size 12 matches "12" but not "012" or "12.0".
        if (!node || node->isFolder || std::to_string(node->size()) != size)
            return FakeReply::xml(FakeXmlReply::command("skipupload", "0", "Upload needed"));
        // Only granted skips are recorded, for tests to inspect.
        d.sync.skippedUploads.push_back(path);
        return FakeReply::xml(FakeXmlReply::command("skipupload", "1", "Upload skipped"));
    });
}

FakeReply FakeSyncRoutes::checksum(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    const std::string path = queryValue(request, "fullpath");
    return m_state.with([&](FakeServerData& d) {
        if (!d.liveSession(cookies))
            return FakeCloudApi::notLoggedIn("getchecksum");
        // Checksums exist only where a test put them in the map, keyed by the exact path string.
        auto it = d.sync.checksums.find(path);
        if (it == d.sync.checksums.end())
            return FakeReply::xml(FakeXmlReply::command("getchecksum", "0", "No checksum for " + path));
        return FakeReply::xml(FakeXmlReply::command("getchecksum", "1", it->second));
    });
}

FakeReply FakeSyncRoutes::lock(const FakeRecordedRequest& request, bool refresh)
{
    const auto cookies = request.cookies();
    const std::string name = queryValue(request, "name");
    const std::string element = refresh ? "lock" : "unlock";
    return m_state.with([&](FakeServerData& d) {
        if (!d.liveSession(cookies))
            return FakeCloudApi::notLoggedIn(refresh ? "refreshlock" : "unlock");
        // A lock is held when the client name is in the set; refreshing keeps it and counts the
        // refresh, releasing removes it, so a second release of the same name fails.
        const bool held = d.sync.lockedClients.count(name) > 0;
        if (held && refresh)
            ++d.sync.lockRefreshes;
        if (held && !refresh)
            d.sync.lockedClients.erase(name);
        // The root is "locks" or "unlocks", holding a single record named after the action.
        FakeXmlReply reply(element + "s");
        if (held)
            reply.record(element, {{"success", "true"}});
        else
            reply.record(element, {{"success", "false"}, {"reason", "No lock held by " + name}});
        return FakeReply::xml(reply.str());
    });
}

FakeReply FakeSyncRoutes::folderList(const FakeRecordedRequest& request, bool chosenOnly)
{
    const auto cookies = request.cookies();
    const std::vector<std::string> paths = sentPaths(request);
    const std::string friendly = queryValue(request, "friendly");
    // The session lookup and the account lookup both happen under the lock, so a concurrent
    // session expiry cannot slip between them.
    return m_state.with([&](FakeServerData& d) {
        FakeSession* session = d.liveSession(cookies);
        FakeAccount* account = session ? d.account(session->account) : nullptr;
        if (!account)
            return authenticationFailed(chosenOnly ? "getsyncfolderstatusset" : "getsyncfolderlist");
        // The last non-empty "friendly" of a client is kept and later names it as the editor of
        // its changes.
        if (!friendly.empty())
            d.sync.friendlyByClient[session->clientId] = friendly;

        std::vector<FakeSyncState::Folder> folders;
        // Skips duplicates and any path that is missing or not a folder, so the first occurrence
        // decides a folder's skipdetect flag.
        auto add = [&](const std::string& path, bool skipDetect) {
            for (const auto& f : folders) {
                if (f.path == path)
                    return;
            }
            const FakeFileNode* node = account->files.find(path);
            if (node && node->isFolder)
                folders.push_back(FakeSyncState::Folder{account->name, path, skipDetect});
        };
        // The full list starts with "/<account>" unless turned off in the state or by the status
        // field "disablemyfiles" being "1", then the configured folders of this account; the
        // status-set request lists only the sent paths.
        if (!chosenOnly) {
            if (d.sync.listMyFiles && d.statusValue("disablemyfiles") != "1")
                add("/" + account->name, false);
            for (const auto& f : d.sync.folders) {
                if (f.account == account->name)
                    add(f.path, f.skipDetect);
            }
        }
        for (const auto& path : paths)
            add(path, false);

        FakeXmlReply reply("syncfolders");
        // "total" counts folders after duplicates and non-folders were dropped, not the paths the
        // client sent.
        reply.meta({{"allowsync", d.sync.allowSync ? "1" : "0"}, {"total", std::to_string(folders.size())}});
        for (const auto& f : folders) {
            reply.record("syncfolder", {{"name", f.path},
                                        {"statusset", FakeSyncState::statusText(account->files.lastChangeUnder(f.path))},
                                        {"skipdetect", f.skipDetect ? "1" : "0"}});
        }
        return FakeReply::xml(reply.str());
    });
}

FakeReply FakeSyncRoutes::delta(const FakeRecordedRequest& request)
{
    const auto cookies = request.cookies();
    // The folder is normalized so its form matches the tree's paths.
    const std::string folder = FakeFileTree::normalize(queryValue(request, "path"));
    const std::string friendly = queryValue(request, "friendly");
    const std::string status = FakeCloudApi::field(request, "status");
    const bool acceptsGzip = Poco::toLower(request.header("Accept-Encoding")).find("gzip") != std::string::npos;
    return m_state.with([&](FakeServerData& d) {
        FakeSession* session = d.liveSession(cookies);
        FakeAccount* account = session ? d.account(session->account) : nullptr;
        if (!account)
            return authenticationFailed("getsyncdelta");
        if (!friendly.empty())
            d.sync.friendlyByClient[session->clientId] = friendly;
        // Only authenticated requests are counted and have their status recorded.
        ++d.sync.deltaRequests;
        d.sync.receivedStatuses.push_back(status);

        // An empty or foreign status gives 0, so the delta then lists every change under the
        // folder.
        const std::uint64_t since = FakeSyncState::statusSeq(status);
        const std::uint64_t last = account->files.lastChangeUnder(folder);
        std::vector<FakeFileTree::Change> changes = account->files.changesUnder(folder, since);
        // Without batching the reply brings the client up to date; `max` keeps a status ahead of
        // the tree from moving backwards.
        std::uint64_t upTo = std::max(last, since);
        // Example: since 5, changes 6 to 15, batch size 4 gives records 6 to 9 with remotestatus
        // seq=9 and remotefullstatusset seq=15; sending seq=9 back then yields 10 to 13.
        if (d.sync.batchSize > 0 && changes.size() > d.sync.batchSize) {
            changes.resize(d.sync.batchSize);
            upTo = changes.back().seq;
        }
        std::vector<FakeXmlReply::Fields> records;
        records.reserve(changes.size());
        for (const auto& change : changes)
            records.push_back(recordOf(change));

        // One fault is taken per authenticated delta request, in queue order; a request turned
        // away for lacking a session leaves the queue untouched.
        std::optional<FakeSyncFault> fault;
        if (!d.sync.deltaFaults.empty()) {
            fault = d.sync.deltaFaults.front();
            d.sync.deltaFaults.pop_front();
        }
        using Kind = FakeSyncFault::Kind;
        if (fault && fault->kind == Kind::ExtraRecords)
            records.insert(records.end(), fault->records.begin(), fault->records.end());
        // With no records the BadUuid fault has nothing to change and is used up anyway.
        if (fault && fault->kind == Kind::BadUuid && !records.empty())
            records.front().front().second = "not-a-uuid";
        // Counted after extra records were appended, so those are announced as real ones.
        std::size_t announced = records.size();
        if (fault && fault->kind == Kind::WrongNumRecords)
            ++announced;

        FakeXmlReply reply("syncdelta");
        reply.meta({{"status", fault && fault->kind == Kind::NotServerOk ? "SERVERBUSY" : "SERVEROK"},
                    {"localstatus", status},
                    {"remotestatus", FakeSyncState::statusText(upTo)},
                    {"remotefullstatusset", FakeSyncState::statusText(std::max(last, since))},
                    {"remotepeer", "server"},
                    {"numrecords", std::to_string(announced)},
                    {"syncprotocolversion", fault && fault->kind == Kind::WrongProtocol ? "1" : "2"}});
        for (auto& r : records)
            reply.record("record", std::move(r));
        FakeReply answer = FakeReply::xml(reply.str());
        // The gzip header is added to a plain body, and returning here skips the real compression.
        if (fault && fault->kind == Kind::NotGzip) {
            answer.headers.emplace_back("Content-Encoding", "gzip");
            return answer;
        }
        // Compression needs both the client's Accept-Encoding, matched case-insensitively, and the
        // state's switch.
        return acceptsGzip && d.sync.gzipDeltas ? FakeReply::gzipped(std::move(answer)) : answer;
    });
}
