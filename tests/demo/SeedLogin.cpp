// Stores a login in a client's data folder as a user who logged in earlier would have it, so the
// demo (scripts/run.sh) and the windowed tests start a client that logs in by itself:
//   demo_seed_login <data folder> <server url> <account> <password>
// The password goes into the configuration's plain row, which the client moves into its own
// secret store the first time it reads it.

#include "FSSyncDB.h"

#include <Poco/File.h>

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " <data folder> <server url> <account> <password>\n";
        return 2;
    }
    try {
        const std::string dataFolder = argv[1];
        Poco::File(dataFolder).createDirectories();
        Ombrix::Sync::FSSyncDB db;
        db.openDB(dataFolder + "/syncclient.db", "");
        db.setConfigValue("config", "url", argv[2]);
        db.setConfigValue("config", "profile", argv[3]);
        db.setConfigValue("config", "password", argv[4]);
        db.closeDB();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "demo_seed_login: " << e.what() << "\n";
        return 1;
    }
}
