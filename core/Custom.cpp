/*
 * Defines the branding strings with their built-in default values.
 */
#include "Custom.h"

namespace Ombrix::Sync::Custom {

std::string gProductName = "Ombrix";
std::string gStoreData = "OmbrixSyncData";
std::string gUserData = "OmbrixSync";
std::string gUpdateURL;

} // namespace Ombrix::Sync::Custom
