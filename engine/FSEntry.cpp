/*
 * Builds entries whose details could not be read, marked failed, and gives back a null parent as
 * an empty path.
 */
#include "FSEntry.h"

namespace Ombrix::Sync {

// Each call allocates its own parent string.
FSEntry::FSEntry(const std::string& name, const std::string& parent, FSType type)
    : FSEntry(name, std::make_shared<const std::string>(parent), type)
{
}

FSEntry::FSEntry(const std::string& name, std::shared_ptr<const std::string> parent, FSType type)
    : name(name), parent(std::move(parent)), type(type), failed(true)
{
}

const std::string& FSEntry::parentPath() const
{
    static const std::string none;
    return parent ? *parent : none;
}

} // namespace Ombrix::Sync
