/*
 * Serves the fake server's file routes: listing, download, upload, existence check, folder
 * creation, copy, rename or move, info, delete, lock, quick share, access details and favourites.
 * install maps each URL path to a member. Each member reads its request fields first, then works
 * under the server state's lock, mostly through withAccount, which resolves the session's account
 * and sets its client as the tree's editor. Permissions come from the nearest setting at or above
 * a path. Replies are XML built with FakeXmlReply, or plain text with HTTP statuses. Chunked
 * uploads wait in pendingUploads between requests.
 */
#include "FakeFileRoutes.h"

#include "FakeCloudApi.h"
#include "FakeXmlReply.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <sstream>

namespace {

// Returns a random UUID with its dashes removed. It serves as a download token and, cut to 12
// characters, as a share id.
std::string randomToken()
{
    std::string text = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    return Poco::remove(text, '-');
}

// The logged-in account; its tree records the session's client as the author of what follows.
FakeAccount* sessionAccount(FakeServerData& d, const FakeRecordedRequest& request)
{
    // If liveSession finds no session for the cookies, or the session's account lookup fails, the
    // result is null and callers answer with a login refusal.
    FakeSession* session = d.liveSession(request.cookies());
    FakeAccount* account = session ? d.account(session->account) : nullptr;
    if (account)
        account->files.setEditor(d.sync.editorFor(session->clientId));
    return account;
}

std::string join(const std::string& folder, const std::string& name)
{
    // Joins with a single slash and passes the result through FakeFileTree::normalize, the same
    // form the tree lookups in this file receive.
    return FakeFileTree::normalize(folder + "/" + name);
}

bool validName(const std::string& name)
{
    // Rejects empty names, "." and "..", and any slash or NUL. A name that passes can only add one
    // segment directly under the folder it is joined to.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The nearest setting on the path or above it; read and write where nothing is set.
FakePermission permissionFor(const FakeAccount& account, const std::string& path)
{
    // Walks upward with parentOf until a setting is found, and stops at "/". For example, with a
    // setting only on "/alice/docs", the path "/alice/docs/a/b.txt" finds it after two parent
    // steps.
    std::string p = FakeFileTree::normalize(path);
    while (true) {
        auto it = account.permissions.find(p);
        if (it != account.permissions.end())
            return it->second;
        if (p == "/")
            return FakePermission();
        p = FakeFileTree::parentOf(p);
    }
}

bool isTopFolder(const FakeAccount& account, const std::string& path)
{
    const std::string p = FakeFileTree::normalize(path);
    // The top folders are the account's home "/<name>", "/SHARED" and "/EXTERNAL". Callers refuse
    // to rename, move, delete or quick-share them, and rename permission is withheld for them.
    return p == "/" + account.name || p == "/SHARED" || p == "/EXTERNAL";
}

bool lockedByOther(const FakeFileNode& node, const FakeAccount& account)
{
    // An unlocked node, or one locked by this same account, does not block the caller. Only
    // another account's lock blocks.
    return !node.lockOwner.empty() && node.lockOwner != account.name;
}

std::string withThousands(std::int64_t value)
{
    std::string digits = std::to_string(value);
    // Inserts a comma every three digits, counting from the right. For 1234567 (7 digits), a comma
    // goes at index 4 and then at index 1, giving "1,234,567". Working leftward keeps the earlier
    // insert positions valid.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string displaySize(std::int64_t bytes)
{
    std::ostringstream out;
    // precision(3) in the default float format means three significant digits. So 1536 bytes shows
    // as "1.5 KB" and 1234567 bytes as "1.18 MB".
    out.precision(3);
    // The thresholds are binary: 1 << 30 (1073741824) for GB, 1 << 20 for MB, and 1024 for KB.
    // Anything below 1024 is printed as whole bytes.
    if (bytes >= (1 << 30))
        out << static_cast<double>(bytes) / (1 << 30) << " GB";
    else if (bytes >= (1 << 20))
        out << static_cast<double>(bytes) / (1 << 20) << " MB";
    else if (bytes >= 1024)
        out << static_cast<double>(bytes) / 1024 << " KB";
    else
        out << bytes << " B";
    return out.str();
}

FakeXmlReply::Fields entryFields(const FakeAccount& account, const FakeFileNode& node, const std::string& displayName)
{
    // Builds the field set shared by listings, fileinfo and favourites. Flags are "1" or "0"
    // strings. A folder gets an empty size and "0" fullsize. Download needs a file plus read
    // permission, rename also excludes top folders, and isshared reads "public" once quickShare
    // has given the path an id.
    const FakePermission permission = permissionFor(account, node.path);
    const bool file = !node.isFolder;
    const std::string yes = "1";
    const std::string no = "0";
    return {
        {"path", node.path},
        {"dirpath", FakeFileTree::parentOf(node.path)},
        {"name", displayName},
        {"type", file ? "file" : "dir"},
        {"size", file ? displaySize(node.size()) : std::string()},
        {"fullsize", withThousands(file ? node.size() : 0)},
        {"modified", Poco::DateTimeFormatter::format(node.modified, Poco::DateTimeFormat::SORTABLE_FORMAT)},
        {"modifiedepoch", std::to_string(node.modified.epochTime())},
        {"isshared", account.shareIds.count(node.path) ? "public" : ""},
        {"candownload", file && permission.read ? yes : no},
        {"canupload", permission.write ? yes : no},
        {"canrename", permission.write && !isTopFolder(account, node.path) ? yes : no},
        {"showquickedit", file ? yes : no},
        {"showlockunlock", file ? yes : no},
        {"locked", node.lockOwner.empty() ? no : yes},
        {"lockedby", node.lockOwner},
        {"uuid", node.uuid},
        {"version", std::to_string(node.version)},
    };
}

// Serves a request for the logged-in account under the state's lock; without a live session the
// answer is `type`'s login refusal.
template <typename Serve>
FakeReply withAccount(FakeServerState& state, const FakeRecordedRequest& request, const std::string& type,
                      Serve&& serve)
{
    return state.with([&](FakeServerData& d) {
        FakeAccount* account = sessionAccount(d, request);
        if (!account)
            return FakeCloudApi::notLoggedIn(type);
        return serve(d, *account);
    });
}

FakeReply command(const std::string& type, bool ok, const std::string& message)
{
    // Success is carried only in the body's "1" or "0" result. The HTTP status is whatever
    // FakeReply::xml uses without a status argument.
    return FakeReply::xml(FakeXmlReply::command(type, ok ? "1" : "0", message));
}

// One "bytes=" range of the Range header against a size: false when there is no usable range
// (the whole file is sent); `satisfiable` false when the range lies outside the file.
bool parseRange(const std::string& header, std::int64_t size, std::int64_t& first, std::int64_t& last,
                bool& satisfiable)
{
    satisfiable = true;
    const std::string prefix = "bytes=";
    // A header that does not start with "bytes=", or that lists several ranges, is ignored, and
    // the caller then sends the whole file.
    if (header.compare(0, prefix.size(), prefix) != 0 || header.find(',') != std::string::npos)
        return false;
    const std::string spec = Poco::trim(header.substr(prefix.size()));
    const auto dash = spec.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string a = spec.substr(0, dash);
    const std::string b = spec.substr(dash + 1);
    Poco::Int64 from = 0;
    Poco::Int64 to = 0;
    // The suffix form "-N" asks for the last N bytes. For size 1000 and "bytes=-300", first is 700
    // and last is 999. An N larger than the file starts at 0.
    if (a.empty()) {
        if (!Poco::NumberParser::tryParse64(b, to) || to <= 0)
            return false;
        // An empty file has no last byte to return, so a suffix range on it is answered with 416.
        if (size == 0) {
            satisfiable = false;
            return true;
        }
        first = std::max<std::int64_t>(0, size - to);
        last = size - 1;
        return true;
    }
    // This handles the open form "A-" and the closed form "A-B". A bad number, or a B below A,
    // makes the header unusable rather than unsatisfiable.
    if (!Poco::NumberParser::tryParse64(a, from) || from < 0)
        return false;
    if (!b.empty() && (!Poco::NumberParser::tryParse64(b, to) || to < from))
        return false;
    // A start at or past the end cannot be satisfied. For example, size 1000 with "bytes=1000-"
    // leads to a 416 reply.
    if (from >= size) {
        satisfiable = false;
        return true;
    }
    first = from;
    // An end beyond the file is clipped. For size 1000, "bytes=900-5000" gives 900 to 999.
    last = b.empty() ? size - 1 : std::min<std::int64_t>(to, size - 1);
    return true;
}

FakeReply serveContent(const FakeRecordedRequest& request, const FakeContent& content)
{
    const std::int64_t size = content.size();
    // Only a range that parseRange accepts changes the reply. Without the header, or with an
    // unusable one, the full content goes out through FakeReply::file's default status.
    if (request.hasHeader("Range")) {
        std::int64_t first = 0;
        std::int64_t last = 0;
        bool satisfiable = true;
        if (parseRange(request.header("Range"), size, first, last, satisfiable)) {
            if (!satisfiable) {
                FakeReply reply = FakeReply::text("Requested range not satisfiable", 416);
                reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                return reply;
            }
            // Both ends are inclusive. For example, "bytes=0-99" sends 100 bytes with
            // Content-Range "bytes 0-99/<size>".
            FakeReply reply = FakeReply::file(content, first, last - first + 1, 206);
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                            "/" + std::to_string(size));
            return reply;
        }
    }
    return FakeReply::file(content, 0, size);
}

std::string queryValue(const FakeRecordedRequest& request, const std::string& name)
{
    // Returns the first matching field's value. An absent field and an empty value both give "",
    // and hasQueryValue exists to tell these two cases apart.
    for (const auto& [n, v] : request.queryFields()) {
        if (n == name)
            return v;
    }
    return std::string();
}

bool hasQueryValue(const FakeRecordedRequest& request, const std::string& name)
{
    for (const auto& field : request.queryFields()) {
        if (field.first == name)
            return true;
    }
    return false;
}

Poco::Timestamp uploadDate(const std::string& text)
{
    Poco::DateTime parsed;
    int tzd = 0;
    // tzd receives the zone differential in seconds that the parser reports, and it is subtracted
    // to reach UTC. Empty or unparsable text falls through to a default Poco::Timestamp, which is
    // the current time.
    if (!text.empty() && Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, parsed, tzd))
        return parsed.timestamp() - Poco::Timespan(tzd, 0);
    return Poco::Timestamp();
}

} // namespace

