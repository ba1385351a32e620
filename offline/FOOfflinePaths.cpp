/*
 * Path and name helpers for a job run: they move a path between a job's server folder and its
 * local folder by swapping the base prefix, check that a name or path given by the server stays a
 * plain name inside a folder, and build or recognise conflict-copy names. The two convert
 * functions return the path unchanged, since both sides use "/". FOConflictName leaves the length
 * fitting to fitFileName.
 */
#include "FOOfflinePaths.h"

#include <FileNameFit.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Ombrix::Sync {

std::string FOconvertToStdPath(const std::string& path)
{
    return path;
}

std::string FOconvertToNativePath(const std::string& path)
{
    return path;
}

std::string FORemoveEndingSlash(const std::string& path)
{
    // The size check keeps a lone "/" whole; only one slash goes, so "a//" becomes "a/".
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        return path.substr(0, path.size() - 1);
    return path;
}

std::string FOTrimName(const std::string& name, std::size_t max)
{
    // With max 10, "abcdefghijkl" has half 5 and becomes "abcde...hijkl"; a name of exactly max
    // characters is shortened too.
    if (name.size() < max)
        return name;
    const std::size_t half = max / 2;
    return name.substr(0, half) + "..." + name.substr(name.size() - half);
}

std::string FOTranslateToNativePath(const std::string& serverPath, const std::string& remoteBase,
                                    const std::string& localBase)
{
    // The prefix is cut by length alone, without comparing it: remoteBase "/srv/a", serverPath
    // "/srv/a/x" and localBase "/home/u/" give "/home/u" + "/x" = "/home/u/x".
    if (serverPath.size() < remoteBase.size())
        throw std::out_of_range("server path shorter than the job's server folder: " + serverPath);
    return FORemoveEndingSlash(FORemoveEndingSlash(localBase) +
                               FOconvertToNativePath(serverPath.substr(remoteBase.size())));
}

std::string FOTranslateToRemotePath(const std::string& localPath, const std::string& remoteBase,
                                    const std::string& localBase)
{
    // localBase loses its trailing slash before its length is taken, so "/home/u/" and "/home/u"
    // both cut "/home/u/x" to "/x"; remoteBase is used as given.
    const std::string base = FORemoveEndingSlash(localBase);
    if (localPath.size() < base.size())
        throw std::out_of_range("local path shorter than the job's folder: " + localPath);
    return FORemoveEndingSlash(remoteBase + FOconvertToStdPath(localPath.substr(base.size())));
}

bool fileExists(const std::vector<std::string>& names, const std::string& name)
{
    // An exact byte comparison, with no normal-form matching.
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool FOSafeServerName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Bytes below 0x20 include NUL; bytes 0x80 and above pass, so UTF-8 names are allowed.
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool FOStrictlyInside(const std::string& path, const std::string& folder)
{
    const std::string base = FORemoveEndingSlash(folder);
    // The byte after the base must be "/", so "/a/bc" is not inside "/a/b", and the path must be
    // longer than the base plus that slash.
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return false;
    // Each component below the folder must be a plain name.
    std::size_t at = base.size() + 1;
    // An empty piece from "//" or a trailing slash fails FOSafeServerName, as does "." or "..":
    // with base "/a", "/a/b/../c" fails at "..".
    while (at <= path.size()) {
        const std::size_t next = std::min(path.find('/', at), path.size());
        if (!FOSafeServerName(path.substr(at, next - at)))
            return false;
        at = next + 1;
    }
    return true;
}

std::string FOConflictName(const std::string& name, int n)
{
    // An n of 1 or less gets the plain "Conflict_" prefix; n 3 gives "Conflict_3_".
    const std::string prefix = n <= 1 ? "Conflict_" : "Conflict_" + std::to_string(n) + "_";
    // A long name gives way in its stem: the marker and the extension stay whole.
    std::string stem = name;
    std::string extension;
    const auto dot = name.rfind('.');
    // Only a dot after the first character counts, and only when the extension with its dot is at
    // most 32 bytes: "report.pdf" splits into "report" and ".pdf", while ".profile" stays whole.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 32) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string fitted = fitFileName(prefix, stem, extension);
    // When the split form yields empty, the whole name is tried as the stem with no extension.
    return fitted.empty() ? fitFileName(prefix, name, "") : fitted;
}

bool FOHasConflictCopy(const std::vector<std::string>& names, const std::string& name)
{
    const std::string prefix = "Conflict_";
    for (const auto& candidate : names) {
        if (candidate.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Candidates are compared with the name FOConflictName builds, so shortened copies of long
        // names still match.
        if (candidate == FOConflictName(name, 1))
            return true;
        // "Conflict_<n>_" + name
        std::size_t at = prefix.size();
        std::size_t digits = 0;
        // At most 9 digits are read, which keeps std::stoi within int range; "Conflict_12_a.txt"
        // reads 12 and matches when it equals FOConflictName(name, 12).
        while (at < candidate.size() && std::isdigit(static_cast<unsigned char>(candidate[at])) && digits < 9) {
            ++at;
            ++digits;
        }
        if (digits > 0 && at < candidate.size() && candidate[at] == '_' &&
            candidate == FOConflictName(name, std::stoi(candidate.substr(prefix.size(), digits))))
            return true;
    }
    return false;
}

} // namespace Ombrix::Sync
