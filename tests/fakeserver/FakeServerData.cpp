/*
 * Lookups over the server's maps that return pointers into them. A pointer stays valid until its
 * entry is erased. None of these methods locks anything, so callers must already hold
 * FakeServerState's guard.
 */
#include "FakeServerData.h"

#include "FakeServerState.h"

#include <Poco/String.h>

FakeAccount* FakeServerData::account(const std::string& name)
{
    auto it = accounts.find(name);
    return it == accounts.end() ? nullptr : &it->second;
}

FakeAccount* FakeServerData::accountForLogin(const std::string& userid)
{
    // A match by account name comes first. Only then are e-mail addresses compared, and accounts
    // with no address are skipped. If two accounts share an address, the first in name order wins.
    if (FakeAccount* byName = account(userid))
        return byName;
    for (auto& [name, a] : accounts) {
        if (!a.email.empty() && Poco::icompare(a.email, userid) == 0)
            return &a;
    }
    return nullptr;
}

FakeSession* FakeServerData::liveSession(const std::map<std::string, std::string>& cookies)
{
    auto cookie = cookies.find(FakeServerState::SESSION_COOKIE);
    if (cookie == cookies.end())
        return nullptr;
    auto it = sessions.find(cookie->second);
    // Expired sessions stay in the map but count here as absent.
    if (it == sessions.end() || it->second.expired)
        return nullptr;
    return &it->second;
}

std::string FakeServerData::statusValue(const std::string& key) const
{
    // Returns the first value for that key, or "" when the key is absent.
    for (const auto& [k, v] : status) {
        if (k == key)
            return v;
    }
    return std::string();
}