FakeFileRoutes::FakeFileRoutes(FakeServerState& state) : m_state(state) {}

// Each lambda captures this, so the FakeFileRoutes object must outlive the routes map. Assigning
// to a key replaces any route already installed for that path.
void FakeFileRoutes::install(std::map<std::string, Route>& routes)
{
    routes["/core/getfilelist"] = [this](const FakeRecordedRequest& r) { return getFileList(r); };
    routes["/core/downloadfile"] = [this](const FakeRecordedRequest& r) { return downloadFile(r); };
    routes["/upload"] = [this](const FakeRecordedRequest& r) { return upload(r); };
    routes["/app/explorer/fileexists"] = [this](const FakeRecordedRequest& r) { return fileExists(r); };
    routes["/app/explorer/createfolder"] = [this](const FakeRecordedRequest& r) { return createFolder(r); };
    routes["/app/explorer/copyfile"] = [this](const FakeRecordedRequest& r) { return copyFile(r); };
    routes["/app/explorer/renameormove"] = [this](const FakeRecordedRequest& r) { return renameOrMove(r); };
    routes["/app/explorer/renamefile"] = [this](const FakeRecordedRequest& r) { return renameFile(r); };
    routes["/core/fileinfo"] = [this](const FakeRecordedRequest& r) { return fileInfo(r); };
    routes["/core/getpluginlaunchlist"] = [this](const FakeRecordedRequest& r) { return pluginList(r); };
    routes["/app/explorer/deletefile"] = [this](const FakeRecordedRequest& r) { return deleteFile(r); };
    routes["/core/lock"] = [this](const FakeRecordedRequest& r) { return lock(r); };
    routes["/core/unlock"] = [this](const FakeRecordedRequest& r) { return unlock(r); };
    routes["/app/plimtor/quickshare"] = [this](const FakeRecordedRequest& r) { return quickShare(r); };
    routes["/core/getaccessdetailsforpath"] = [this](const FakeRecordedRequest& r) { return accessDetails(r); };
    routes["/core/getallfavoritelists"] = [this](const FakeRecordedRequest& r) { return favoriteLists(r); };
    routes["/core/getfavoritesinlist"] = [this](const FakeRecordedRequest& r) { return favoritesInList(r); };
}

