#pragma once

#include "OmbrixLocalFile.h"

#include <cstdint>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace Ombrix {

// Where a whole download is written until it is complete: a file without a name in the target's
// folder or, where the file system offers none, a hidden ".tmp" name beside the target, noted in
// TemporaryNotes before it is made (so a run that ends early leaves nothing there that its next
// start cannot prove its own, and the scan takes nothing else for it). Either way only a complete file ever takes the
// target's name, and nothing of a failed one stays behind.
class OmbrixWholeDownload {
public:
    enum class Placed { Ok, NotAFile, Failed };

    // A place the complete file takes before the target when the name is free there: `name` (one
    // component) in the folder open as `folder`, a descriptor the caller keeps open until place()
    // returns. Something under that name, or a folder the file cannot be linked into (another file
    // system), sends the file to the target as always. Only an unnamed file goes there, so it is
    // never seen there but whole, and never under another name first.
    struct FirstPlace {
        int folder = -1;
        std::string name;
        // After place(): the file went there, and how it looked right before (its time set).
        bool taken = false;
        struct stat look {};
    };

    explicit OmbrixWholeDownload(std::string target);
    // Forgets a file that was never put in place.
    ~OmbrixWholeDownload();
    OmbrixWholeDownload(const OmbrixWholeDownload&) = delete;
    OmbrixWholeDownload& operator=(const OmbrixWholeDownload&) = delete;

    // False when no file can be made there; name() then tells what was tried.
    bool open();
    bool opened() const { return m_opened; }
    OmbrixLocalFile& file() { return m_file; }
    // The name the body is written under, for messages.
    const std::string& name() const { return !m_scratch.empty() ? m_scratch : !m_tried.empty() ? m_tried : m_target; }

    // Gives the complete file the target's name, replacing a file (or link) there in one step,
    // with the access and modification time `epochSeconds` when given: it never shows under that
    // name with another time. A folder, device or pipe there is never replaced (NotAFile);
    // `problem` words other failures.
    Placed place(std::string& problem, std::optional<std::int64_t> epochSeconds = std::nullopt);
    // Offers place() a first place (null: none); `first` outlives the call to place().
    void preferFirst(FirstPlace* first) { m_first = first; }

private:
    void discard();
    // Links the file into the first place when the name is free there.
    bool takeFirstPlace(std::string& problem, bool& failed);

    std::string m_target;
    std::string m_scratch;
    std::string m_tried;
    OmbrixLocalFile m_file;
    bool m_opened = false;
    FirstPlace* m_first = nullptr;
};

} // namespace Ombrix
