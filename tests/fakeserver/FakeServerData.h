#pragma once

#include "FakeAccount.h"
#include "FakeContent.h"
#include "FakeDeviceRequest.h"
#include "FakePendingUpload.h"
#include "FakeRmcCommand.h"
#include "FakeSession.h"
#include "FakeSyncState.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Everything the fake server knows. Reached only through FakeServerState, which guards it.
class FakeServerData {
public:
    std::map<std::string, FakeAccount> accounts;
    std::map<std::string, FakeSession> sessions;            // by session id
    std::map<std::string, std::string> twoFactorTokens;     // token -> account
    std::vector<FakeDeviceRequest> deviceRequests;
    std::vector<std::pair<std::string, std::string>> status; // the system status record, in order
    std::vector<std::vector<std::pair<std::string, std::string>>> plugins; // the installed applications' records
    std::map<std::string, std::deque<FakeRmcCommand>> rmcQueues; // by client id
    std::vector<std::string> acknowledgedRids;
    std::uint64_t nextRid = 1;
    std::string rootRedirect; // non-empty: GET "/" answers 302 with this Location

    std::string baseUrl;      // how clients reach this server (for share links)
    std::string dataFolder;   // where large file contents are kept; "" keeps them in memory
    bool gzipListings = true; // compress listings for clients that accept gzip
    // Chunked uploads under way, by account and full server path.
    std::map<std::string, FakePendingUpload> pendingUploads;
    // Uploads to a full server path that fail, in order: the status and text of each answer.
    std::map<std::string, std::deque<std::pair<int, std::string>>> uploadFailures;
    // Downloads asked with "redirect=1" get a 302 to "/core/downloadfile" under this base (empty: a
    // path of this server), where a token stands in for the login. The grant tells the server
    // behind the base about the token (none: this server serves it itself).
    bool redirectDownloads = false;
    std::string downloadRedirectBase;
    std::function<void(const std::string& token, const FakeContent& content)> grantDownload;
    std::map<std::string, FakeContent> downloadTokens; // tokens this server accepts, with what they fetch
    std::vector<std::string> recheckedPaths;            // the "path" of every recheck request, in order
    FakeSyncState sync;
    // The backup records clients reported, each as its form fields in order.
    std::vector<std::vector<std::pair<std::string, std::string>>> backupRecords;

    FakeAccount* account(const std::string& name);
    // The account a login names: by its name or, case-blind, by its e-mail address.
    FakeAccount* accountForLogin(const std::string& userid);
    // The live session named by a request's cookies, or nullptr.
    FakeSession* liveSession(const std::map<std::string, std::string>& cookies);
    std::string statusValue(const std::string& key) const;
};
