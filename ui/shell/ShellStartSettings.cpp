/*
 * Reads the settings file at start and repairs it in place. A file that exists but fails to read
 * is set aside and replaced, and missing location keys are added as "DEFAULT". Named folders
 * overwrite the defaults in the locations passed in, while the log, TLS and update-check values
 * replace the member initialisers only when the file holds them. The file is written back only
 * when something was added or replaced, so a complete, readable file is left as it is.
 */
#include "ShellStartSettings.h"

#include "FSAppSettings.h"
#include "VariantRow.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

namespace Ombrix::Sync {

const char* const ShellStartSettings::kDefaultLogLevel = "information";
const char* const ShellStartSettings::kDefaultTlsLevel = "TLSV1_CLIENT_USE";

namespace {

const char* const kDataLocation = "syncclientlocation";
const char* const kSyncLocation = "syncfolderlocation";
const char* const kDefault = "DEFAULT";

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

// A location key's folder: nothing for "DEFAULT" or an empty value.
bool namedFolder(const Ombrix::Data::VariantRow& row, const char* key, std::string& folder)
{
    // On every false return `folder` is left untouched, so the caller's default stays; bootstrap
    // ignores the return value for that reason.
    const auto* field = row.find(key);
    if (!field)
        return false;
    const std::string value = field->getString();
    if (value.empty() || value == kDefault)
        return false;
    folder = value;
    return true;
}

} // namespace

bool ShellStartSettings::bootstrap(ShellLocations& locations)
{
    const std::string& path = locations.settingsFile;
    Ombrix::Data::VariantRow row;
    bool write = false;
    bool exists = false;
    // Existence is checked before reading so that only a file that was there and failed to read is
    // kept aside, while an absent one is simply written fresh; a check that throws leaves exists
    // false.
    try {
        exists = Poco::File(path).exists();
    } catch (...) {
    }
    if (!row.read(path)) {
        if (exists)
            keptAside = FSAppSettings::keepUnreadableAside(path);
        // Drops whatever a failed read left behind, so the replacement file holds only the two
        // location keys added below.
        row.clear();
        write = true;
    }
    // An added key counts as a change, so a file without these keys is rewritten once; on the next
    // start both are present and nothing is written.
    if (!row.hasField(kDataLocation)) {
        row[kDataLocation] = std::string(kDefault);
        write = true;
    }
    if (!row.hasField(kSyncLocation)) {
        row[kSyncLocation] = std::string(kDefault);
        write = true;
    }
    // "DEFAULT" or an empty value keeps the folder set by ShellLocations::defaults.
    namedFolder(row, kDataLocation, locations.dataFolder);
    namedFolder(row, kSyncLocation, locations.syncFolder);
    // An empty level counts as none (it would otherwise read as the most verbose one).
    if (const auto* field = row.find("loglevel"); field && !field->getString().empty())
        logLevel = field->getString();
    if (const auto* field = row.find("ssllevel"); field && !field->getString().empty())
        tlsLevel = field->getString();
    // Unlike the two levels, an empty value is not skipped here: any present key is read through
    // getBool.
    if (const auto* field = row.find("checkupdates"))
        checkUpdates = field->getBool();

    // Only a needed write can fail here; when nothing changed, the file is never touched.
    if (write && !row.write(path)) {
        log().error("Unable to write the settings file " + path);
        return false;
    }
    return true;
}

std::string ShellStartSettings::damageNotice() const
{
    // No notice unless bootstrap recorded a kept-aside path.
    if (keptAside.empty())
        return std::string();
    return "The settings file could not be read. It was kept as " + keptAside +
           " and a new one was written with the default settings.";
}

} // namespace Ombrix::Sync
