#pragma once

#include <string>

namespace Ombrix::Sync {

// Puts a finished download into the sync folder without ever writing over a user's file byte by
// byte: the file is renamed into place (or, across file systems, copied to a hidden file beside
// the target and renamed from there), so the target holds either its old content or the whole
// new one. The source keeps its permission bits and times.
class FilePlacer {
public:
    enum class Outcome { Placed, TargetExists, Failed };

    // `replace`: an existing file at the target is replaced in one step. Without it the target
    // must not exist (TargetExists otherwise, nothing changed). On Failed the target is untouched,
    // the source stays where it was and `error` says why.
    static Outcome place(const std::string& source, const std::string& target, bool replace, std::string& error);

    // Whether `relPath` (relative to `root`) stays inside `root`: no empty, "." or ".." component,
    // and no folder on the way that exists as a link or as anything but a folder. The last
    // component itself may be anything: a link there is replaced or removed, never followed.
    static bool staysInside(const std::string& root, const std::string& relPath);
};

} // namespace Ombrix::Sync
