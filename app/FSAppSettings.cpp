/*
 * Keeps the client's settings in two places: the advanced values in the settings file, read and
 * written as one VariantRow record, and the login, server flags and ids as "config" rows of the
 * sync database. readFile loads the file's values once into values_, and getSettings merges them
 * with the database rows into one map for the rest of the client. Login and proxy secrets go
 * through secrets_, which decides their stored form. A file that cannot be read is renamed aside
 * before any rewrite, and the data owner's rows sit under their own key so resets do not clear
 * them.
 */
#include "FSAppSettings.h"

#include "FSSyncDB.h"
#include "FSWorker.h"
#include "OmbrixConstants.h"
#include "ServerUrl.h"
#include "Util.h"
#include "VariantRow.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/Logger.h>
#include <Poco/Random.h>
#include <Poco/RandomStream.h>
#include <Poco/ScopedLock.h>
#include <Poco/UUIDGenerator.h>

namespace Ombrix::Sync {

const std::string FSAppSettings::kProgramVersion = "2.0.0.100";
const std::string FSAppSettings::kDefaultNetworkFolder = "Network Folders";
const std::string FSAppSettings::kConfigFileName = "syncclientconfig.xml";

namespace {

const std::string kConfig = "config";
// The rows of the data's owner have a key of their own: no settings map ever carries them.
const std::string kOwnerKey = "DATAOWNER";
const std::string kDisplayName = "Didar Edaz";
const std::string kDefaultUploadRestrictions = "php|php5";
const int kDefaultAdvancedFrequency = 120;

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

// Copies the field only when it is present and non-empty, so a blank entry in the file keeps the
// default already in value.
void takeString(const Ombrix::Data::VariantRow& row, const std::string& key, std::string& value)
{
    const auto* field = row.find(key);
    if (field && !field->getString().empty())
        value = field->getString();
}

// Unlike takeString, any present field overrides the default, including a false one.
void takeBool(const Ombrix::Data::VariantRow& row, const std::string& key, bool& value)
{
    if (const auto* field = row.find(key))
        value = field->getBool();
}

// Stores the integer as decimal text, so a present "syncfrequency" of 60 becomes "60"; an absent
// field leaves value untouched.
void takeInt(const Ombrix::Data::VariantRow& row, const std::string& key, std::string& value)
{
    if (const auto* field = row.find(key))
        value = std::to_string(field->getInt());
}

// Names for a machine whose node name has no ASCII letter or digit.
const char* const kDeviceWords[16] = {"Falcon", "Harbor", "Meadow", "Summit", "Cedar",  "Comet", "Delta", "Ember",
                                      "Glacier", "Island", "Juniper", "Lagoon", "Maple", "Nimbus", "Orchid", "Prairie"};

// Builds one word followed by three random decimal numbers, for example "Cedar" then 12, 345 and
// 6789, giving "Cedar123456789".
std::string randomDeviceName()
{
    // The seed comes from the system's random stream, so each call picks a fresh word and numbers.
    Poco::RandomInputStream entropy;
    Poco::UInt32 seed = 0;
    entropy.read(reinterpret_cast<char*>(&seed), sizeof(seed));
    Poco::Random random(256);
    random.seed(seed);
    // The modulo keeps the index within the sixteen words of kDeviceWords.
    std::string name = kDeviceWords[random.next() % 16];
    for (int i = 0; i < 3; ++i)
        name += std::to_string(random.next(0x7fffffffu));
    return name;
}

} // namespace

// Members initialise in declaration order: db_ copies db before secrets_ moves it, and
// configFilePath_ already holds the path when it is passed to secrets_ as the proxy scope.
FSAppSettings::FSAppSettings(std::shared_ptr<FSSyncDB> db, std::shared_ptr<SecretStore> secrets,
                             std::string configFilePath, std::string loginScope)
    : db_(db), configFilePath_(std::move(configFilePath)),
      secrets_(std::move(db), std::move(secrets), std::move(loginScope), configFilePath_)
{
}

std::string FSAppSettings::defaultConfigFilePath()
{
    return Ombrix::Util::addEndingSeparator(Ombrix::Util::getUserHomePath()) + kConfigFileName;
}

// Returns true only on a successful read; otherwise the row comes back empty. Only a caller that
// will write the row back has the old file moved aside, so a read-only caller leaves it where it
// is.
bool FSAppSettings::readRecord(Ombrix::Data::VariantRow& row, bool willRewrite)
{
    if (row.read(configFilePath_))
        return true;
    row.clear();
    if (!willRewrite)
        return false;
    log().debug("Unable to read syncclientconfig.xml, creating one");
    keepUnreadableAside(configFilePath_);
    return false;
}

std::string FSAppSettings::keepUnreadableAside(const std::string& path)
{
    return keepUnreadableAside(path, "settings file");
}

std::string FSAppSettings::keepUnreadableAside(const std::string& path, const std::string& what)
{
    // A file that exists but cannot be read is kept beside the new one: the user's values in it
    // are not thrown away with it. Two in one second get names of their own.
    try {
        Poco::File file(path);
        if (!file.exists())
            return std::string();
        // The name gets a 14-digit local time stamp; when that name is taken, "-2", "-3" and so on
        // are tried until a free one is found.
        const std::string stamp =
            path + ".unreadable-" + Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y%m%d%H%M%S");
        std::string kept = stamp;
        for (int n = 2; Poco::File(kept).exists(); ++n)
            kept = stamp + "-" + std::to_string(n);
        file.renameTo(kept);
        log().error("The " + what + " could not be read; it was kept as " + kept + " and a new one written");
        return kept;
    } catch (const Poco::Exception& e) {
        log().error("The unreadable " + what + " could not be kept aside: " + e.displayText());
    }
    return std::string();
}

void FSAppSettings::readFile()
{
    Ombrix::Data::VariantRow row;
    // When the file cannot be read, a new file holding only "syncfolderlocation" is written and
    // values_ keeps its defaults.
    if (!readRecord(row, true)) {
        row["syncfolderlocation"] = std::string("DEFAULT");
        if (!row.write(configFilePath_))
            log().error("Unable to write " + configFilePath_);
        return;
    }
    takeString(row, HTTP_PROXY_HOST, values_.proxyHost);
    takeString(row, HTTP_PROXY_PORT, values_.proxyPort);
    takeString(row, HTTP_PROXY_USER, values_.proxyUser);
    takeString(row, "skipregex", values_.skipRegex);
    takeString(row, "checkmodtime", values_.checkModTime);
    takeString(row, "checkcrc", values_.checkCRC);
    takeString(row, "checkcrcdocs", values_.checkCRCDocs);
    takeString(row, "ipcport", values_.ipcPort);
    takeString(row, "totalsecswithoutscan", values_.totalSecsWithoutScan);
    takeString(row, "deleteapprovalpct", values_.deleteApprovalPct);
    takeString(row, "excludepaths", values_.excludePaths);
    takeInt(row, "syncfrequency", values_.syncFrequency);
    takeInt(row, "maxthreads", values_.maxThreads);
    takeBool(row, "removeunshared", values_.removeUnshared);
    takeBool(row, "skipinusecheck", values_.skipInUseCheck);
    takeBool(row, "skipnewfolders", values_.skipNewFolders);
    takeBool(row, "skipdeleteapproval", values_.skipDeleteApproval);
    takeBool(row, "scanremotebeforebackup", values_.scanRemoteBeforeBackup);
    takeBool(row, "disablenotifications", values_.disableNotifications);
    takeBool(row, "ignorefilechangenotifications", values_.ignoreFileChangeNotifications);
    // The atomic copy can later be changed by setAdvancedData, while values_ stays as read here.
    disableNotifications_ = values_.disableNotifications;

    bool rowChanged = false;
    // readProxy may turn a plain or older-form password into a protected one; rowChanged then asks
    // for the record to be written back.
    values_.proxyPassword = secrets_.readProxy(row, rowChanged);
    if (rowChanged && !row.write(configFilePath_))
        log().error("Unable to write " + configFilePath_);
}

std::string FSAppSettings::config(const std::string& name, const std::string& defaultValue)
{
    return db_->getConfigValue(kConfig, name, defaultValue);
}

void FSAppSettings::setConfig(const std::string& name, const std::string& value)
{
    db_->setConfigValue(kConfig, name, value);
}

// Used for values that must stay the same for the whole install, such as the client id. Without
// the lock, two threads building settings at once could each find the row missing and store
// different random ids.
std::string FSAppSettings::configCreatedOnce(const std::string& name, const std::string& value)
{
    // The database's own recursive lock spans the test and the insert.
    Poco::Mutex::ScopedLock lock(db_->mutex());
    if (!db_->doesConfigExist(kConfig, name))
        setConfig(name, value);
    return config(name);
}

RecordList FSAppSettings::getSettings()
{
    RecordList list{makeRecordMap()};
    auto& map = *list.front();
    map[URL_KEY] = config(URL_KEY);
    map[PROFILE_KEY] = config(PROFILE_KEY);
    map[LOGINMODE_KEY] = config(LOGINMODE_KEY);
    // The secret's key follows the login mode: "1" stores it under the device authorisation code
    // key, and any other mode stores it under the password key.
    map[map[LOGINMODE_KEY] == "1" ? DEV_AUTH_CODE_KEY : PASSWORD_KEY] = secrets_.readLogin();
    map["hostname"] = config("hostname");
    map["friendlyname"] = config("friendlyname");
    map["os"] = config("os");
    map[DISABLE_MYFILES_KEY] = config(DISABLE_MYFILES_KEY, "0");
    map[NETWORKFOLDER_NAME_KEY] = getNetworkFolderName();
    map[UPLOAD_RESTRICTIONS] = config(UPLOAD_RESTRICTIONS, kDefaultUploadRestrictions);
    map[DISABLEDOTDOT] = config(DISABLEDOTDOT, "1");
    map[RMC_CLIENT_ID] =
        configCreatedOnce(RMC_CLIENT_ID, Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
    map[RMC_CLIENT_DISP_NAME] = configCreatedOnce(RMC_CLIENT_DISP_NAME, kDisplayName);
    map[RMC_CLIENT_APP_VERSION] = kProgramVersion;
    map[RMC_CLIENT_OS_TYPE] = Poco::Environment::osName();
    map[RMC_CLIENT_OS_VERSION] = Poco::Environment::osVersion();

    const FSAdvancedValues& v = values_;
    // A proxy is passed on only when both host and port are set, and its credentials only when
    // both user and password are set.
    if (!v.proxyHost.empty() && !v.proxyPort.empty()) {
        map[HTTP_PROXY_HOST] = v.proxyHost;
        map[HTTP_PROXY_PORT] = v.proxyPort;
        if (!v.proxyUser.empty() && !v.proxyPassword.empty()) {
            map[HTTP_PROXY_USER] = v.proxyUser;
            map[HTTP_PROXY_PASSWORD] = v.proxyPassword;
        }
    }
    map["checkmodtime"] = v.checkModTime;
    map["checkcrc"] = v.checkCRC;
    map["ipcport"] = v.ipcPort;
    // An empty frequency is left out of the map, so readers fall back to their own default.
    if (!v.syncFrequency.empty())
        map["syncfrequency"] = v.syncFrequency;
    map["removeunshared"] = flag(v.removeUnshared);
    map["skipregex"] = v.skipRegex;
    map["maxthreads"] = v.maxThreads;
    map["skipnewfolders"] = flag(v.skipNewFolders);
    map["skipinusecheck"] = flag(v.skipInUseCheck);
    map["skipdeleteapproval"] = flag(v.skipDeleteApproval);
    map["scanremotebeforebackup"] = flag(v.scanRemoteBeforeBackup);
    map["totalsecswithoutscan"] = v.totalSecsWithoutScan;
    map["deleteapprovalpct"] = v.deleteApprovalPct;
    map["excludepaths"] = v.excludePaths;
    map["ignorefilechangenotifications"] = flag(v.ignoreFileChangeNotifications);
    return list;
}

std::string FSAppSettings::getServerURL()
{
    return config(URL_KEY);
}

// For example "Work" passes, while "a/b", "..", "" and "My Files" are refused, because each would
// not be a single separate top folder.
bool FSAppSettings::isValidNetworkFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "My Files" && name != "Shared with Me";
}

std::string FSAppSettings::getNetworkFolderName()
{
    const std::string name = config(NETWORKFOLDER_NAME_KEY, kDefaultNetworkFolder);
    if (isValidNetworkFolderName(name))
        return name;
    log().warning("The stored network folder name is not one folder name; using " + kDefaultNetworkFolder);
    return kDefaultNetworkFolder;
}

// Prefers the owner rows; when they hold no profile, the current login rows stand in. Both stay
// empty on a fresh install.
FSAppSettings::DataOwner FSAppSettings::dataOwner()
{
    DataOwner owner{db_->getConfigValue(kOwnerKey, URL_KEY, ""), db_->getConfigValue(kOwnerKey, PROFILE_KEY, "")};
    if (owner.profile.empty())
        owner = DataOwner{config(URL_KEY), config(PROFILE_KEY)};
    return owner;
}

// An empty profile writes nothing, so a map without an account never erases a remembered owner.
void FSAppSettings::rememberDataOwner(const DataOwner& owner)
{
    if (owner.profile.empty())
        return;
    db_->setConfigValue(kOwnerKey, URL_KEY, owner.url);
    db_->setConfigValue(kOwnerKey, PROFILE_KEY, owner.profile);
}

bool FSAppSettings::isAccountChange(const RecordMap& map)
{
    // A map without an account (a dialog saving after a reset) logs no one in.
    const std::string profile = recordValue(map, PROFILE_KEY);
    const DataOwner owner = dataOwner();
    // With either side unknown there is nothing to compare, so no change is reported.
    if (profile.empty() || owner.profile.empty())
        return false;
    // A change is either a different profile or the same profile on a server that sameServerUrl
    // does not match.
    return profile != owner.profile || !sameServerUrl(recordValue(map, URL_KEY), owner.url);
}

void FSAppSettings::storeLogin(const RecordMap& map)
{
    // The ids are made before the login is stored, so a stored login always has a hostname and
    // friendly name beside it.
    if (config("hostname").empty() || config("friendlyname").empty())
        updateIDs();
    const std::string friendly = recordValue(map, "friendlyname");
    // An empty friendly name in the map keeps the stored or generated one.
    if (!friendly.empty())
        setConfig("friendlyname", friendly);
    setConfig(URL_KEY, recordValue(map, URL_KEY));
    setConfig(PROFILE_KEY, recordValue(map, PROFILE_KEY));
    const std::string mode = recordValue(map, LOGINMODE_KEY);
    secrets_.writeLogin(recordValue(map, mode == "1" ? DEV_AUTH_CODE_KEY : PASSWORD_KEY));
    setConfig("os", recordValue(map, "os"));
    setConfig(LOGINMODE_KEY, mode);
    setConfig(DISABLE_MYFILES_KEY, recordValue(map, DISABLE_MYFILES_KEY));
    const std::string networkFolder = recordValue(map, NETWORKFOLDER_NAME_KEY);
    // An empty name leaves the stored one silently; only a non-empty but unusable name is logged.
    if (isValidNetworkFolderName(networkFolder))
        setConfig(NETWORKFOLDER_NAME_KEY, networkFolder);
    else if (!networkFolder.empty())
        log().warning("Network folder name refused: it is not one folder name");
    // Recording the owner last means a later reset, which clears the login rows, still knows whose
    // data is on disk.
    rememberDataOwner(DataOwner{recordValue(map, URL_KEY), recordValue(map, PROFILE_KEY)});
}

void FSAppSettings::updateIDs()
{
    if (config("friendlyname").empty()) {
        // When the node name yields no usable friendly name, a random word-and-number name is
        // used.
        std::string name = getValidFriendlyName(Poco::Environment::nodeName());
        if (name.empty())
            name = randomDeviceName();
        setConfig("friendlyname", name);
    }
    if (config("hostname").empty())
        setConfig("hostname", Poco::UUIDGenerator::defaultGenerator().createOne().toString());
    Poco::Logger::root().information("Friendly Name: " + config("friendlyname"));
    Poco::Logger::root().information("Client ID: " + config("hostname"));
}

void FSAppSettings::storeServerStatus(const RecordMap& status)
{
    // A null status is ignored; otherwise only the keys the status carries overwrite the stored
    // flags.
    if (!status)
        return;
    for (const std::string& key : {DISABLE_MYFILES_KEY, UPLOAD_RESTRICTIONS, DISABLEDOTDOT}) {
        auto it = status->find(key);
        if (it != status->end())
            setConfig(key, it->second);
    }
    auto it = status->find(NETWORKFOLDER_NAME_KEY);
    if (it == status->end())
        return;
    // An unusable name from the server is refused and leaves the stored name in place.
    if (isValidNetworkFolderName(it->second))
        setConfig(NETWORKFOLDER_NAME_KEY, it->second);
    else
        log().warning("The server's network folder name is not one folder name; the stored one stays");
}

void FSAppSettings::getAdvancedData(std::string& host, std::string& port, std::string& user, std::string& password,
                                    int& syncFrequency, bool& disableNotifications, bool& useWhiteProgressIcon)
{
    // The outputs are reset before reading, but disableNotifications and useWhiteProgressIcon keep
    // the caller's values when the file or the field is missing.
    host.clear();
    port.clear();
    user.clear();
    password.clear();
    // The frequency starts at 120 and is overwritten only when the field exists.
    syncFrequency = kDefaultAdvancedFrequency;
    Ombrix::Data::VariantRow row;
    // false is passed, so an unreadable file is neither moved aside nor rewritten here.
    if (!readRecord(row, false))
        return;
    takeString(row, HTTP_PROXY_HOST, host);
    takeString(row, HTTP_PROXY_PORT, port);
    takeString(row, HTTP_PROXY_USER, user);
    if (const auto* field = row.find("syncfrequency"))
        syncFrequency = field->getInt();
    takeBool(row, "disablenotifications", disableNotifications);
    takeBool(row, "usewhiteprogressicon", useWhiteProgressIcon);
    bool rowChanged = false;
    password = secrets_.readProxy(row, rowChanged);
    if (rowChanged && !row.write(configFilePath_))
        log().error("Unable to write " + configFilePath_);
}

bool FSAppSettings::setAdvancedData(const std::string& host, const std::string& port, const std::string& user,
                                    const std::string& password, int syncFrequency, bool disableNotifications,
                                    bool useWhiteProgressIcon)
{
    Ombrix::Data::VariantRow row;
    // Reading first keeps the file's other fields, such as "syncfolderlocation", when the record
    // is written back; an unreadable file is moved aside and a fresh record starts.
    readRecord(row, true);
    row[HTTP_PROXY_HOST] = host;
    row[HTTP_PROXY_PORT] = port;
    row[HTTP_PROXY_USER] = user;
    // writeProxy decides the stored form of the password, and an empty password clears every form
    // of it.
    secrets_.writeProxy(row, password);
    row["syncfrequency"] = syncFrequency;
    row["disablenotifications"] = disableNotifications;
    row["usewhiteprogressicon"] = useWhiteProgressIcon;
    // The flag is updated before the write, so notificationsDisabled reflects the new value even
    // when the write fails.
    disableNotifications_ = disableNotifications;
    if (row.write(configFilePath_))
        return true;
    log().error("Unable to write " + configFilePath_);
    return false;
}

bool FSAppSettings::setSyncFolderLocation(const std::string& path)
{
    Ombrix::Data::VariantRow row;
    // Like setAdvancedData, this rewrites the whole record and keeps the other fields it read.
    readRecord(row, true);
    row["syncfolderlocation"] = path;
    if (row.write(configFilePath_))
        return true;
    log().error("Unable to write " + configFilePath_);
    return false;
}

} // namespace Ombrix::Sync
