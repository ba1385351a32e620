#pragma once

#include <string>

// What the login dialog shows and the user types: the server address, the account, the password
// (password mode only) and the mode.
struct LoginForm {
    std::string url;
    std::string account;
    std::string password;
    bool useCode = false; // device-code mode: the password row is hidden
};
