/*
 * Keeps the handled command keys as one newline-separated text value in the sync database's
 * configuration. seen() reads and splits the whole value on every call, and remember() rewrites it
 * whole. remember() keeps only the newest m_maxKeys keys by dropping the oldest from the front.
 * Without a database seen() answers false and remember() stores nothing.
 */
#include "OmbrixRmcDbMemory.h"

#include "FSSyncDB.h"

#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Ombrix {

const std::string OmbrixRmcDbMemory::CONFIG_KEY = "rmc";
const std::string OmbrixRmcDbMemory::CONFIG_NAME = "handled";

namespace {

// Splits the stored text at line breaks and skips empty pieces, so an absent or empty value yields
// no keys and the trailing "\n" adds none.
std::vector<std::string> keysOf(const std::string& text)
{
    std::vector<std::string> keys;
    Poco::StringTokenizer tokens(text, "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    keys.assign(tokens.begin(), tokens.end());
    return keys;
}

} // namespace

// A maxKeys of zero becomes one, so the key just remembered always survives the trimming in
// remember().
OmbrixRmcDbMemory::OmbrixRmcDbMemory(std::shared_ptr<Sync::FSSyncDB> db, std::size_t maxKeys)
    : m_db(std::move(db)), m_maxKeys(maxKeys > 0 ? maxKeys : 1)
{
}

bool OmbrixRmcDbMemory::seen(const std::string& key)
{
    if (!m_db)
        return false;
    const std::vector<std::string> keys = keysOf(m_db->getConfigValue(CONFIG_KEY, CONFIG_NAME, std::string()));
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void OmbrixRmcDbMemory::remember(const std::string& key)
{
    // Keys are the connector's own ("rid:" or "text:" with a digest); a line break would split one.
    if (!m_db || key.find('\n') != std::string::npos)
        return;
    std::vector<std::string> keys = keysOf(m_db->getConfigValue(CONFIG_KEY, CONFIG_NAME, std::string()));
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return;
    keys.push_back(key);
    // Worked: with m_maxKeys 256 and 257 keys after the push, one key is erased from the front,
    // which is the oldest.
    if (keys.size() > m_maxKeys)
        keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys.size() - m_maxKeys));
    // Each key ends with "\n", the form keysOf splits back into the same list.
    std::string text;
    for (const std::string& k : keys)
        text += k + "\n";
    m_db->setConfigValue(CONFIG_KEY, CONFIG_NAME, text);
}

} // namespace Ombrix
