#include "FSUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <utf8proc.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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


// A name's case folding (on top of NFC), as a file system that ignores case compares names.
std::string caseFolded(const std::string& text)
{
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()), 0, &out,
                                            static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                                           UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (n < 0 || !out)
        return text;
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// Calls take(codepoint) for each character of UTF-8 text while it answers true; false when the
// text is not UTF-8 or take said stop.
template <typename Take>
bool eachCodepoint(const std::string& text, Take take)
{
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t pos = 0; pos < size;) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t len = utf8proc_iterate(bytes + pos, size - pos, &cp);
        if (len <= 0 || !take(cp))
            return false;
        pos += len;
    }
    return true;
}

bool isValidUtf8(const std::string& text)
{
    return eachCodepoint(text, [](utf8proc_int32_t) { return true; });
}

enum class TwinKind { Caseless, Twin, Unknown };

// The name with the case of every letter turned ("Readme" -> "rEADME"), to ask whether the
// folder folds case. Caseless: nothing in the name has a case, so no folding can match another
// name to it. Unknown: not UTF-8, or a character with a case that cannot be turned, or a turned
// name a folding file system might tell apart from the name after all.
TwinKind caseTwin(const std::string& name, std::string& twin)
{
    twin.clear();
    twin.reserve(name.size());
    const bool turnable = eachCodepoint(name, [&twin](utf8proc_int32_t cp) {
        utf8proc_int32_t turned = utf8proc_toupper(cp);
        if (turned == cp)
            turned = utf8proc_tolower(cp);
        if (turned == cp &&
            (utf8proc_totitle(cp) != cp || utf8proc_get_property(cp)->casefold_seqindex != UINT16_MAX))
            return false;
        utf8proc_uint8_t buf[4];
        twin.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(utf8proc_encode_char(turned, buf)));
        return true;
    });
    if (!turnable)
        return TwinKind::Unknown;
    if (twin == name)
        return TwinKind::Caseless;
    return caseFolded(twin) == caseFolded(name) ? TwinKind::Twin : TwinKind::Unknown;
}

// Whether no other spelling normalises to the same text: text that is not UTF-8 only matches
// itself, and plain ASCII only matches itself bar the three compatibility characters whose
// canonical form is ASCII (Kelvin sign, Greek question mark, Greek varia).
bool hasNoOtherSpelling(const std::string& name)
{
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return name.find_first_of("K;`") == std::string::npos;
    return !isValidUtf8(name);
}

} // namespace

NameProbe probeExactName(const std::string& folder, const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return NameProbe::Unsure;
    struct stat st {};
    if (::lstat((folder + name).c_str(), &st) != 0) {
        // Nothing under these bytes, nor under any case of them: only another spelling of the
        // same text could still match.
        if ((errno == ENOENT || errno == ENOTDIR) && hasNoOtherSpelling(name))
            return NameProbe::Absent;
        return NameProbe::Unsure;
    }
    // Something answers to the name; where the folder folds case it may be another case of it,
    // and then the twin answers as well. A folder that may not be read counts as holding nothing.
    std::string twin;
    switch (caseTwin(name, twin)) {
    case TwinKind::Caseless:
        break;
    case TwinKind::Twin:
        if (::lstat((folder + twin).c_str(), &st) == 0 || errno != ENOENT)
            return NameProbe::Unsure;
        break;
    case TwinKind::Unknown:
        return NameProbe::Unsure;
    }
    return ::access(folder.empty() ? "." : folder.c_str(), R_OK) == 0 ? NameProbe::Present : NameProbe::Unsure;
}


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
        const std::string name = full.getFileName();
        std::string folder = full.parent().toString();
        // One or two look-ups settle nearly every name; only the rest pay for reading the folder.
        const NameProbe quick = probeExactName(folder, name);
        if (quick != NameProbe::Unsure)
            return quick == NameProbe::Present;
        const std::string wanted = toNFC(name);
        if (wanted.empty())
            return false;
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
