#pragma once

#include "FakeServerData.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The fake server's state behind one lock. Tests and request handlers read and change it through
// `with` (any access) or the shortcuts below.
class FakeServerState {
public:
    static const std::string SESSION_COOKIE; // the session id
    static const std::string PROFILE_COOKIE; // the account name, as a second cookie

    FakeServerState();

    template <typename F>
    auto with(F&& f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

    void addAccount(const std::string& name, const std::string& password);
    // An e-mail address the account also logs in with (the status then names the account).
    void setEmail(const std::string& account, const std::string& email);
    void setTwoFactorCode(const std::string& account, const std::string& code);
    void setAdminApprovalRequired(const std::string& account, bool required);
    void addDeviceCode(const std::string& account, const std::string& code);
    void expireDeviceCode(const std::string& account, const std::string& code);
    // Approves the oldest open device access request and returns the code it yields ("" if none).
    std::string approveNextDeviceRequest();
    std::vector<FakeDeviceRequest> deviceRequests();

    // Marks every session expired: requests that need a login get 401 until the next login.
    void expireAllSessions();
    int liveSessionCount();

    void setStatusField(const std::string& key, const std::string& value);
    void removeStatusField(const std::string& key);
    void setRootRedirect(const std::string& location);

    // Queues a remote management command for a client id; returns its rid.
    std::string queueRmcCommand(const std::string& clientId, const std::string& commandId,
                                const std::string& message = std::string());
    std::vector<FakeRmcCommand> rmcQueue(const std::string& clientId);
    std::vector<std::string> acknowledgedRids();
    // The paths of the recheck requests received, in order.
    std::vector<std::string> recheckedPaths();

    // Adds a file to an account's tree (folders made as needed).
    void putFile(const std::string& account, const std::string& path, const FakeContent& content,
                 Poco::Timestamp modified = Poco::Timestamp());
    void makeFolder(const std::string& account, const std::string& path);
    // Changes made on the server (by another device or the web interface): they reach a syncing
    // client through the delta, with "server" as their peer.
    bool removeItem(const std::string& account, const std::string& path);
    bool moveItem(const std::string& account, const std::string& from, const std::string& to);
    // A sync folder the folder list names beside "/<account>" (made when missing).
    void addSyncFolder(const std::string& account, const std::string& path, bool skipDetect = false);
    // Records per delta reply (0: all); faults for the next delta replies, in order.
    void setDeltaBatchSize(std::size_t records);
    // Whether a recheck of a path makes the next delta bring that item's record again.
    void setRecheckResends(bool resends);
    void addDeltaFault(const FakeSyncFault& fault);
    bool exists(const std::string& account, const std::string& path);
    // A copy of the node at `path`, or nullopt.
    std::optional<FakeFileNode> node(const std::string& account, const std::string& path);
    // The content of the file at `path`; throws std::invalid_argument when there is no such file.
    std::string fileContent(const std::string& account, const std::string& path);
    std::vector<std::string> childNames(const std::string& account, const std::string& folder);

    // Marks a file locked by `owner` (another user's lock when it is not the account itself).
    void lockFile(const std::string& account, const std::string& path, const std::string& owner,
                  bool readLock = false);
    void setPermission(const std::string& account, const std::string& path, bool read, bool write);
    // Adds a favourite list and returns its id.
    std::string addFavoriteList(const std::string& account, const std::string& name, const std::vector<std::string>& paths,
                                const std::string& type = "favorites");
    void setGzipListings(bool on);
    std::size_t pendingUploadCount();
    // The account's files may take `bytes` in all (-1: no limit); an upload past it is refused with
    // a text that names the quota.
    void setQuota(const std::string& account, std::int64_t bytes);
    // The next `count` uploads of the file at `path` (a plain upload, or any chunk of a chunked
    // one) are answered with `status` and `text` and store nothing.
    void failUploadOf(const std::string& account, const std::string& path, int status, const std::string& text,
                      int count = 1);
    // Bytes of all the account's files.
    std::int64_t usedBytes(const std::string& account);
    // Lets this server hand out `content` to whoever shows `token`, without a login.
    void grantDownloadToken(const std::string& token, const FakeContent& content);

private:
    std::mutex m_mutex;
    FakeServerData m_data;
};
