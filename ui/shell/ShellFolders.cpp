#include "ShellFolders.h"

#include "FSUtil.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Ombrix::Sync {

bool ensureOwnerFolder(const std::string& path, std::string& error)
{
    try {
        std::error_code ec;
        const fs::path target = fs::absolute(fs::path(path)).lexically_normal();
        if (fs::is_directory(target, ec))
            return true;
        // The highest folder that is missing: everything below it is made now, and only that is
        // restricted (an existing parent such as the home folder is never touched).
        fs::path firstMissing = target;
        for (fs::path p = target; !p.empty() && p != p.root_path(); p = p.parent_path()) {
            if (fs::exists(fs::symlink_status(p, ec)))
                break;
            firstMissing = p;
        }
        fs::create_directories(target, ec);
        if (ec || !fs::is_directory(target)) {
            error = ec ? ec.message() : std::string("not a folder");
            return false;
        }
        setCustomPermissions(firstMissing.string());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    return false;
}

} // namespace Ombrix::Sync