FakeReply FakeFileRoutes::getFileList(const FakeRecordedRequest& request)
{
    const std::string path = FakeCloudApi::field(request, "path");
    // The gzip wish is read before the lock. Gzip is applied only when Accept-Encoding mentions
    // gzip and the server data has gzipListings set.
    const bool acceptsGzip = Poco::toLower(request.header("Accept-Encoding")).find("gzip") != std::string::npos;
    return withAccount(m_state, request, "getfilelist", [&](FakeServerData& d, FakeAccount& account) {
        FakeXmlReply reply("entries");
        const std::string p = FakeFileTree::normalize(path);
        // The root listing is synthesized. It holds only those of the three top folders that exist
        // in the tree, shown under display names, and it never allows uploads.
        if (p == "/") {
            std::vector<std::pair<std::string, std::string>> tops{{"/" + account.name, "My Files"},
                                                                  {"/SHARED", "Shared with Me"},
                                                                  {"/EXTERNAL", d.statusValue("networkfoldername")}};
            FakeXmlReply::Fields meta{{"path", "/"}, {"isroot", "1"}, {"canupload", "0"}, {"apiv", "2"},
                                      {"enablerealtimesync", "1"}};
            std::vector<FakeXmlReply::Fields> entries;
            for (const auto& [top, name] : tops) {
                if (const FakeFileNode* node = account.files.find(top))
                    entries.push_back(entryFields(account, *node, name));
            }
            // total counts the top folders actually found, which can be fewer than three.
            meta.emplace_back("total", std::to_string(entries.size()));
            reply.meta(meta);
            for (auto& e : entries)
                reply.record("entry", std::move(e));
        } else {
            const FakeFileNode* folder = account.files.find(p);
            // A missing path and a path that names a file both get a failing command body with
            // status 404.
            if (!folder || !folder->isFolder)
                return FakeReply::xml(FakeXmlReply::command("getfilelist", "0", "Folder not found"), 404);
            const auto children = account.files.children(p);
            const FakePermission permission = permissionFor(account, p);
            reply.meta({{"path", p},
                        {"isroot", "0"},
                        {"canupload", permission.write && p != "/SHARED" && p != "/EXTERNAL" ? "1" : "0"},
                        {"apiv", "2"},
                        {"enablerealtimesync", "1"},
                        {"total", std::to_string(children.size())}});
            for (const FakeFileNode* child : children)
                reply.record("entry", entryFields(account, *child, child->name));
        }
        FakeReply answer = FakeReply::xml(reply.str());
        return acceptsGzip && d.gzipListings ? FakeReply::gzipped(std::move(answer)) : answer;
    });
}

