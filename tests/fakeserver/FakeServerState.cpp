/*
 * Gives tests a way to set up and inspect the fake server's data. Every call does its work in one
 * with() call, which passes the lambda the shared FakeServerData and returns what the lambda
 * returns. Calls that change an account's files go through serverTree, so those changes count as
 * made by the server. Asking about an unknown account throws std::invalid_argument to the test
 * rather than creating the account.
 */
#include "FakeServerState.h"

#include <stdexcept>

const std::string FakeServerState::SESSION_COOKIE = "OMBRIXSESSION";
const std::string FakeServerState::PROFILE_COOKIE = "OMBRIXPROFILE";

namespace {
FakeAccount& existing(FakeServerData& d, const std::string& name)
{
    // Uses find instead of operator[], so a typo in a test fails loudly instead of silently adding
    // an empty account.
    FakeAccount* a = d.account(name);
    if (!a)
        throw std::invalid_argument("no such account: " + name);
    return *a;
}
// The account's tree, with the server itself as the author of the next changes (another device,
// or the web interface).
FakeFileTree& serverTree(FakeServerData& d, const std::string& name)
{
    FakeFileTree& tree = existing(d, name).files;
    // Every server-side change resets the editor, so an editor set by an earlier client request
    // does not carry over to this change.
    tree.setEditor(FakeFileTree::Editor());
    return tree;
}
} // namespace

FakeServerState::FakeServerState()
{
    // The default status record, in order. setStatusField changes a value where it stands and
    // appends only new keys.
    m_data.status = {
        {"version", "2.0.0"},
        {"OS", "OMBRIX_LINUX"},
        {"rmclevel", "1"},
        {"disablemyfiles", "0"},
        {"networkfoldername", "Network Folders"},
        {"uploadrestrictions", "php|php5"},
        {"disabledotdot", "1"},
        {"allowbackup", "1"},
        {"allownetworkfoldersync", "1"},
        {"syncapilevel", "4"},
    };
}

void FakeServerState::addAccount(const std::string& name, const std::string& password)
{
    with([&](FakeServerData& d) {
        FakeAccount account;
        account.name = name;
        account.password = password;
        account.files.makeFolder("/" + name);
        // Replaces any account of the same name entirely, including its files and settings. The
        // new tree already holds the folder "/name".
        d.accounts[name] = std::move(account);
    });
}

void FakeServerState::setEmail(const std::string& account, const std::string& email)
{
    with([&](FakeServerData& d) { existing(d, account).email = email; });
}

void FakeServerState::setTwoFactorCode(const std::string& account, const std::string& code)
{
    with([&](FakeServerData& d) { existing(d, account).twoFactorCode = code; });
}

void FakeServerState::setAdminApprovalRequired(const std::string& account, bool required)
{
    with([&](FakeServerData& d) { existing(d, account).adminApprovalRequired = required; });
}

void FakeServerState::addDeviceCode(const std::string& account, const std::string& code)
{
    with([&](FakeServerData& d) { existing(d, account).approvedDeviceCodes.insert(code); });
}

void FakeServerState::expireDeviceCode(const std::string& account, const std::string& code)
{
    with([&](FakeServerData& d) {
        FakeAccount& a = existing(d, account);
        // The code is moved from the approved set to the expired set. It is still added to the
        // expired set even if it was never approved.
        a.approvedDeviceCodes.erase(code);
        a.expiredDeviceCodes.insert(code);
    });
}

std::string FakeServerState::approveNextDeviceRequest()
{
    return with([&](FakeServerData& d) {
        // Approves the first pending request whose account exists. Requests naming a missing
        // account are skipped and stay pending. Returns "" when nothing can be approved.
        for (auto& request : d.deviceRequests) {
            if (request.approved)
                continue;
            FakeAccount* a = d.account(request.account);
            if (!a)
                continue;
            request.approved = true;
            a->approvedDeviceCodes.insert(request.code);
            return request.code;
        }
        return std::string();
    });
}

std::vector<FakeDeviceRequest> FakeServerState::deviceRequests()
{
    return with([](FakeServerData& d) { return d.deviceRequests; });
}

