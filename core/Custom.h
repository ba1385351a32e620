#pragma once

#include <string>

// Branding values the application object sets once from "custom.xml" before any worker starts;
// everyone else only reads them.
namespace Ombrix::Sync::Custom {

// The product name ("Ombrix" unless the branding file names another); alert titles are built on it.
extern std::string gProductName;
// The data folder's parent under the home folder ("OmbrixSyncData").
extern std::string gStoreData;
// The default sync folder under the home folder ("OmbrixSync").
extern std::string gUserData;
// The address of the version document; empty: no version check.
extern std::string gUpdateURL;

} // namespace Ombrix::Sync::Custom
