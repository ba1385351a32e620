#pragma once

#include "FakeRecordedRequest.h"
#include "FakeReply.h"
#include "FakeServerState.h"

#include <functional>
#include <map>
#include <string>

// The requests that work on an account's files, all served from the logged-in account's tree:
// listing, download, upload (plain and chunked), the explorer operations, locks, share links,
// access details, favourites and the installed applications.
class FakeFileRoutes {
public:
    using Route = std::function<FakeReply(const FakeRecordedRequest&)>;

    explicit FakeFileRoutes(FakeServerState& state);
    // Adds one route per request path to `routes`.
    void install(std::map<std::string, Route>& routes);

private:
    FakeReply getFileList(const FakeRecordedRequest& request);
    FakeReply downloadFile(const FakeRecordedRequest& request);
    FakeReply upload(const FakeRecordedRequest& request);
    FakeReply fileExists(const FakeRecordedRequest& request);
    FakeReply createFolder(const FakeRecordedRequest& request);
    FakeReply copyFile(const FakeRecordedRequest& request);
    FakeReply renameOrMove(const FakeRecordedRequest& request);
    FakeReply renameFile(const FakeRecordedRequest& request);
    FakeReply fileInfo(const FakeRecordedRequest& request);
    FakeReply pluginList(const FakeRecordedRequest& request);
    FakeReply deleteFile(const FakeRecordedRequest& request);
    FakeReply lock(const FakeRecordedRequest& request);
    FakeReply unlock(const FakeRecordedRequest& request);
    FakeReply quickShare(const FakeRecordedRequest& request);
    FakeReply accessDetails(const FakeRecordedRequest& request);
    FakeReply favoriteLists(const FakeRecordedRequest& request);
    FakeReply favoritesInList(const FakeRecordedRequest& request);

    FakeServerState& m_state;
};
