#pragma once

#include <string>

namespace Ombrix::Sync {

// The branding texts: built-in defaults, replaced key by key from "custom.xml" beside the
// executable ("productname", "storedata", "userdata", "updateurl"; a present empty value replaces
// too), then published once into the Custom globals before any worker thread exists.
struct ShellBranding {
    static const char* const kFileName;   // "custom.xml"

    std::string productName = "Ombrix";
    std::string storeData = "OmbrixSyncData";
    std::string userData = "OmbrixSync";
    // Empty: no version document, the version check is skipped.
    std::string updateURL;

    // Applies the keys the file holds; false, with the defaults kept, when it is missing or
    // cannot be read (nothing is reported to the user).
    bool readFile(const std::string& path);
    // Writes the four Custom globals.
    void publish() const;
};

} // namespace Ombrix::Sync
