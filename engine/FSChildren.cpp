/*
 * Insertion keeps the first entry per name, lookups go by name alone through the transparent
 * comparator, and disk spellings are stored only where they differ.
 */
#include "FSChildren.h"

namespace Ombrix::Sync {

bool FSChildren::addChild(const FSEntry& entry)
{
    return children.insert(entry).second;
}

bool FSChildren::addChild(FSEntry&& entry)
{
    return children.insert(std::move(entry)).second;
}

const FSEntry* FSChildren::find(const std::string& name) const
{
    const auto it = children.find(name);
    return it == children.end() ? nullptr : &*it;
}

const std::string& FSChildren::diskName(const FSEntry& entry) const
{
    // Most folders have no differing spellings, so the map lookup is skipped.
    if (diskNames_.empty())
        return entry.name;
    const auto it = diskNames_.find(entry.name);
    return it == diskNames_.end() ? entry.name : it->second;
}

void FSChildren::setDiskName(const std::string& name, const std::string& onDisk)
{
    if (name != onDisk)
        diskNames_[name] = onDisk;
}

} // namespace Ombrix::Sync
