#pragma once

#include "FakeRecordedRequest.h"
#include "FakeReply.h"
#include "FakeServerState.h"

#include <functional>
#include <map>
#include <string>

// The sync API: the folder list, the status sets of chosen folders and the delta of one folder,
// all served from the logged-in account's versioned tree. Status texts come from the tree's
// change counter; deltas list live items and deletions after the status the client sent, oldest
// first, cut into batches when the state asks for it. Beside them the per-record requests: skip an
// upload of a file the server already holds at that size, the checksum of a path, and the release
// and refresh of a client's sync lock (these answer a request without a live session with a 401).
class FakeSyncRoutes {
public:
    using Route = std::function<FakeReply(const FakeRecordedRequest&)>;

    explicit FakeSyncRoutes(FakeServerState& state);
    void install(std::map<std::string, Route>& routes);

private:
    FakeReply folderList(const FakeRecordedRequest& request, bool chosenOnly);
    FakeReply delta(const FakeRecordedRequest& request);
    FakeReply skipUpload(const FakeRecordedRequest& request);
    FakeReply checksum(const FakeRecordedRequest& request);
    // The sync lock of a client: released, or refreshed.
    FakeReply lock(const FakeRecordedRequest& request, bool refresh);

    FakeServerState& m_state;
};