FakeReply FakeFileRoutes::downloadFile(const FakeRecordedRequest& request)
{
    return m_state.with([&](FakeServerData& d) {
        // A dltoken request needs no session. The token alone selects the content that was stored
        // when the redirect was issued, and Range still applies. The token is not removed here.
        if (hasQueryValue(request, "dltoken")) {
            auto it = d.downloadTokens.find(queryValue(request, "dltoken"));
            if (it == d.downloadTokens.end())
                return FakeReply::text("Download link not valid", 403);
            return serveContent(request, it->second);
        }
        FakeAccount* account = sessionAccount(d, request);
        if (!account)
            return FakeCloudApi::notLoggedIn("downloadfile");
        const std::string filepath = queryValue(request, "filepath");
        const std::string filename = queryValue(request, "filename");
        // Callers name the folder and the file, or the file's full path and its name.
        const FakeFileNode* node = validName(filename) ? account->files.find(join(filepath, filename)) : nullptr;
        // This is the fallback for the second form: filepath is the file itself, and a non-empty
        // filename must equal its name. For example, filepath "/alice/a.txt" with filename "a.txt"
        // first tries "/alice/a.txt/a.txt", misses, then finds the file here.
        if (!node || node->isFolder) {
            node = account->files.find(filepath);
            if (node && (node->isFolder || (!filename.empty() && node->name != filename)))
                node = nullptr;
        }
        if (!node || node->isFolder)
            return FakeReply::text("File not found", 404);
        if (!permissionFor(*account, node->path).read)
            return FakeReply::text("Permission denied", 403);
        // A redirect happens only when the server data enables it and the caller sends redirect=1.
        // The content is stored under a fresh token, through the grantDownload hook when one is
        // set, and the client gets a 302 to downloadRedirectBase.
        if (d.redirectDownloads && queryValue(request, "redirect") == "1") {
            const std::string token = randomToken();
            if (d.grantDownload)
                d.grantDownload(token, node->content);
            else
                d.downloadTokens[token] = node->content;
            std::string name;
            // Percent-encodes &, =, +, ?, # and / as well, so the name stays a single query value
            // in the Location URL.
            Poco::URI::encode(node->name, "&=+?#/", name);
            FakeReply reply = FakeReply::text("", 302, "text/html");
            reply.headers.emplace_back("Location", d.downloadRedirectBase + "/core/downloadfile?dltoken=" + token +
                                                       "&filename=" + name);
            return reply;
        }
        return serveContent(request, node->content);
    });
}

