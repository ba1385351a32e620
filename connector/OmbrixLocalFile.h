#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace Ombrix {

// A local file a download writes, straight through its descriptor: a transfer writes large
// pieces, and a stream's own buffer and locale would only add copies and allocations per file.
class OmbrixLocalFile {
public:
    OmbrixLocalFile() = default;
    ~OmbrixLocalFile();
    OmbrixLocalFile(const OmbrixLocalFile&) = delete;
    OmbrixLocalFile& operator=(const OmbrixLocalFile&) = delete;

    // The file at `path`, made when missing: cut to nothing (`offset` -1) or kept, the writes then
    // starting at `offset`. False (errno set) when it cannot be opened there.
    bool open(const std::string& path, std::int64_t offset);
    // A file without a name in `folder`, which only linkAs() gives one: a crash or a failure leaves
    // nothing behind. False (errno set) where the file system or the system offers none.
    bool openUnnamed(const std::string& folder);

    // A new file at `path`, never one that is there already (EEXIST then).
    bool create(const std::string& path);

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    bool isUnnamed() const { return m_unnamed; }
    // All of `data`; false (errno set) when the file takes less (a full disk, a size limit).
    bool write(const char* data, std::size_t size);
    // Sets the file's access and modification times to `epochSeconds`; false (errno set) when it
    // cannot.
    bool setTimes(std::int64_t epochSeconds);
    // Gives an open unnamed file the name `path`; false (errno set) when it cannot, EEXIST when
    // something already has that name.
    bool linkAs(const std::string& path);
    // The same with `name` in the folder open as `folder` (AT_FDCWD: `name` is a path).
    bool linkAt(int folder, const std::string& name);
    // The open file's look (its times as set); false (errno set) when it cannot be taken.
    bool look(struct stat& info) const;
    // False (errno set) when the system reports a failed write only now.
    bool close();

private:
    bool openWith(const std::string& path, int flags, std::int64_t offset);

    int m_fd = -1;
    bool m_unnamed = false;
};

} // namespace Ombrix
