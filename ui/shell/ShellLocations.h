#pragma once

#include "ShellBranding.h"

#include <string>

namespace Ombrix::Sync {

// Where the application's folders and files are, from the home folder, the executable's folder,
// the branding and the two location settings.
struct ShellLocations {
    std::string home;            // with a trailing "/"
    std::string appFolder;       // the executable's folder (the working folder)
    std::string settingsFile;    // home + "syncclientconfig.xml"
    std::string dataFolder;      // home + storeData + "/client", unless the settings name one
    std::string syncFolder;      // home + userData, unless the settings name one

    std::string quickEditFolder() const { return dataFolder + "/webedit"; }
    std::string tempFolder() const { return dataFolder + "/temp"; }

    // The defaults before the settings file is read.
    static ShellLocations defaults(const std::string& home, const std::string& appFolder,
                                   const ShellBranding& branding);
};

} // namespace Ombrix::Sync
