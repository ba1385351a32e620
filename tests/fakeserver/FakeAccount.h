#pragma once

#include "FakeFavoriteList.h"
#include "FakeFileTree.h"
#include "FakePermission.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// One account of the fake server: its credentials, its login policy and its files.
class FakeAccount {
public:
    std::string name;
    std::string password;
    std::string email;                   // non-empty: the account also logs in with this address
    std::string twoFactorCode;           // non-empty: a password login must answer this code
    bool adminApprovalRequired = false;  // device access requests wait for an administrator
    std::string securityQuestion;        // the profile login's question and its answer
    std::string securityAnswer;
    std::set<std::string> approvedDeviceCodes;
    std::set<std::string> expiredDeviceCodes; // approved once, session since timed out
    FakeFileTree files;                  // holds "/<name>" (My Files) from the start, "/SHARED" and
                                         // "/EXTERNAL" once something is put there
    std::map<std::string, FakePermission> permissions; // by full path; other paths: read and write
    std::map<std::string, std::string> shareIds;       // full path -> id of its share link
    std::vector<FakeFavoriteList> favoriteLists;
    // Bytes the account's files may take in all; an upload that would pass it is refused. -1: no limit.
    std::int64_t quotaBytes = -1;
};
