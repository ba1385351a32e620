/*
 * Builds FOOfflineEntry values: either with the field defaults from its declaration, or with each
 * of the nine fields copied in OBJECT column order.
 */
#include "FOOfflineEntry.h"

namespace Ombrix::Sync {

FOOfflineEntry::FOOfflineEntry() = default;

// The parameter order matches entryFromRow's indexes 0 to 8.
FOOfflineEntry::FOOfflineEntry(const std::string& fullPath, int type, const std::string& name,
                               const std::string& parent, Poco::Int64 size, Poco::Int64 modified,
                               const std::string& localLinkPath, const std::string& fileCRC,
                               const std::string& fileMod)
    : fullPath(fullPath), type(type), name(name), parent(parent), size(size), modified(modified),
      localLinkPath(localLinkPath), fileCRC(fileCRC), fileMod(fileMod)
{
}

FOOfflineEntry::~FOOfflineEntry() = default;

} // namespace Ombrix::Sync
