#pragma once

#include "ShellLocations.h"

#include <string>

namespace Ombrix::Sync {

// The few values of "syncclientconfig.xml" that the application object itself reads at start,
// and the bootstrap of that file: a missing file is created holding "syncclientlocation" and
// "syncfolderlocation", both "DEFAULT"; a missing key of the two is added; nothing else is ever
// written. A file that exists but cannot be read is kept aside (never overwritten) before the
// fresh one is written. The file is written owner-only.
struct ShellStartSettings {
    // Without a "loglevel" the log holds information and above: request-level detail (trace) is
    // logged only when the user asks for it.
    static const char* const kDefaultLogLevel;    // "information"
    static const char* const kDefaultTlsLevel;    // "TLSV1_CLIENT_USE" (at least TLS 1.2 is used)

    std::string logLevel = kDefaultLogLevel;
    std::string tlsLevel = kDefaultTlsLevel;
    bool checkUpdates = true;
    // Where an unreadable settings file was kept by the bootstrap; empty when none was.
    std::string keptAside;

    // What the user is told once when the settings file had to be kept aside; empty otherwise.
    std::string damageNotice() const;

    // Reads (and where needed writes) locations.settingsFile; replaces the data and sync folders
    // of `locations` with those the file names. False when the file had to be written and could
    // not be (logged); the values are then the defaults and start-up goes on with them.
    bool bootstrap(ShellLocations& locations);
};

} // namespace Ombrix::Sync
