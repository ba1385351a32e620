#pragma once

#include <string>

// A cookie session made by a successful login.
class FakeSession {
public:
    std::string id;
    std::string account;
    std::string clientId;
    bool expired = false;
};