FakeReply FakeFileRoutes::upload(const FakeRecordedRequest& request)
{
    const std::string folderPath = queryValue(request, "path");
    // The presence of offset, not its value, selects the chunked path. So "offset=" with no number
    // still goes the chunked way and is rejected below as an invalid offset.
    const bool chunked = hasQueryValue(request, "offset");
    const std::string offsetText = queryValue(request, "offset");
    const bool complete = queryValue(request, "complete") == "1";
    const bool overwrite = queryValue(request, "overwrite") == "1";
    const Poco::Timestamp modified = uploadDate(queryValue(request, "date"));
    return m_state.with([&](FakeServerData& d) {
        FakeAccount* account = sessionAccount(d, request);
        if (!account)
            return FakeReply::text("Upload failed: session not valid, login required", 401);
        // A body that the multipart parser rejected is reported before any part is examined.
        if (!request.multipartError.empty())
            return FakeReply::text("Upload failed: bad request body: " + request.multipartError, 400);
        const FakeFormPart* part = nullptr;
        // Only the first part that has a file name is used. Any other form parts are ignored.
        for (const auto& p : request.parts) {
            if (p.hasFileName) {
                part = &p;
                break;
            }
        }
        if (!part)
            return FakeReply::text("Upload failed: no file in the request", 400);
        if (!validName(part->fileName))
            return FakeReply::text("Upload failed: invalid file name", 400);
        const FakeFileNode* folder = account->files.find(folderPath);
        if (!folder || !folder->isFolder)
            return FakeReply::text("Upload failed: target folder not found", 404);
        if (!permissionFor(*account, folder->path).write)
            return FakeReply::text("Upload failed: permission denied", 403);
        const std::string target = join(folder->path, part->fileName);
        // Each request consumes one queued planned failure for this target. It also discards any
        // partial chunked upload for the target, so the client must restart from offset 0.
        auto failure = d.uploadFailures.find(target);
        if (failure != d.uploadFailures.end() && !failure->second.empty()) {
            const auto [status, text] = failure->second.front();
            failure->second.pop_front();
            d.pendingUploads.erase(account->name + "\n" + target);
            return FakeReply::text(text, status);
        }
        std::int64_t replaced = 0;
        if (const FakeFileNode* existing = account->files.find(target)) {
            // replaced is the size of the existing file that an overwrite would free, so the quota
            // is judged on the net change. A folder frees nothing.
            replaced = existing->isFolder ? 0 : existing->size();
            if (existing->isFolder)
                return FakeReply::text("Upload failed: a folder has that name", 409);
            if (!overwrite)
                return FakeReply::text("Upload failed: file exists", 409);
            // These existing-file checks run on every chunk, not only on the first one.
            if (lockedByOther(*existing, *account))
                return FakeReply::text("Upload failed: file is locked by another user", 423);
        }
        // What the account would hold once this upload (so far) is stored.
        const auto overQuota = [&](std::int64_t uploaded) {
            // A negative quotaBytes means no limit. For example, with a quota of 1000, 900 bytes
            // used, and a 300-byte file replaced by 350 bytes: 900 - 300 + 350 = 950, so the
            // upload is allowed.
            return account->quotaBytes >= 0 && account->files.usedBytes() - replaced + uploaded > account->quotaBytes;
        };
        const std::string quotaText = "Upload failed: storage quota exceeded";
        // A single-request upload hands the whole part to putFile at once, with the requested
        // date.
        if (!chunked) {
            if (overQuota(part->content.size()))
                return FakeReply::text(quotaText, 403);
            account->files.putFile(target, part->content, modified);
            return FakeReply::text("OK");
        }

        Poco::Int64 offset = -1;
        if (!Poco::NumberParser::tryParse64(offsetText, offset) || offset < 0)
            return FakeReply::text("Upload failed: invalid offset", 400);
        const std::string key = account->name + "\n" + target;
        auto pending = d.pendingUploads.find(key);
        // Offset 0 always starts over and replaces any earlier partial upload for the same account
        // and target. Any other offset must equal the bytes already received: after chunks of 100
        // and 50 bytes, only offset 150 continues.
        if (offset == 0) {
            FakePendingUpload fresh;
            fresh.path = target;
            pending = d.pendingUploads.insert_or_assign(key, std::move(fresh)).first;
        } else if (pending == d.pendingUploads.end() || pending->second.size != offset) {
            return FakeReply::text("Upload failed: offset does not continue the upload", 400);
        }
        // The quota is checked against everything received so far plus this chunk. Going over
        // discards the whole partial upload.
        if (overQuota(pending->second.size + part->content.size())) {
            d.pendingUploads.erase(pending);
            return FakeReply::text(quotaText, 403);
        }
        pending->second.chunks.push_back(part->content);
        pending->second.size += part->content.size();
        // Only complete=1 joins the chunks and writes the file. Until then the tree is untouched
        // and each chunk simply answers OK.
        if (complete) {
            account->files.putFile(target, FakeContent::join(pending->second.chunks), modified);
            d.pendingUploads.erase(pending);
        }
        return FakeReply::text("OK");
    });
}

