#pragma once

#include <string>

namespace Ombrix::Sync {

// Maps server paths ("/<account>/...", "/SHARED/...", "/EXTERNAL/...") to paths relative to the
// local sync folder ("My Files/...", "Shared with Me/...", "<network folder>/...") and back.
// Stateless: every operation is static and pure, callable from any thread.
//
// Paths come from the server and from desktop callers, so a path holding a "." or ".."
// component or a NUL byte names nothing in either direction: the translations return empty
// text, which every caller already treats as "not synchronised". That keeps a hostile path
// from ever resolving outside the sync folder.
class CloudPath {
public:
    // "/" separators; on Linux the path is already in that form.
    static std::string convertToStdPath(const std::string& path);
    // Platform separators; on Linux an unchanged copy.
    static std::string convertToNativePath(const std::string& path);

    // Server path to local relative path; empty text when the entry lies outside the
    // synchronised trees. noExternal switches the "/EXTERNAL" mapping off.
    static std::string translateToLocalPath(const std::string& account, const std::string& serverPath,
                                            const std::string& networkFolderName, bool noExternal);
    // Local relative path to server path; empty text when the local path names no server entry.
    static std::string translateToRemotePath(const std::string& account, const std::string& localPath,
                                             const std::string& networkFolderName, bool noExternal);

    // False when the path holds a NUL byte or a "." or ".." component; empty components
    // (repeated, leading or trailing "/") are harmless and allowed.
    static bool isSafePath(const std::string& path);
};

} // namespace Ombrix::Sync
