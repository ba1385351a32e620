/*
 * Turns a server folder path into one local folder name and joins it under a parent. Any name that
 * could step outside the parent or split into more components is refused.
 */
#include "FolderJobProposal.h"

#include "CloudPath.h"
#include "Util.h"

namespace Ombrix::Sync {

std::string FolderJobProposal::localName(const std::string& serverFolder)
{
    std::string name;
    std::string parent;
    Ombrix::Util::splitFolder(serverFolder, name, parent);
    name = CloudPath::convertToNativePath(name);
    // Checked after conversion to the native form, so a separator that the conversion produces is
    // refused too.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    return name;
}

std::string FolderJobProposal::propose(const std::string& serverFolder, const std::string& parent)
{
    const std::string name = localName(serverFolder);
    if (name.empty() || parent.empty())
        return {};
    return Ombrix::Util::addEndingSeparator(parent) + name;
}

} // namespace Ombrix::Sync
