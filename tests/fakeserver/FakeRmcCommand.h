#pragma once

#include <string>

// A remote management command queued for one client id until acknowledged.
class FakeRmcCommand {
public:
    std::string rid;
    std::string commandId; // "10000" message, "10001" wipe and block, "10002" block
    std::string message;
};
