#include "OmbrixWholeDownload.h"

#include <FileNameFit.h>
#include <TemporaryNotes.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace Ombrix {

namespace {

// A hidden name beside `target` with a ".tmp" end.
std::string scratchNameFor(const std::string& target)
{
    static const char HEX[] = "0123456789abcdef";
    // One device per thread (opening one costs more than the download of a small file), and one
    // draw gives all eight digits: each draw of the device is a system call.
    thread_local std::random_device random;
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    std::string suffix = ".";
    for (int i = 0; i < 8; ++i, bits >>= 4)
        suffix += HEX[bits & 0xF];
    suffix += ".tmp";
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + Ombrix::Sync::fitFileName(".", name, suffix);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string errorText(int code) { return std::strerror(code); }

} // namespace

OmbrixWholeDownload::OmbrixWholeDownload(std::string target) : m_target(std::move(target)) {}

OmbrixWholeDownload::~OmbrixWholeDownload() { discard(); }

bool OmbrixWholeDownload::open()
{
    discard();
    m_tried.clear();
    // Unnamed, the file costs one change of the folder (its name, once complete) instead of two
    // (a scratch name, then the rename): the folder's lock is what parallel downloads into one
    // folder wait for.
    if (m_file.openUnnamed(folderOf(m_target))) {
        m_opened = true;
        return true;
    }
    // A name of the user's is never taken over, however unlikely the draw: another one is tried.
    for (int attempt = 0; attempt < 8 && !m_opened; ++attempt) {
        m_scratch = scratchNameFor(m_target);
        if (!Ombrix::Sync::TemporaryNotes::note(m_scratch))
            continue;
        m_opened = m_file.create(m_scratch);
        if (m_opened)
            Ombrix::Sync::TemporaryNotes::identify(m_scratch, m_file.descriptor());
        else
            Ombrix::Sync::TemporaryNotes::forget(m_scratch);
    }
    if (!m_opened) {
        // Named in messages, never removed: the file there (if any) is not this download's.
        m_tried = m_scratch;
        m_scratch.clear();
    }
    return m_opened;
}

OmbrixWholeDownload::Placed OmbrixWholeDownload::place(std::string& problem, std::optional<std::int64_t> epochSeconds)
{
    // A time that cannot be set leaves the file as it is, as a later touch-up would.
    if (epochSeconds && m_file.isOpen())
        m_file.setTimes(*epochSeconds);
    // A target that is a noted hidden name (a folder job's download) is noted with the file that
    // takes it before it does, whichever way it goes there.
    if (m_file.isOpen())
        Ombrix::Sync::TemporaryNotes::identify(m_target, m_file.descriptor());
    bool failed = false;
    if (takeFirstPlace(problem, failed))
        return Placed::Ok;
    if (failed)
        return Placed::Failed;
    if (m_file.isUnnamed()) {
        if (m_file.linkAs(m_target)) {
            // The link changed the file's change time.
            Ombrix::Sync::TemporaryNotes::identify(m_target, m_file.descriptor());
            if (m_file.close()) {
                m_opened = false;
                return Placed::Ok;
            }
            // A write that failed late: the name just given goes again.
            problem = errorText(errno);
            ::unlink(m_target.c_str());
            return Placed::Failed;
        }
        if (errno != EEXIST) {
            problem = errorText(errno);
            return Placed::Failed;
        }
        // Something has the name: the file takes it over in one step, through a scratch name.
        m_scratch = scratchNameFor(m_target);
        if (!Ombrix::Sync::TemporaryNotes::noteOpen(m_scratch, m_file.descriptor())) {
            problem = "cannot note the scratch name " + m_scratch;
            m_scratch.clear();
            return Placed::Failed;
        }
        if (!m_file.linkAs(m_scratch)) {
            problem = errorText(errno);
            Ombrix::Sync::TemporaryNotes::forget(m_scratch);
            m_scratch.clear();
            return Placed::Failed;
        }
    }
    // Written and linked: a scratch file left behind is the file as it is now.
    Ombrix::Sync::TemporaryNotes::identify(m_scratch, m_file.descriptor());
    if (!m_file.close()) {
        problem = errorText(errno);
        return Placed::Failed;
    }
    struct stat st {};
    if (::lstat(m_target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Placed::NotAFile;
    if (epochSeconds) {
        const timeval times[2] = {{static_cast<time_t>(*epochSeconds), 0}, {static_cast<time_t>(*epochSeconds), 0}};
        ::utimes(m_scratch.c_str(), times);
        Ombrix::Sync::TemporaryNotes::renew(m_scratch);
    }
    if (::rename(m_scratch.c_str(), m_target.c_str()) != 0) {
        problem = errorText(errno);
        return Placed::Failed;
    }
    // A target that is a noted name holds the file now, its change time moved on by the rename.
    Ombrix::Sync::TemporaryNotes::renew(m_target);
    Ombrix::Sync::TemporaryNotes::forget(m_scratch);
    m_scratch.clear();
    m_opened = false;
    return Placed::Ok;
}

bool OmbrixWholeDownload::takeFirstPlace(std::string& problem, bool& failed)
{
    if (!m_first || m_first->folder < 0 || m_first->name.empty() || m_first->name.find('/') != std::string::npos ||
        m_first->name == "." || m_first->name == ".." || !m_file.isUnnamed())
        return false;
    struct stat look {};
    if (!m_file.look(look) || !m_file.linkAt(m_first->folder, m_first->name))
        return false;
    if (!m_file.close()) {
        // A write that failed late: the name just given goes again, unless the file there is no
        // longer this one.
        problem = errorText(errno);
        struct stat there {};
        if (::fstatat(m_first->folder, m_first->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_ino == look.st_ino && there.st_dev == look.st_dev)
            ::unlinkat(m_first->folder, m_first->name.c_str(), 0);
        failed = true;
        return false;
    }
    m_first->taken = true;
    m_first->look = look;
    m_opened = false;
    return true;
}

void OmbrixWholeDownload::discard()
{
    // The scratch file as the download leaves it, written since it was made: only then is it
    // provably the one to remove.
    if (m_file.isOpen() && !m_scratch.empty())
        Ombrix::Sync::TemporaryNotes::identify(m_scratch, m_file.descriptor());
    m_file.close();
    if (!m_scratch.empty())
        Ombrix::Sync::TemporaryNotes::discard(m_scratch);
    m_scratch.clear();
    m_opened = false;
}

} // namespace Ombrix
