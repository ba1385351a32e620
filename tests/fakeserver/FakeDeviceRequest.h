#pragma once

#include <string>

// One device access request as the server's web site would show it to the user or administrator.
class FakeDeviceRequest {
public:
    std::string account;
    std::string clientId;
    std::string displayName;
    std::string code;      // the code the approval yields
    bool approved = false;
};
