/*
 * Decides from the first settings map alone whether a saved login is complete enough to try at
 * start.
 */
#include "StoredLogin.h"

#include "OmbrixConstants.h"

namespace Ombrix::Sync {

namespace {

bool filled(const RecordMap& map, const std::string& key)
{
    // A missing key and one holding an empty string are treated alike.
    const auto it = map->find(key);
    return it != map->end() && !it->second.empty();
}

} // namespace

bool hasStoredCredentials(const RecordList& settings)
{
    // An empty list or a null first map means no stored login.
    if (settings.empty() || !settings.front())
        return false;
    const RecordMap& map = settings.front();
    return filled(map, Ombrix::URL_KEY) && filled(map, Ombrix::PROFILE_KEY) &&
           (filled(map, Ombrix::PASSWORD_KEY) || filled(map, Ombrix::DEV_AUTH_CODE_KEY));
}

} // namespace Ombrix::Sync
