#pragma once

#include "FSSyncDB.h"
#include "TempDir.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace AppTest {

inline std::shared_ptr<Ombrix::Sync::FSSyncDB> openSyncDB(const std::string& path)
{
    auto db = std::make_shared<Ombrix::Sync::FSSyncDB>();
    db->openDB(path, "");
    return db;
}

// Permission bits of a path (without following a final link).
inline unsigned modeOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Sends every logger back to nowhere after a test that set up the run's log file in a folder that
// is about to go.
inline void silenceLogging()
{
    Poco::AutoPtr<Poco::NullChannel> null(new Poco::NullChannel);
    Poco::Logger::root().setChannel(null);
    Poco::Logger::setChannel("", null);
}

} // namespace AppTest