FakeReply FakeFileRoutes::fileExists(const FakeRecordedRequest& request)
{
    const std::string path = FakeCloudApi::field(request, "file");
    return withAccount(m_state, request, "fileexists", [&](FakeServerData&, FakeAccount& account) {
        // The command always reports success "1". The message carries "1" or "0" for whether the
        // path exists.
        return FakeReply::xml(FakeXmlReply::command("fileexists", "1", account.files.exists(path) ? "1" : "0"));
    });
}

FakeReply FakeFileRoutes::createFolder(const FakeRecordedRequest& request)
{
    const std::string type = "createfolder";
    const std::string parent = FakeCloudApi::field(request, "path");
    const std::string name = FakeCloudApi::field(request, "name");
    return withAccount(m_state, request, type, [&](FakeServerData&, FakeAccount& account) {
        const FakeFileNode* folder = account.files.find(parent);
        if (!folder || !folder->isFolder)
            return command(type, false, "Parent folder not found");
        if (!validName(name))
            return command(type, false, "Invalid folder name");
        if (!permissionFor(account, folder->path).write)
            return command(type, false, "Permission denied");
        const std::string target = join(folder->path, name);
        // Any existing node, file or folder, blocks the name.
        if (account.files.exists(target))
            return command(type, false, "A file or folder with the same name already exists");
        account.files.makeFolder(target);
        return command(type, true, "Folder created");
    });
}

FakeReply FakeFileRoutes::copyFile(const FakeRecordedRequest& request)
{
    const std::string type = "copyfile";
    const std::string folder = FakeCloudApi::field(request, "path");
    const std::string name = FakeCloudApi::field(request, "name");
    const std::string copyTo = FakeCloudApi::field(request, "copyto");
    return withAccount(m_state, request, type, [&](FakeServerData&, FakeAccount& account) {
        // The source is the entry called name inside path. Write permission is checked on the
        // target folder only.
        const std::string source = join(folder, name);
        if (!validName(name) || !account.files.exists(source))
            return command(type, false, "Source not found");
        const FakeFileNode* target = account.files.find(copyTo);
        if (!target || !target->isFolder)
            return command(type, false, "Target folder not found");
        if (!permissionFor(account, target->path).write)
            return command(type, false, "Permission denied");
        if (account.files.exists(join(target->path, name)))
            return command(type, false, "A file or folder with the same name already exists");
        // The same-name check runs first, so a false return from copy is reported as copying a
        // folder into itself.
        if (!account.files.copy(source, target->path))
            return command(type, false, "Cannot copy a folder into itself");
        return command(type, true, "Copied");
    });
}