void FakeServerState::expireAllSessions()
{
    with([](FakeServerData& d) {
        for (auto& entry : d.sessions)
            entry.second.expired = true;
    });
}

int FakeServerState::liveSessionCount()
{
    return with([](FakeServerData& d) {
        int n = 0;
        for (const auto& entry : d.sessions)
            n += entry.second.expired ? 0 : 1;
        return n;
    });
}

void FakeServerState::setStatusField(const std::string& key, const std::string& value)
{
    with([&](FakeServerData& d) {
        for (auto& field : d.status) {
            if (field.first == key) {
                field.second = value;
                // This return leaves only the lambda, after changing the first match in place, so
                // the key keeps its position.
                return;
            }
        }
        d.status.emplace_back(key, value);
    });
}

void FakeServerState::removeStatusField(const std::string& key)
{
    with([&](FakeServerData& d) {
        for (auto it = d.status.begin(); it != d.status.end();) {
            // erase returns the next iterator, so adjacent matches are not skipped and every entry
            // with that key is removed.
            it = it->first == key ? d.status.erase(it) : it + 1;
        }
    });
}

void FakeServerState::setRootRedirect(const std::string& location)
{
    with([&](FakeServerData& d) { d.rootRedirect = location; });
}

std::string FakeServerState::queueRmcCommand(const std::string& clientId, const std::string& commandId,
                                             const std::string& message)
{
    return with([&](FakeServerData& d) {
        // One counter serves all clients, so rids are unique across queues: the first call gives
        // "1", the next "2", whatever the client id.
        FakeRmcCommand command{std::to_string(d.nextRid++), commandId, message};
        d.rmcQueues[clientId].push_back(command);
        return command.rid;
    });
}

std::vector<FakeRmcCommand> FakeServerState::rmcQueue(const std::string& clientId)
{
    return with([&](FakeServerData& d) {
        // Uses find, so asking about an unknown client returns an empty list without creating a
        // queue for it.
        auto it = d.rmcQueues.find(clientId);
        return it == d.rmcQueues.end() ? std::vector<FakeRmcCommand>()
                                       : std::vector<FakeRmcCommand>(it->second.begin(), it->second.end());
    });
}

std::vector<std::string> FakeServerState::acknowledgedRids()
{
    return with([](FakeServerData& d) { return d.acknowledgedRids; });
}

std::vector<std::string> FakeServerState::recheckedPaths()
{
    return with([](FakeServerData& d) { return d.recheckedPaths; });
}

void FakeServerState::putFile(const std::string& account, const std::string& path, const FakeContent& content,
                              Poco::Timestamp modified)
{
    with([&](FakeServerData& d) { serverTree(d, account).putFile(path, content, modified); });
}

void FakeServerState::makeFolder(const std::string& account, const std::string& path)
{
    with([&](FakeServerData& d) { serverTree(d, account).makeFolder(path); });
}

bool FakeServerState::exists(const std::string& account, const std::string& path)
{
    return with([&](FakeServerData& d) { return existing(d, account).files.exists(path); });
}

std::optional<FakeFileNode> FakeServerState::node(const std::string& account, const std::string& path)
{
    // Returns a copy of the node, so the caller never holds a pointer into the tree once with()
    // has returned.
    return with([&](FakeServerData& d) -> std::optional<FakeFileNode> {
        const FakeFileNode* n = existing(d, account).files.find(path);
        if (!n)
            return std::nullopt;
        return *n;
    });
}

std::string FakeServerState::fileContent(const std::string& account, const std::string& path)
{
    const std::optional<FakeFileNode> n = node(account, path);
    // Missing paths and folders both throw. The content is read from the copy returned by node().
    if (!n || n->isFolder)
        throw std::invalid_argument("no such file: " + path);
    return n->content.str();
}

std::vector<std::string> FakeServerState::childNames(const std::string& account, const std::string& folder)
{
    return with([&](FakeServerData& d) {
        std::vector<std::string> names;
        for (const FakeFileNode* child : existing(d, account).files.children(folder))
            names.push_back(child->name);
        return names;
    });
}

