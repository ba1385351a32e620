#pragma once

#include "FakeFileTree.h"

#include <set>
#include <string>

// One account of the fake server: its credentials, its login policy and its files.
class FakeAccount {
public:
    std::string name;
    std::string password;
    std::string twoFactorCode;           // non-empty: a password login must answer this code
    bool adminApprovalRequired = false;  // device access requests wait for an administrator
    std::set<std::string> approvedDeviceCodes;
    std::set<std::string> expiredDeviceCodes; // approved once, session since timed out
    FakeFileTree files;                  // holds "/<name>" (My Files) from the start
};
