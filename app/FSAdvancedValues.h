#pragma once

#include <string>

namespace Ombrix::Sync {

// The advanced values of the settings file as the runner holds them for a run (read once at
// start). Texts are kept as the settings map carries them.
struct FSAdvancedValues {
    std::string proxyHost;
    std::string proxyPort;
    std::string proxyUser;
    std::string proxyPassword;   // plain, in memory only; never logged
    std::string syncFrequency;   // empty: the sync worker's own default
    bool removeUnshared = false;
    std::string skipRegex;
    std::string maxThreads = "5";
    bool skipInUseCheck = false;
    bool skipNewFolders = true;
    bool skipDeleteApproval = false;
    bool scanRemoteBeforeBackup = false;
    // "1": a file whose size did not change is still compared by its time, so that an edit
    // keeping the size is uploaded. A stored "0" turns that off.
    std::string checkModTime = "1";
    std::string checkCRC = "0";
    std::string checkCRCDocs = "0";
    std::string totalSecsWithoutScan;
    std::string deleteApprovalPct = "10";
    std::string ipcPort;
    bool disableNotifications = false;
    std::string excludePaths;
    bool ignoreFileChangeNotifications = false;
};

} // namespace Ombrix::Sync
