// The administrator's remote commands and the check for unexpected items at the top of the sync
// folder: both reach the user through the alert queue.
#include "FSWorker.h"

#include <Clock.h>
#include <OmbrixConstants.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// The fixed names match case-sensitively, apart from the listed spelling pairs. Any dot-name
// passes, as does any name containing "Icon" anywhere, such as "MyIcons". An empty name passes
// only when the network folder name is empty too.
bool mayStandAtTop(const std::string& name, const std::string& networkFolder)
{
    static const char* const kExact[] = {"My Files",  "Shared with Me", "desktop.ini", "Desktop.ini",
                                         "sync.ico",  ".DS_Store",      "Thumbs.db",   "thumbs.db"};
    for (const char* allowed : kExact) {
        if (name == allowed)
            return true;
    }
    if (name == networkFolder)
        return true;
    if (!name.empty() && name[0] == '.')
        return true;
    return name.find("Icon") != std::string::npos;
}
} // namespace

// True only if the status call succeeds and returns a non-null first record containing the RMC
// level key; the key's value is never read.
bool FSWorker::isRMCAware()
{
    if (!connector)
        return false;
    RecordList status;
    if (!connector->getServerStatus(status, true) || status.empty() || !status.front())
        return false;
    return status.front()->count(Ombrix::RMC_LEVEL_KEY) > 0;
}

void FSWorker::processRMC()
{
    // The time is stamped before the authentication check, so a skipped call still counts as a
    // poll.
    lastRmcTime = monotonicNow();
    if (!connector || !connector->isAuthenticated())
        return;
    // The commands are turned into alerts before they are acknowledged, so a lost
    // acknowledgement can never lose a block or a wipe.
    RecordList commands;
    const bool fetched = connector->getAndAckRmcCommands(commands, [this](const RecordList& received) {
        // Only the three known ids post alerts. Wipe and block alerts carry the id itself as their
        // text, and any other id is ignored.
        for (const RecordMap& command : received) {
            const std::string id = recordValue(command, Ombrix::RMC_COMMAND_ID_KEY);
            if (id == Ombrix::RMC_WIPE_AND_ABORT_LOGIN_KEY || id == Ombrix::RMC_LOGIN_BLOCKED_KEY)
                postAlert(id, std::string(), false, Ombrix::System::NotificationQueue::Kind::Command);
            else if (id == Ombrix::RMC_DISPLAY_MESSAGE_KEY)
                postAlert("Admin Message: " + recordValue(command, Ombrix::MESSAGE_KEY), std::string(), false,
                          Ombrix::System::NotificationQueue::Kind::Command);
        }
    });
    if (!fetched) {
        log().error("processRMC" + std::string(" : Error getting Rmc Commands! ") + connector->getLastError());
        return;
    }
    log().information("processRMC" + std::string(" : ") + std::to_string(commands.size()) + " Rmc Commands Received ");
}

void FSWorker::checkForUnsynced()
{
    std::vector<std::string> names;
    // If listing fails, the only trace is listFolder's debug line.
    if (!listFolder(syncPath, names))
        return;
    // Only the first unexpected name is logged and alerted; the scan then stops.
    for (const std::string& name : names) {
        if (mayStandAtTop(name, networkFolderName))
            continue;
        log().error("Found unexpected file/folder in sync folder: " + name);
        postAlert("Unknown Folders Found at " + syncPath +
                      ", remove them or move them inside My Files or other subfolders",
                  syncPath, true);
        log().error("Unknown Folders found at " + syncPath + ". These will not be synced! ");
        return;
    }
}

bool FSWorker::listFolder(const std::string& path, std::vector<std::string>& names)
{
    // Poco and std exceptions become false, while any other exception type propagates to the
    // caller.
    try {
        lister->list(path, names);
        return true;
    } catch (const Poco::Exception& exc) {
        log().debug("Cannot list " + path + ": " + exc.displayText());
    } catch (const std::exception& exc) {
        log().debug("Cannot list " + path + ": " + exc.what());
    }
    return false;
}

} // namespace Ombrix::Sync
