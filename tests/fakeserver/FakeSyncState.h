#pragma once

#include "FakeFileTree.h"
#include "FakeSyncFault.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// The fake server's side of the sync API: which folders an account syncs, how deltas are cut
// into batches, the faults of the next delta replies, and what clients sent.
class FakeSyncState {
public:
    struct Folder {
        std::string account;
        std::string path;
        bool skipDetect = false;
    };

    // Sync folders beside the account's own "/<account>" (shared and network folders).
    std::vector<Folder> folders;
    bool listMyFiles = true;      // the folder list names "/<account>"
    bool allowSync = true;        // meta "allowsync"
    std::size_t batchSize = 0;    // records per delta reply; 0: all at once
    bool gzipDeltas = true;       // compress deltas for clients that accept gzip
    bool recheckResends = false;  // a recheck of a path sends its item's record again in the next delta
    std::deque<FakeSyncFault> deltaFaults; // for the next delta replies, in order
    std::map<std::string, std::string> friendlyByClient; // from the sync requests' "friendly"
    std::vector<std::string> receivedStatuses;           // the decoded "status" of every delta request
    int deltaRequests = 0;
    // The per-record requests: the server's checksum of a full path (set by tests), the full
    // paths whose uploads the server agreed to skip, the client names (the requests' "name") that
    // hold the sync lock, and the refreshes of that lock it granted.
    std::map<std::string, std::string> checksums;
    std::vector<std::string> skippedUploads;
    std::set<std::string> lockedClients;
    int lockRefreshes = 0;

    // The status text of a folder whose newest change has counter `seq`. Opaque to the client,
    // and with '&' and '=' in it, so that it only survives a request when it is form-encoded.
    static std::string statusText(std::uint64_t seq) { return "seq=" + std::to_string(seq) + "&peer=server"; }
    // The change counter a status text stands for; 0 (everything) for an empty or foreign text.
    static std::uint64_t statusSeq(const std::string& text);

    FakeFileTree::Editor editorFor(const std::string& clientId) const;
};
