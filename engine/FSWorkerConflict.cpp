// Conflict detection and conflict copies: when the server brings a new version of a file that
// also exists here, decide whether the local file already is that version, may be replaced (it
// is the version last synchronised), or was changed here too; in the last case the server's
// version goes beside it under a conflict-copy name and both survive.
#include "FSWorker.h"

#include "FilePlacer.h"
#include "NameNormalizer.h"

#include <AttributeManager.h>
#include <Clock.h>
#include <FSUtil.h>
#include <Util.h>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Timezone.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// Conflict copies of one file made in the same second get a counter; past this many something
// else is wrong.
constexpr int kMostCopiesPerSecond = 100;

// Whether two files hold the same bytes (both are read; the caller has compared sizes).
bool sameContent(const std::string& a, const std::string& b)
{
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (fa < 0)
        return false;
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    std::vector<char> ba(1 << 16);
    std::vector<char> bb(1 << 16);
    bool same = true;
    for (;;) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        if (na < 0) {
            same = false;
            break;
        }
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(na)) {
            const ssize_t nb = ::read(fb, bb.data() + got, static_cast<std::size_t>(na) - got);
            if (nb <= 0)
                break;
            got += static_cast<std::size_t>(nb);
        }
        if (got != static_cast<std::size_t>(na) || std::char_traits<char>::compare(ba.data(), bb.data(), got) != 0) {
            same = false;
            break;
        }
        if (na == 0) {
            char extra = 0;
            same = ::read(fb, &extra, 1) == 0;
            break;
        }
    }
    ::close(fa);
    ::close(fb);
    return same;
}

} // namespace

std::string conflictCopyTimeNow()
{
    Poco::DateTime local(Ombrix::Clock::current().now());
    local += Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(Poco::Timezone::tzd()), 0);
    return Poco::DateTimeFormatter::format(local, "%Y-%m-%d-%H-%M-%S");
}

bool FSWorker::isConflictedFile(FSSyncRecordPtr& record, const std::string& localPath, bool& identical, bool* absent)
{
    if (absent)
        *absent = false;
    struct stat st {};
    if (::lstat(localPath.c_str(), &st) != 0) {
        if (absent)
            *absent = errno == ENOENT;
        return false;
    }
    // A link, a folder or a special file where the server has a file: the user's, kept.
    if (!S_ISREG(st.st_mode)) {
        log().debug("FS File Conflict bcos another kind of item is in the way " + record->localFullPath);
        return true;
    }
    if (!caseSensitiveFileExists(localPath)) {
        log().error("Creating Conflict file becos FS File with case conflict found : " + record->localFullPath);
        return true;
    }
    const Poco::Int64 localSize = static_cast<Poco::Int64>(st.st_size);
    const std::string cached = cachedCopyPath(*record);
    if (record->size == localSize) {
        struct stat cachedInfo {};
        if (::lstat(cached.c_str(), &cachedInfo) == 0 && S_ISREG(cachedInfo.st_mode)) {
            // Equal sizes say nothing about equal content: the bytes decide.
            if (sameContent(localPath, cached)) {
                identical = true;
                return true;
            }
        } else if (holdsServerVersion(*record, localPath)) {
            // Nothing downloaded, and the server's version is the one synced last and still here
            // (a move, or a delta asked for again).
            identical = true;
            return true;
        }
    }
    log().debug("FS Check for Conflict : " + record->localFullPath);
    const std::string why = whyKeepLocalFile(*record, localPath);
    if (!why.empty()) {
        log().debug("FS File Conflict (" + why + "): " + record->localFullPath);
        return true;
    }
    if (::access(localPath.c_str(), W_OK) != 0)
        return true;
    // The old synchronised version is replaced in one step by the placement that follows.
    log().debug("FS Update existing file for " + record->localFullPath);
    return false;
}

bool FSWorker::copyToConflictFile(FSSyncRecordPtr& record, const std::string& localPath)
{
    try {
        const std::string time = conflictCopyTimeNow();
        const std::string folder = localFolderOf(*record);
        const std::string device = getValidFriendlyName(record->friendlyName);
        const std::string fileName = NameNormalizer::toNFCOrSame(Poco::Path(localPath).getFileName());

        // Earlier conflict copies stay: each holds a version someone may still want.
        std::string conflictPath;
        std::string error;
        bool placed = false;
        for (int counter = 1; counter <= kMostCopiesPerSecond && !placed; ++counter) {
            const std::string name = conflictCopyName(fileName, device, time, counter);
            if (name.empty()) {
                error = "no conflict-copy name fits";
                break;
            }
            conflictPath = folder + "/" + name;
            FilePlacer::Outcome outcome = FilePlacer::Outcome::Failed;
            placed = placeFromCache(*record, conflictPath, false, error, outcome);
            if (!placed && outcome != FilePlacer::Outcome::TargetExists)
                break;
        }
        if (!placed) {
            if (error.empty())
                error = "no free conflict-copy name";
            log().error("FS Poco Exception:" + error + " Error creating conflict file " + conflictPath);
            reportError("Failed Creating Conflict File: " + error, conflictPath, "", FSActivity::ERROR);
            return false;
        }
        syncDB->activityAdd(std::make_shared<FSActivity>(
            2, FSActivity::CONFLICT,
            record->localFullPath + " (" + Ombrix::Util::readableFileSize(record->size, 2) + ")",
            record->localFullPath, record->friendlyName));
        return true;
    } catch (const Poco::Exception& exc) {
        log().error("FS Unknown Exception creating conflict file " + record->fullPath + ": " + exc.displayText());
    } catch (...) {
        log().error("FS Unknown Exception creating conflict file " + record->fullPath);
    }
    reportError("Failed Unknown Exception Creating Conflict File ", record->fullPath, "", FSActivity::ERROR);
    return false;
}

} // namespace Ombrix::Sync
