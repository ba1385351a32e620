// A second connector on the same login, for work on another thread.
#include "ombrixcbfs_Network.h"

namespace Ombrix {

// Each settings map is copied deeply and null entries stay null, so later edits on either
// connector do not reach the other.
std::unique_ptr<OmbrixConnector> OmbrixConnector::shareLogin() const
{
    RecordList settings;
    for (const RecordMap& map : m_settings)
        settings.push_back(map ? std::make_shared<std::map<std::string, std::string>>(*map) : map);
    auto copy = std::make_unique<OmbrixConnector>(std::move(settings), false, m_userAgent);
    // The login state is copied field by field, so the copy does not need to log in again.
    copy->m_authenticated = m_authenticated;
    copy->setLoginCookies(m_cookies, m_cookieOrigin);
    copy->m_lanBaseSet = m_lanBaseSet;
    copy->m_lanBase = m_lanBase;
    copy->m_timeoutOverride = m_timeoutOverride;
    copy->m_replyLimits = m_replyLimits;
    copy->m_replyLimitsSet = m_replyLimitsSet;
    return copy;
}

} // namespace Ombrix