void FakeServerState::lockFile(const std::string& account, const std::string& path, const std::string& owner,
                               bool readLock)
{
    with([&](FakeServerData& d) {
        // Goes to the tree directly rather than through serverTree, so setting a lock leaves the
        // current editor as it is.
        FakeFileNode* n = existing(d, account).files.find(path);
        if (!n)
            throw std::invalid_argument("no such item: " + path);
        n->lockOwner = owner;
        n->readLock = readLock;
    });
}

void FakeServerState::setPermission(const std::string& account, const std::string& path, bool read, bool write)
{
    with([&](FakeServerData& d) {
        // The key is normalized, so different spellings of one path reach the same entry. A
        // missing entry is created, then both flags are set.
        FakePermission& p = existing(d, account).permissions[FakeFileTree::normalize(path)];
        p.read = read;
        p.write = write;
    });
}

std::string FakeServerState::addFavoriteList(const std::string& account, const std::string& name,
                                             const std::vector<std::string>& paths, const std::string& type)
{
    return with([&](FakeServerData& d) {
        FakeAccount& a = existing(d, account);
        FakeFavoriteList list;
        // The id comes from the list count: an account's first list gets "fav-1", its second
        // "fav-2".
        list.id = "fav-" + std::to_string(a.favoriteLists.size() + 1);
        list.name = name;
        list.type = type;
        list.paths = paths;
        a.favoriteLists.push_back(list);
        return list.id;
    });
}

void FakeServerState::setGzipListings(bool on)
{
    with([&](FakeServerData& d) { d.gzipListings = on; });
}

std::size_t FakeServerState::pendingUploadCount()
{
    return with([](FakeServerData& d) { return d.pendingUploads.size(); });
}

void FakeServerState::setQuota(const std::string& account, std::int64_t bytes)
{
    with([&](FakeServerData& d) { existing(d, account).quotaBytes = bytes; });
}

void FakeServerState::failUploadOf(const std::string& account, const std::string& path, int status,
                                   const std::string& text, int count)
{
    with([&](FakeServerData& d) {
        // This call only checks that the account exists. The failure queue is keyed by the
        // normalized path alone, so the same path in two accounts shares one queue.
        existing(d, account);
        auto& queue = d.uploadFailures[FakeFileTree::normalize(path)];
        // A count of zero or less queues nothing.
        for (int i = 0; i < count; ++i)
            queue.emplace_back(status, text);
    });
}

std::int64_t FakeServerState::usedBytes(const std::string& account)
{
    return with([&](FakeServerData& d) { return existing(d, account).files.usedBytes(); });
}

void FakeServerState::grantDownloadToken(const std::string& token, const FakeContent& content)
{
    with([&](FakeServerData& d) { d.downloadTokens[token] = content; });
}

bool FakeServerState::removeItem(const std::string& account, const std::string& path)
{
    return with([&](FakeServerData& d) { return serverTree(d, account).remove(path); });
}

bool FakeServerState::moveItem(const std::string& account, const std::string& from, const std::string& to)
{
    return with([&](FakeServerData& d) { return serverTree(d, account).move(from, to); });
}

void FakeServerState::addSyncFolder(const std::string& account, const std::string& path, bool skipDetect)
{
    with([&](FakeServerData& d) {
        // The folder is created in the account's tree first, and then registered for sync under
        // its normalized path.
        serverTree(d, account).makeFolder(path);
        d.sync.folders.push_back(FakeSyncState::Folder{account, FakeFileTree::normalize(path), skipDetect});
    });
}

void FakeServerState::setDeltaBatchSize(std::size_t records)
{
    // Stores the number of records per delta batch for later sync replies to use.
    with([&](FakeServerData& d) { d.sync.batchSize = records; });
}

void FakeServerState::setRecheckResends(bool resends)
{
    with([&](FakeServerData& d) { d.sync.recheckResends = resends; });
}

void FakeServerState::addDeltaFault(const FakeSyncFault& fault)
{
    with([&](FakeServerData& d) { d.sync.deltaFaults.push_back(fault); });
}