namespace {

// Moves `from` to `to` in the account's tree, as the rename and move requests of type `type` do.
FakeReply moveNode(FakeAccount& account, const std::string& type, const std::string& from, const std::string& to,
                   bool overwrite)
{
    const FakeFileNode* source = account.files.find(from);
    if (!source)
        return command(type, false, "Source not found");
    // The checks run in order: the source must exist, must not be a top folder, and must not be
    // locked by another account. Only then is the target looked at.
    if (isTopFolder(account, source->path))
        return command(type, false, "A top folder cannot be renamed or moved");
    if (lockedByOther(*source, account))
        return command(type, false, "File is locked by another user");
    const std::string target = FakeFileTree::normalize(to);
    const FakeFileNode* parent = account.files.find(FakeFileTree::parentOf(target));
    // The target's parent must be an existing folder and its last segment a valid name. For
    // example, "/alice/docs/new.txt" needs "/alice/docs" to exist.
    if (!parent || !parent->isFolder || !validName(FakeFileTree::nameOf(target)))
        return command(type, false, "Target folder not found");
    // A move needs write permission on the source path and on the destination folder.
    if (!permissionFor(account, source->path).write || !permissionFor(account, parent->path).write)
        return command(type, false, "Permission denied");
    if (const FakeFileNode* existing = account.files.find(target)) {
        // With overwrite, an existing file at the target is removed before the move. A folder at
        // the target, or a target equal to the source, is refused even with overwrite.
        if (!overwrite || existing->isFolder || target == source->path)
            return command(type, false, "A file or folder with the same name already exists");
        account.files.remove(target);
    }
    if (!account.files.move(source->path, target))
        return command(type, false, "Cannot move a folder into itself");
    // Both renames and moves report "Renamed".
    return command(type, true, "Renamed");
}

} // namespace

FakeReply FakeFileRoutes::renameOrMove(const FakeRecordedRequest& request)
{
    const std::string type = "renameormove";
    const std::string from = FakeCloudApi::field(request, "fromname");
    const std::string to = FakeCloudApi::field(request, "toname");
    // fromname and toname are full paths. Only "1" turns overwrite on.
    const bool overwrite = FakeCloudApi::field(request, "overwrite") == "1";
    return withAccount(m_state, request, type, [&](FakeServerData&, FakeAccount& account) {
        return moveNode(account, type, from, to, overwrite);
    });
}

FakeReply FakeFileRoutes::renameFile(const FakeRecordedRequest& request)
{
    const std::string type = "renamefile";
    const std::string folder = FakeCloudApi::field(request, "path");
    const std::string name = FakeCloudApi::field(request, "name");
    const std::string newName = FakeCloudApi::field(request, "newname");
    return withAccount(m_state, request, type, [&](FakeServerData&, FakeAccount& account) {
        // Both names are checked before joining, so each path stays directly inside folder. This
        // route never overwrites an existing node.
        if (!validName(name) || !validName(newName))
            return command(type, false, "Invalid name");
        return moveNode(account, type, join(folder, name), join(folder, newName), false);
    });
}

FakeReply FakeFileRoutes::fileInfo(const FakeRecordedRequest& request)
{
    const std::string path = queryValue(request, "file");
    return withAccount(m_state, request, "fileinfo", [&](FakeServerData&, FakeAccount& account) {
        const FakeFileNode* node = account.files.find(path);
        // A missing node gets a failing command body with the default status, unlike getfilelist's
        // 404.
        if (!node)
            return FakeReply::xml(FakeXmlReply::command("fileinfo", "0", "File not found"));
        return FakeReply::xml(FakeXmlReply("fileinfo").record("entry", entryFields(account, *node, node->name)).str());
    });
}

FakeReply FakeFileRoutes::pluginList(const FakeRecordedRequest& request)
{
    return withAccount(m_state, request, "getpluginlaunchlist", [&](FakeServerData& d, FakeAccount&) {
        FakeXmlReply reply("plugins");
        // Each configured plugin's field set becomes one record, in d.plugins order. The account
        // is needed only for the login check.
        for (const auto& plugin : d.plugins)
            reply.record("plugin", plugin);
        return FakeReply::xml(reply.str());
    });
}

FakeReply FakeFileRoutes::deleteFile(const FakeRecordedRequest& request)
{
    const std::string type = "deletefile";
    const std::string folder = FakeCloudApi::field(request, "path");
    const std::string name = FakeCloudApi::field(request, "name");
    return withAccount(m_state, request, type, [&](FakeServerData&, FakeAccount& account) {
        const FakeFileNode* node = validName(name) ? account.files.find(join(folder, name)) : nullptr;
        if (!node)
            return command(type, false, "File not found");
        if (isTopFolder(account, node->path))
            return command(type, false, "A top folder cannot be deleted");
        if (lockedByOther(*node, account))
            return command(type, false, "File is locked by another user");
        if (!permissionFor(account, node->path).write)
            return command(type, false, "Permission denied");
        account.files.remove(node->path);
        return command(type, true, "Deleted");
    });
}

