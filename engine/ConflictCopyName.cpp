#include "ConflictCopyName.h"

#include "NameNormalizer.h"

#include <Poco/Path.h>

namespace Ombrix::Sync {

namespace {

const std::string kMarker = "(Conflict_";

// The parts of a file name around which a copy's tag goes.
void splitName(const std::string& fileName, std::string& base, std::string& extension)
{
    const Poco::Path path(fileName);
    base = path.getBaseName();
    extension = path.getExtension();
}

} // namespace

std::string conflictCopyName(const std::string& fileName, const std::string& device, const std::string& time,
                             int counter)
{
    std::string base;
    std::string extension;
    splitName(fileName, base, extension);
    std::string name = base + kMarker + device + "_" + time;
    if (counter > 1)
        name += "-" + std::to_string(counter);
    name += ")";
    if (!extension.empty())
        name += "." + extension;
    return name;
}

bool isConflictCopyName(const std::string& name, const std::string& fileName)
{
    std::string base;
    std::string extension;
    splitName(NameNormalizer::toNFCOrSame(fileName), base, extension);
    const std::string prefix = base + kMarker;
    const std::string suffix = extension.empty() ? std::string(")") : ")." + extension;
    const std::string candidate = NameNormalizer::toNFCOrSame(name);
    if (candidate.size() <= prefix.size() + suffix.size())
        return false;
    if (candidate.compare(0, prefix.size(), prefix) != 0 ||
        candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string tag = candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    return tag.find(')') == std::string::npos && tag.find('/') == std::string::npos;
}

} // namespace Ombrix::Sync
