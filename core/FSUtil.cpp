#include "FSUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <utf8proc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace Ombrix::Sync {

namespace {

Poco::Logger& rootLog()
{
    return Poco::Logger::root();
}

// NFC form of a UTF-8 name; a name that is not valid UTF-8 is compared as it stands.
std::string toNFC(const std::string& text)
{
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> nfc(
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str())), &std::free);
    if (!nfc)
        return text;
    return std::string(reinterpret_cast<const char*>(nfc.get()));
}

} // namespace

bool greedyRecursiveWipe(const std::string& path)
{
    rootLog().debug("##### Begin Wipe: === " + path);
    // "link/" or "link/." resolves through the link itself: judged that way, a link to a
    // folder outside the tree would pass for a folder and its target would be emptied. The
    // entry is examined by its own name, without trailing separators.
    std::string target = path;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    const fs::path last = fs::path(target).filename();
    if (last == "." || last == "..") {
        rootLog().warning("Wipe refused, path does not name its folder directly: " + path);
        return false;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status) || fs::is_regular_file(status))
        return false;
    if (fs::is_symlink(status)) {
        // Wiping through a link would empty a folder that lies outside the tree we own.
        rootLog().warning("Wipe refused, path is a symbolic link: " + path);
        return false;
    }
    // remove_all removes links as links and never descends into their targets.
    fs::remove_all(target, ec);
    if (ec) {
        rootLog().error("Wipe failed for " + path + ": " + ec.message());
        return false;
    }
    rootLog().debug("######## End Wipe: === " + path);
    return true;
}

void FSUtilSplitFolder(const std::string& path, std::string& name, std::string& parent)
{
    if (path.empty())
        return;
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        name = path;
        return;
    }
    parent.append(path, 0, slash + 1);
    name = path.substr(slash + 1);
}

std::string FSUtilRemoveEndingSlash(const std::string& path)
{
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        return path.substr(0, path.size() - 1);
    return path;
}

bool caseSensitiveFileExists(const std::string& path)
{
    try {
        const Poco::Path full(FSUtilRemoveEndingSlash(path));
        const std::string wanted = toNFC(full.getFileName());
        if (wanted.empty())
            return false;
        std::string folder = full.parent().toString();
        if (folder.empty())
            folder = ".";
        bool found = false;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            if (toNFC(it.name()) == wanted)
                found = true;
        }
        return found;
    } catch (const Poco::Exception& e) {
        rootLog().trace(e.displayText() + " iterating Parent Path: " + path);
    } catch (...) {
        rootLog().trace("Unknown Exception iterating Parent Path: " + path);
    }
    return false;
}

void setCustomPermissions(std::string path)
{
    rootLog().trace("Running CHMOD: for PATH: " + path);

    // Files keep only the owner's execute bit: marking every file executable would change the
    // attribute text that is uploaded with it.
    const auto restrict = [](const fs::path& p, const fs::file_status& status) {
        std::error_code ec;
        if (fs::is_directory(status)) {
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
        } else if (fs::is_regular_file(status)) {
            fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
            if ((status.permissions() & fs::perms::owner_exec) != fs::perms::none)
                mode |= fs::perms::owner_exec;
            fs::permissions(p, mode, fs::perm_options::replace, ec);
        }
        if (ec)
            rootLog().debug("Permissions not changed for " + p.string() + ": " + ec.message());
    };

    std::error_code ec;
    const fs::file_status top = fs::symlink_status(path, ec);
    if (ec || !fs::exists(top) || fs::is_symlink(top))
        return;
    restrict(path, top);
    if (!fs::is_directory(top))
        return;

    // The iterator does not follow directory links; each entry is judged by its own status.
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        const fs::file_status status = it->symlink_status(sec);
        if (!sec && !fs::is_symlink(status))
            restrict(it->path(), status);
    }
    if (ec)
        rootLog().debug("Permissions walk stopped in " + path + ": " + ec.message());
}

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

std::string getLongPrefix(const std::string& path)
{
    return path;
}

bool isUNCPath(const std::string&)
{
    return false;
}

bool DeleteDirectoryWin32(const std::string&, bool)
{
    return false;
}

} // namespace Ombrix::Sync
