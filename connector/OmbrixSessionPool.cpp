#include "OmbrixSessionPool.h"

#include "OmbrixReadAheadSocket.h"
#include "OmbrixSessionWatch.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>

#include <poll.h>

namespace Ombrix {

OmbrixSessionPool::OmbrixSessionPool(std::size_t capacity, std::chrono::milliseconds idleLimit)
    : m_capacity(std::max<std::size_t>(1, capacity)), m_idleLimit(idleLimit)
{
}

OmbrixSessionPool::~OmbrixSessionPool() { clear(); }

bool OmbrixSessionPool::stillQuiet(Poco::Net::HTTPClientSession& session)
{
    // The connector's sessions look at their connection themselves as their next request starts,
    // a later moment that sees more (and a second look here would cost every request twice).
    if (dynamic_cast<OmbrixSessionWatch*>(&session))
        return true;
    if (!session.connected())
        return false;
    const Poco::Net::SocketImpl* impl = session.socket().impl();
    if (!impl || impl->sockfd() == POCO_INVALID_SOCKET)
        return false;
    // Bytes already read from it count as much as bytes waiting in it.
    if (const auto* ahead = dynamic_cast<const OmbrixReadAheadSocket*>(impl); ahead && ahead->holdsUnread())
        return false;
    // Between requests the server has nothing to say: anything readable is its close (or a
    // stray byte that would spoil the next reply), and an error is a dead connection.
    pollfd entry{impl->sockfd(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    return ready == 0;
}

OmbrixSessionPool::Session OmbrixSessionPool::take(const std::string& key)
{
    std::vector<Session> stale;
    Session found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if (now >= it->until) {
                stale.push_back(std::move(it->session));
                it = m_idle.erase(it);
                continue;
            }
            if (!found && it->key == key) {
                if (stillQuiet(*it->session))
                    found = std::move(it->session);
                else
                    stale.push_back(std::move(it->session));
                it = m_idle.erase(it);
                continue;
            }
            ++it;
        }
    }
    for (Session& session : stale) {
        try {
            session->reset();
        } catch (const Poco::Exception&) {
        }
    }
    return found;
}

void OmbrixSessionPool::keep(const std::string& key, Session session, std::chrono::milliseconds idleLimit)
{
    if (!session)
        return;
    if (idleLimit.count() <= 0)
        return; // the server closes it before it could be used again
    idleLimit = std::min(idleLimit, m_idleLimit);
    Session dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() >= m_capacity) {
            dropped = std::move(m_idle.front().session);
            m_idle.erase(m_idle.begin());
        }
        m_idle.push_back(Idle{key, std::move(session), Clock::now() + idleLimit});
    }
}

void OmbrixSessionPool::clear()
{
    std::vector<Idle> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idle.swap(m_idle);
    }
    for (Idle& entry : idle) {
        try {
            entry.session->reset();
        } catch (const Poco::Exception&) {
        }
    }
}

std::size_t OmbrixSessionPool::idleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.size();
}

std::chrono::milliseconds OmbrixSessionPool::limitFor(const std::string& keepAliveHeader) const
{
    // "timeout=5, max=100"
    std::string text = Poco::toLower(keepAliveHeader);
    const std::size_t at = text.find("timeout=");
    if (at == std::string::npos)
        return m_idleLimit;
    std::size_t end = at + 8;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    unsigned seconds = 0;
    if (end == at + 8 || !Poco::NumberParser::tryParseUnsigned(text.substr(at + 8, end - at - 8), seconds))
        return m_idleLimit;
    if (seconds <= 1)
        return std::chrono::milliseconds(0);
    return std::min(m_idleLimit, std::chrono::milliseconds((static_cast<long long>(seconds) - 1) * 1000));
}

} // namespace Ombrix