FakeReply FakeFileRoutes::lock(const FakeRecordedRequest& request)
{
    const std::string type = "lock";
    const std::string path = FakeCloudApi::field(request, "path");
    const bool readLock = FakeCloudApi::field(request, "readlock") == "1";
    return withAccount(m_state, request, type, [&](FakeServerData&, FakeAccount& account) {
        FakeFileNode* node = account.files.find(path);
        if (!node || node->isFolder)
            return command(type, false, "File not found");
        // Any existing lock, even the caller's own, makes a second lock fail. The readlock flag is
        // stored as sent and is cleared only by unlock.
        if (!node->lockOwner.empty())
            return command(type, false, "File is already locked by " + node->lockOwner);
        node->lockOwner = account.name;
        node->readLock = readLock;
        return command(type, true, "File locked");
    });
}

FakeReply FakeFileRoutes::unlock(const FakeRecordedRequest& request)
{
    const std::string type = "unlock";
    const std::string path = FakeCloudApi::field(request, "path");
    return withAccount(m_state, request, type, [&](FakeServerData&, FakeAccount& account) {
        FakeFileNode* node = account.files.find(path);
        if (!node || node->isFolder)
            return command(type, false, "File not found");
        // Unlocking an unlocked file fails rather than succeeding quietly. Only the account that
        // holds the lock may release it.
        if (node->lockOwner.empty())
            return command(type, false, "File is not locked");
        if (node->lockOwner != account.name)
            return command(type, false, "File is locked by another user");
        node->lockOwner.clear();
        node->readLock = false;
        return command(type, true, "File unlocked");
    });
}

FakeReply FakeFileRoutes::quickShare(const FakeRecordedRequest& request)
{
    const std::string type = "quickshare";
    const std::string path = FakeCloudApi::field(request, "sharelocation");
    return withAccount(m_state, request, type, [&](FakeServerData& d, FakeAccount& account) {
        const FakeFileNode* node = account.files.find(path);
        // A missing path and a top folder get the same "Path not found" answer.
        if (!node || isTopFolder(account, node->path))
            return command(type, false, "Path not found");
        // operator[] creates the entry on the first share. The id is kept after that, so sharing
        // the same path again returns the same id and URL.
        std::string& id = account.shareIds[node->path];
        if (id.empty())
            id = randomToken().substr(0, 12);
        return FakeReply::xml(FakeXmlReply("shares")
                                  .record("share", {{"shareid", id},
                                                    {"shareurl", d.baseUrl + "/url/" + id},
                                                    {"sharelocation", node->path},
                                                    {"sharename", node->name}})
                                  .str());
    });
}

FakeReply FakeFileRoutes::accessDetails(const FakeRecordedRequest& request)
{
    const std::string path = FakeCloudApi::field(request, "fullpath");
    return withAccount(m_state, request, "getaccessdetailsforpath", [&](FakeServerData&, FakeAccount& account) {
        FakeXmlReply reply("permissions");
        // An unknown path yields an empty permissions list rather than an error.
        if (const FakeFileNode* node = account.files.find(path)) {
            const FakePermission permission = permissionFor(account, node->path);
            reply.record("permission", {{"path", node->path},
                                        {"read", permission.read ? "1" : "0"},
                                        {"write", permission.write ? "1" : "0"}});
        }
        return FakeReply::xml(reply.str());
    });
}

FakeReply FakeFileRoutes::favoriteLists(const FakeRecordedRequest& request)
{
    const std::string type = FakeCloudApi::field(request, "type");
    return withAccount(m_state, request, "getallfavoritelists", [&](FakeServerData&, FakeAccount& account) {
        FakeXmlReply reply("favoritelists");
        for (const auto& list : account.favoriteLists) {
            // Only lists whose type exactly equals the requested type are returned.
            if (list.type == type)
                reply.record("favoritelist", {{"id", list.id}, {"name", list.name}, {"type", list.type}});
        }
        return FakeReply::xml(reply.str());
    });
}

FakeReply FakeFileRoutes::favoritesInList(const FakeRecordedRequest& request)
{
    const std::string id = FakeCloudApi::field(request, "id");
    return withAccount(m_state, request, "getfavoritesinlist", [&](FakeServerData&, FakeAccount& account) {
        FakeXmlReply reply("entries");
        for (const auto& list : account.favoriteLists) {
            // If several lists share the id, their entries are concatenated. Paths that no longer
            // exist in the tree are skipped without any error.
            if (list.id != id)
                continue;
            for (const auto& path : list.paths) {
                if (const FakeFileNode* node = account.files.find(path))
                    reply.record("entry", entryFields(account, *node, node->name));
            }
        }
        return FakeReply::xml(reply.str());
    });
}
