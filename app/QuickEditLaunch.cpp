#include "QuickEditLaunch.h"

#include "FSUtil.h"
#include "ProgramFileCheck.h"
#include "QuickEditInfo.h"
#include "QuickEditServerCopy.h"
#include "UiEventSink.h"
#include "Util.h"
#include "ombrixcbfs_Network.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// Makes the quick-edit folder when it is missing (owner-only), then the edit folder itself, which
// must be new.
bool makeEditFolder(const std::string& quickEditFolder, const std::string& editFolder)
{
    std::string error;
    if (!ensureOwnerFolder(quickEditFolder, error))
        log().error("Quick edit: cannot create the quick-edit folder " + quickEditFolder + ": " + error);
    for (const std::string& folder : {editFolder, QuickEditInfo::fileFolder(editFolder)}) {
        if (::mkdir(folder.c_str(), 0700) != 0) {
            log().error("Quick edit: cannot create the edit folder " + folder + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

void discard(const std::string& editFolder)
{
    if (Poco::File(editFolder).exists() && !greedyRecursiveWipe(editFolder))
        log().error("Quick edit: could not remove the edit folder " + editFolder);
}

} // namespace

bool launchQuickEdit(Ombrix::OmbrixConnector& connector, const std::string& quickEditFolder,
                     const std::string& serverPath)
{
    std::string name;
    std::string parent;
    FSUtilSplitFolder(serverPath, name, parent);
    if (!isSingleComponent(name)) {
        log().error("Quick edit: not a file name in the server path, nothing downloaded: " + serverPath);
        return false;
    }
    const std::string folder = FSUtilRemoveEndingSlash(parent);

    const std::string editFolder =
        quickEditFolder + "/" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    if (!makeEditFolder(quickEditFolder, editFolder)) {
        discard(editFolder);
        return false;
    }

    QuickEditInfo info;
    info.path = folder;
    info.name = name;
    const std::string localFile = info.filePath(editFolder);

    // What the server shows is taken before the download: should the file change in between, a
    // save later finds a difference and goes beside it instead of over it. Not listed: unknown, and
    // a save then never goes over whatever the server holds by then; no answer: asked again below.
    const QuickEditServerCopy before = QuickEditServerCopy::lookUp(connector, folder, name);
    if (before.state == QuickEditServerCopy::State::Present) {
        info.serverSize = before.size;
        info.serverModified = before.modified;
    } else {
        log().warning("Quick edit: " + serverPath + " not seen in its server folder's listing");
    }

    std::string error;
    if (!connector.downloadFile(serverPath, name, localFile, error, "Sync", -1, -1)) {
        log().error("Quick edit: download of " + serverPath + " failed: " + error);
        discard(editFolder);
        return false;
    }
    // Whatever mode the download left, the copy is the user's alone and never runnable.
    ::chmod(localFile.c_str(), 0600);

    // A look that got no answer is asked again now: unknown would leave the first save nothing to
    // compare the server's copy with. Only a copy of the size just downloaded is taken for the
    // one downloaded; anything else may be a change made in between and stays unknown, so that a
    // save never goes over it unseen.
    if (before.state == QuickEditServerCopy::State::NoAnswer) {
        const QuickEditServerCopy after = QuickEditServerCopy::lookUp(connector, folder, name);
        struct stat downloaded {};
        if (after.state == QuickEditServerCopy::State::Present && ::stat(localFile.c_str(), &downloaded) == 0 &&
            after.size == static_cast<Poco::Int64>(downloaded.st_size)) {
            info.serverSize = after.size;
            info.serverModified = after.modified;
        }
    }

    try {
        const Poco::File file(localFile);
        info.size = static_cast<Poco::UInt64>(file.getSize());
        info.modified = file.getLastModified().utcTime();
    } catch (const Poco::Exception& e) {
        log().error("Quick edit: the downloaded file cannot be read: " + e.displayText());
        discard(editFolder);
        return false;
    }
    // An empty checksum would read as "changed" at every save check and send the file back
    // unasked: without one there is no quick edit.
    if (!Ombrix::Util::getFileCRC(localFile, info.checksum, 0, -1) || info.checksum.empty()) {
        log().error("Quick edit: no checksum for the downloaded file " + localFile);
        discard(editFolder);
        return false;
    }

    if (couldRunAsProgram(localFile)) {
        log().warning("Quick edit: not opened, the desktop could run it as a program: " + serverPath);
        uiPostEvent(SHOW_NOTIFICATION, name + " was not opened for editing: it could run as a program", 0);
        discard(editFolder);
        return false;
    }

    if (!info.write(editFolder)) {
        log().error("Quick edit: cannot write the edit information in " + editFolder);
        discard(editFolder);
        return false;
    }

    Ombrix::Util::launchDefaultBrowser(localFile);
    uiPostEvent(SHOW_NOTIFICATION, name + " downloaded from cloud for editing", 0);
    return true;
}

} // namespace Ombrix::Sync
