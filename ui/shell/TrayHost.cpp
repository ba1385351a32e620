/*
 * Reads the tray override from the environment; the desktop check itself is left to TrayHost's
 * subclasses.
 */
#include "TrayHost.h"

#include <Poco/String.h>

#include <cstdlib>

namespace Ombrix {

const char* const TrayHost::kOverrideVariable = "OMBRIX_TRAY";

std::optional<bool> TrayHost::parseOverride(const char* value)
{
    if (!value)
        return std::nullopt;
    // Surrounding spaces and letter case are ignored, so " Present " counts as present, while any
    // other word gives no override.
    const std::string word = Poco::toLower(Poco::trim(std::string(value)));
    if (word == "present")
        return true;
    if (word == "absent")
        return false;
    return std::nullopt;
}

std::optional<bool> TrayHost::overrideFromEnvironment()
{
    return parseOverride(std::getenv(kOverrideVariable));
}

} // namespace Ombrix
