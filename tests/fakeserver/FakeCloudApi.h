#pragma once

#include "FakeFileRoutes.h"
#include "FakeRecordedRequest.h"
#include "FakeReply.h"
#include "FakeServerState.h"
#include "FakeSyncRoutes.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

// The server's API as the fake answers it: one route per request path (the file tree's routes
// come from FakeFileRoutes). Tests may replace a route or add one; later requests (the sync
// delta, for one) join as routes here.
class FakeCloudApi {
public:
    using Route = std::function<FakeReply(const FakeRecordedRequest&)>;

    explicit FakeCloudApi(FakeServerState& state);

    FakeReply handle(const FakeRecordedRequest& request);
    void setRoute(const std::string& path, Route route);

    // A request's field: the form body for a form POST, else the query.
    static std::string field(const FakeRecordedRequest& request, const std::string& name);
    static bool hasField(const FakeRecordedRequest& request, const std::string& name);
    // The 401 reply for a request that needs a live login session.
    static FakeReply notLoggedIn(const std::string& type);

private:
    FakeReply root(const FakeRecordedRequest& request);
    FakeReply loginGuest(const FakeRecordedRequest& request);
    FakeReply twoFactorLogin(const FakeRecordedRequest& request);
    FakeReply requestDeviceAccess(const FakeRecordedRequest& request);
    FakeReply authenticationInfo(const FakeRecordedRequest& request);
    FakeReply authenticateProfile(const FakeRecordedRequest& request);
    FakeReply systemStatus(const FakeRecordedRequest& request);
    FakeReply getRmcCommands(const FakeRecordedRequest& request);
    FakeReply ackRmcCommands(const FakeRecordedRequest& request);
    FakeReply recheckRecord(const FakeRecordedRequest& request);
    FakeReply addBackupRecord(const FakeRecordedRequest& request);

    // Opens a session and answers the login with its cookies.
    FakeReply loggedIn(FakeServerData& data, const std::string& type, const std::string& account,
                       const std::string& clientId);

    FakeServerState& m_state;
    FakeFileRoutes m_files;
    FakeSyncRoutes m_sync;
    std::mutex m_routesMutex;
    std::map<std::string, Route> m_routes;
};
