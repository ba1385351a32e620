#pragma once

#include "FakeContent.h"

#include <Poco/Timestamp.h>

#include <cstdint>
#include <string>
#include <vector>

// One folder or file of an account's tree on the fake server.
class FakeFileNode {
public:
    struct Version {
        int number = 0;
        FakeContent content;
        Poco::Timestamp modified;
    };

    std::string path; // full server path, e.g. "/alice/docs/a.txt"
    std::string name;
    bool isFolder = false;
    FakeContent content;
    Poco::Timestamp modified;
    std::string uuid;
    int version = 1;
    std::vector<Version> versions; // earlier versions, oldest first
    std::uint64_t changeSeq = 0;   // the tree's change counter at this node's last change (its update version)
    std::uint64_t createSeq = 0;   // the change counter when it was created (its create version)
    std::string createPeer;        // who created it: a client id, or "server" for a change on the server
    std::string updatePeer;        // who changed it last
    std::string friendly;          // friendly name of the device that changed it last
    std::string lockOwner;         // account holding a lock, empty when unlocked
    bool readLock = false;

    std::int64_t size() const { return content.size(); }
};
