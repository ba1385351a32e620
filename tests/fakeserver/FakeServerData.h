#pragma once

#include "FakeAccount.h"
#include "FakeDeviceRequest.h"
#include "FakeRmcCommand.h"
#include "FakeSession.h"

#include <cstdint>
#include <deque>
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
    std::map<std::string, std::deque<FakeRmcCommand>> rmcQueues; // by client id
    std::vector<std::string> acknowledgedRids;
    std::uint64_t nextRid = 1;
    std::string rootRedirect; // non-empty: GET "/" answers 302 with this Location

    FakeAccount* account(const std::string& name);
    // The live session named by a request's cookies, or nullptr.
    FakeSession* liveSession(const std::map<std::string, std::string>& cookies);
    std::string statusValue(const std::string& key) const;
};
