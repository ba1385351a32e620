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
// first, cut into batches when the state asks for it.
class FakeSyncRoutes {
public:
    using Route = std::function<FakeReply(const FakeRecordedRequest&)>;

    explicit FakeSyncRoutes(FakeServerState& state);
    void install(std::map<std::string, Route>& routes);

private:
    FakeReply folderList(const FakeRecordedRequest& request, bool chosenOnly);
    FakeReply delta(const FakeRecordedRequest& request);

    FakeServerState& m_state;
};
