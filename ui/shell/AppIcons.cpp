/*
 * Maps the tray's state to one of three icon names and a spoken description, names the window icon
 * file for each size, and finds the icon folder by probing for the idle icon's PNG.
 */
#include "AppIcons.h"

#include <Util.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace Ombrix::Sync {

const std::string AppIcons::kIdle = "syncindicator";
const std::string AppIcons::kSyncing = "syncindicator-syncing";
const std::string AppIcons::kPaused = "syncindicator-paused";

std::string AppIcons::trayIcon(bool running, bool busy)
{
    if (!running)
        return kPaused;
    return busy ? kSyncing : kIdle;
}

std::string AppIcons::trayDescription(const std::string& icon)
{
    if (icon == kSyncing)
        return "Syncing";
    if (icon == kPaused)
        return "Sync is off";
    // Any other name, the idle one included, reads as up to date.
    return "Up to date";
}

std::vector<int> AppIcons::windowIconSizes()
{
    return {16, 24, 32, 48, 64, 128, 256};
}

std::string AppIcons::windowIconFile(int size)
{
    // The 64-pixel size has no suffixed file: 64 gives "syncindicator.png", while 32 gives
    // "syncindicator-32.png".
    return size == 64 ? fileOf(kIdle) : kIdle + "-" + std::to_string(size) + ".png";
}

std::string AppIcons::folderIn(const std::initializer_list<std::string>& folders)
{
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        try {
            if (Poco::File(Ombrix::Util::addEndingSeparator(folder) + fileOf(kIdle)).isFile())
                return folder;
        } catch (const Poco::Exception&) {
            // unreadable: the next one
        }
    }
    return std::string();
}

} // namespace Ombrix::Sync
