#pragma once

#include <functional>
#include <string>

#include <sys/stat.h>

namespace Ombrix::Sync {

// Puts a finished download into the sync folder or a job folder without ever writing over a
// user's file byte by byte: the file is renamed into place (or, across file systems, copied to a
// hidden file beside the target, noted in TemporaryNotes before it is made, and renamed from
// there), so the target holds either its old content or the whole new one. The source keeps its
// permission bits and times; a source that is a noted hidden name is forgotten once placed.
class FilePlacer {
public:
    enum class Outcome { Placed, TargetExists, TargetChanged, Failed };

    // Asked right before an existing target is replaced: false when it may no longer be (the
    // user changed it since the caller looked), and the target then stays as it is.
    using TargetCheck = std::function<bool()>;

    // `replace`: an existing file at the target is replaced in one step, once `stillReplaceable`
    // (when given) agrees; TargetChanged when it does not, nothing changed and the source kept.
    // Without `replace` the target must not exist (TargetExists otherwise, nothing changed). On
    // Failed the target is untouched, the source stays where it was and `error` says why.
    static Outcome place(const std::string& source, const std::string& target, bool replace, std::string& error,
                         const TargetCheck& stillReplaceable = {});
    // The same with the source's `lstat` the caller already holds (taken after its last change).
    // `renamed`: set when the source itself became the target (no copy was made), which the look
    // then still describes.
    static Outcome place(const std::string& source, const struct stat& sourceInfo, const std::string& target,
                         bool replace, std::string& error, const TargetCheck& stillReplaceable = {},
                         bool* renamed = nullptr);

    // Whether `relPath` (relative to `root`) stays inside `root`: no empty, "." or ".." component,
    // and no folder on the way that exists as a link or as anything but a folder. The last
    // component itself may be anything: a link there is replaced or removed, never followed.
    static bool staysInside(const std::string& root, const std::string& relPath);

    // Renames the file at `path` to a free hidden name beside it, where it waits (while its own
    // place is taken) until `releaseAside`. The name is noted (TemporaryNotes) before the file goes
    // there, so a run that ends before the release leaves a name its next start can prove its own.
    // Empty when it cannot be renamed.
    static std::string setAside(const std::string& path);
    // The set-aside name is given up (its file moved on, or left there for good): its note goes.
    static void releaseAside(const std::string& asidePath);

    // For tests: called with the target after the new content is ready beside it and before the
    // target is checked and replaced (or, without `replace`, taken), where a user's edit or a new
    // file of the user's would race the placement.
    static void setBeforeReplaceHook(std::function<void(const std::string& target)> hook);
};

} // namespace Ombrix::Sync
