#include "ConflictCopyName.h"

#include "NameNormalizer.h"

#include <FileNameFit.h>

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
    std::string tag = kMarker + device + "_" + time;
    if (counter > 1)
        tag += "-" + std::to_string(counter);
    tag += ")";
    // The base gives way to the tag and the extension when the name would not fit.
    std::string name = fitFileName(std::string(), base, extension.empty() ? tag : tag + "." + extension);
    // An extension too long to keep: the whole name is the base.
    if (name.empty())
        name = fitFileName(std::string(), fileName, tag);
    return name;
}

bool isConflictCopyName(const std::string& name, const std::string& fileName)
{
    std::string base;
    std::string extension;
    splitName(NameNormalizer::toNFCOrSame(fileName), base, extension);
    const std::string suffix = extension.empty() ? std::string(")") : ")." + extension;
    const std::string candidate = NameNormalizer::toNFCOrSame(name);
    if (candidate.size() <= kMarker.size() + suffix.size() ||
        candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // The base as the copy kept it: whole, or cut short where the name had to fit.
    const std::size_t marker = candidate.rfind(kMarker, candidate.size() - suffix.size() - kMarker.size());
    if (marker == std::string::npos)
        return false;
    const std::string keptBase = candidate.substr(0, marker);
    const bool wholeBase = keptBase == base;
    // A cut lands at most three bytes short of the limit (a character boundary).
    const bool cutBase = !keptBase.empty() && keptBase.size() < base.size() &&
                         base.compare(0, keptBase.size(), keptBase) == 0 && candidate.size() + 3 >= kFileNameMax;
    if (!wholeBase && !cutBase)
        return false;
    const std::string tag =
        candidate.substr(marker + kMarker.size(), candidate.size() - marker - kMarker.size() - suffix.size());
    return !tag.empty() && tag.find(')') == std::string::npos && tag.find('/') == std::string::npos;
}

} // namespace Ombrix::Sync
