#pragma once

#include "FSAdvancedValues.h"
#include "FSStoredSecrets.h"
#include "SecretStore.h"

#include "RecordMap.h"

#include <atomic>
#include <memory>
#include <string>

namespace Ombrix::Data {
class VariantRow;
}

namespace Ombrix::Sync {

class FSSyncDB;

// The settings of the client: the advanced values of the settings file "syncclientconfig.xml",
// the login and the server's flags in the sync database's configuration rows, and the settings
// map that every other part of the system reads. The application runner owns it; the map may be
// built on any thread at the same time.
class FSAppSettings {
public:
    static const std::string kProgramVersion;         // "2.0.0.100"
    static const std::string kDefaultNetworkFolder;   // "Network Folders"
    static const std::string kConfigFileName;         // "syncclientconfig.xml"

    FSAppSettings(std::shared_ptr<FSSyncDB> db, std::shared_ptr<SecretStore> secrets, std::string configFilePath,
                  std::string loginScope);

    // The user's settings file in the home folder.
    static std::string defaultConfigFilePath();
    const std::string& configFilePath() const { return configFilePath_; }

    // Reads the advanced values once; a file that cannot be read is kept aside and written anew
    // holding only "syncfolderlocation" "DEFAULT". A proxy password in an older form is moved to a protected
    // one and the file written back.
    void readFile();
    // The values read by readFile; they do not change for the rest of the run.
    const FSAdvancedValues& values() const { return values_; }
    bool notificationsDisabled() const { return disableNotifications_.load(); }

    // A new settings list with one map (login secret in plain text: never log it).
    RecordList getSettings();
    std::string getServerURL();
    // The stored name when it is usable as one folder of the sync folder, else "Network Folders".
    std::string getNetworkFolderName();
    // One plain path component: non-empty, not "." or "..", no "/" or NUL, and not one of the
    // other two top folders.
    static bool isValidNetworkFolderName(const std::string& name);

    // Whose data the sync folder, the databases and the job folders hold: the account and server
    // of the last login stored. It outlives the resets, which forget the login itself, so that a
    // later login as someone else is still seen as an account change. Without a remembered owner
    // (data of an older version) the stored login stands for it; both empty on a fresh install.
    struct DataOwner {
        std::string url;
        std::string profile;
    };
    DataOwner dataOwner();
    // Writes the owner back after a reset emptied the configuration rows; an unknown owner (no
    // account) writes nothing.
    void rememberDataOwner(const DataOwner& owner);

    // True when the map names an account and the data belongs to another account or another
    // server (addresses compared as the same server: "https://h" is "https://h/").
    bool isAccountChange(const RecordMap& map);
    // Stores the login of the map: friendly name, url, profile, the secret, "os", "loginmode",
    // "disablemyfiles" and (when usable) "networkfoldername".
    void storeLogin(const RecordMap& map);
    // Makes the client id and the friendly name when they are missing.
    void updateIDs();
    // Takes the flags of the server's status record.
    void storeServerStatus(const RecordMap& status);
    // Drops the login secret from the Secret Service and from memory (resets).
    bool forgetLogin() { return secrets_.forgetLogin(); }
    bool loginUnreadable() const { return secrets_.loginUnreadable(); }

    // Renames a settings file that exists but cannot be read to "<path>.unreadable-<time>" (logged),
    // so that writing a fresh one loses none of the user's values. Answers the new name, empty
    // when nothing was there or it could not be renamed.
    static std::string keepUnreadableAside(const std::string& path);
    // The same for any file of the client: `what` names it in the log ("job database").
    static std::string keepUnreadableAside(const std::string& path, const std::string& what);

    // The settings file's proxy, frequency and display values; see the runner.
    void getAdvancedData(std::string& host, std::string& port, std::string& user, std::string& password,
                         int& syncFrequency, bool& disableNotifications, bool& useWhiteProgressIcon);
    // False, with the error logged, when the file could not be written.
    bool setAdvancedData(const std::string& host, const std::string& port, const std::string& user,
                         const std::string& password, int syncFrequency, bool disableNotifications,
                         bool useWhiteProgressIcon);
    // Writes the sync folder's location into the settings file. False when it cannot be written.
    bool setSyncFolderLocation(const std::string& path);

private:
    // The settings file, or an empty record when it cannot be read; a caller that will write the
    // record back has an unreadable file kept aside first (logged).
    bool readRecord(Ombrix::Data::VariantRow& row, bool willRewrite);
    std::string config(const std::string& name, const std::string& defaultValue = std::string());
    void setConfig(const std::string& name, const std::string& value);
    // The row, created with `value` first when it is missing: once, whichever thread asks first.
    std::string configCreatedOnce(const std::string& name, const std::string& value);

    std::shared_ptr<FSSyncDB> db_;
    std::string configFilePath_;
    FSStoredSecrets secrets_;
    FSAdvancedValues values_;
    std::atomic<bool> disableNotifications_{false};
};

} // namespace Ombrix::Sync
