#include "FakeServerData.h"

#include "FakeServerState.h"

FakeAccount* FakeServerData::account(const std::string& name)
{
    auto it = accounts.find(name);
    return it == accounts.end() ? nullptr : &it->second;
}

FakeSession* FakeServerData::liveSession(const std::map<std::string, std::string>& cookies)
{
    auto cookie = cookies.find(FakeServerState::SESSION_COOKIE);
    if (cookie == cookies.end())
        return nullptr;
    auto it = sessions.find(cookie->second);
    if (it == sessions.end() || it->second.expired)
        return nullptr;
    return &it->second;
}

std::string FakeServerData::statusValue(const std::string& key) const
{
    for (const auto& [k, v] : status) {
        if (k == key)
            return v;
    }
    return std::string();
}
