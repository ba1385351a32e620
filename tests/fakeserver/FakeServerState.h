#pragma once

#include "FakeServerData.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The fake server's state behind one lock. Tests and request handlers read and change it through
// `with` (any access) or the shortcuts below.
class FakeServerState {
public:
    static const std::string SESSION_COOKIE; // the session id
    static const std::string PROFILE_COOKIE; // the account name, as a second cookie

    FakeServerState();

    template <typename F>
    auto with(F&& f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_data);
    }

    void addAccount(const std::string& name, const std::string& password);
    void setTwoFactorCode(const std::string& account, const std::string& code);
    void setAdminApprovalRequired(const std::string& account, bool required);
    void addDeviceCode(const std::string& account, const std::string& code);
    void expireDeviceCode(const std::string& account, const std::string& code);
    // Approves the oldest open device access request and returns the code it yields ("" if none).
    std::string approveNextDeviceRequest();
    std::vector<FakeDeviceRequest> deviceRequests();

    // Marks every session expired: requests that need a login get 401 until the next login.
    void expireAllSessions();
    int liveSessionCount();

    void setStatusField(const std::string& key, const std::string& value);
    void removeStatusField(const std::string& key);
    void setRootRedirect(const std::string& location);

    // Queues a remote management command for a client id; returns its rid.
    std::string queueRmcCommand(const std::string& clientId, const std::string& commandId,
                                const std::string& message = std::string());
    std::vector<FakeRmcCommand> rmcQueue(const std::string& clientId);
    std::vector<std::string> acknowledgedRids();

    // Adds a file to an account's tree (folders made as needed).
    void putFile(const std::string& account, const std::string& path, const std::string& content);

private:
    std::mutex m_mutex;
    FakeServerData m_data;
};
