#pragma once

#include "DesktopPrompts.h"
#include "RecordMap.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

// The server side of the remote folder selector, free of any window: a connector of its own,
// built from a copy of the runner's settings, that logs in once and then lists one folder at a
// time, keeping only the folders.
class RemoteFolderLister {
public:
    enum class Login {
        Ok,
        Refused,    // second factor, bad login, device code needed or refused
        Expired,    // the device session timed out
        NoAnswer,   // any other failure (the server could not be reached, no login stored)
    };
    // One sub-folder as the listing gives it.
    struct Folder {
        std::string name;   // shown
        std::string path;   // the server's own path of the folder, handed back unchanged
    };

    static const std::string LOGIN_REFUSED;     // "Failed to Login with credentials, please relogin"
    static const std::string SESSION_EXPIRED;   // "Device Session Timedout, please re-login into browser"

    explicit RemoteFolderLister(const RecordList& settings);
    ~RemoteFolderLister();
    RemoteFolderLister(const RemoteFolderLister&) = delete;
    RemoteFolderLister& operator=(const RemoteFolderLister&) = delete;

    // Logs in. A refused login is logged and the user told; an expired device session is logged,
    // the session-expired event posted and the user told; any other failure passes silently.
    Login login(Ombrix::DesktopPrompts& prompts);

    // The sub-folders of a server folder ("" for the account's top level) in the reply's order.
    // False, with nothing added, when the listing failed. An entry without a path of its own
    // names no folder that could be listed or chosen, and is left out.
    bool listFolders(const std::string& path, std::vector<Folder>& folders);

    Ombrix::OmbrixConnector& connector() { return *connector_; }

private:
    std::unique_ptr<Ombrix::OmbrixConnector> connector_;
};

} // namespace Ombrix::Sync
