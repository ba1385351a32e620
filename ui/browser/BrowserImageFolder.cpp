/*
 * Resolves an image name to the first regular file found among the given folders, in order. Only a
 * bare file name is accepted, optionally prefixed by "./".
 */
#include "BrowserImageFolder.h"

#include <Util.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace Ombrix::Sync {

std::string BrowserImageFolder::findIn(const std::string& name, const std::initializer_list<std::string>& folders)
{
    std::string base = name;
    // Exactly one leading "./" is removed, so "./cbfolder.png" and "cbfolder.png" look for the
    // same file.
    if (base.rfind("./", 0) == 0)
        base = base.substr(2);
    // Only a plain file name: the images never come from anywhere else.
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..")
        return std::string();
    for (const auto& folder : folders) {
        // An empty folder is skipped instead of joined, since joining it would give a path
        // relative to the working folder.
        if (folder.empty())
            continue;
        const std::string path = Ombrix::Util::addSeparatorToURL(folder) + base;
        try {
            // A folder of that name does not match. A Poco exception counts as absence in this
            // folder.
            if (Poco::File(path).isFile())
                return path;
        } catch (const Poco::Exception&) {
            // unreadable: try the next place
        }
    }
    return std::string();
}

std::string BrowserImageFolder::find(const std::string& name)
{
    return findIn(name, {Ombrix::Util::getCurrentExePath(), OMBRIX_BROWSER_IMAGE_DIR});
}

} // namespace Ombrix::Sync
