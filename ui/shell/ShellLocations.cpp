/*
 * Builds the start-up locations from the home folder and branding; ShellStartSettings::bootstrap
 * later swaps in the data and sync folders the settings file names.
 */
#include "ShellLocations.h"

#include "FSAppSettings.h"
#include "Util.h"

namespace Ombrix::Sync {

ShellLocations ShellLocations::defaults(const std::string& home, const std::string& appFolder,
                                        const ShellBranding& branding)
{
    ShellLocations l;
    // The separator is added once here, so the joins below need none; for example, "/home/a" gives
    // the settings file "/home/a/" plus the config file name.
    l.home = Ombrix::Util::addEndingSeparator(home);
    l.appFolder = appFolder;
    l.settingsFile = l.home + FSAppSettings::kConfigFileName;
    l.dataFolder = l.home + branding.storeData + "/client";
    l.syncFolder = l.home + branding.userData;
    return l;
}

} // namespace Ombrix::Sync
