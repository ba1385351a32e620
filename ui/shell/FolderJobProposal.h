#pragma once

#include <string>

namespace Ombrix::Sync {

// The local folder proposed for a job's server folder: one folder named after the server
// folder's last component, directly under the given parent (the sync folder). The name comes
// from the server, so it must be one plain component: a name that is empty (the account's top
// level), "." or "..", or that holds a NUL byte, gives no proposal rather than a path elsewhere.
class FolderJobProposal {
public:
    // Empty when no safe proposal can be made (or the parent is empty).
    static std::string propose(const std::string& serverFolder, const std::string& parent);
    // The server folder's last component as a local folder name, or empty when it is not one safe
    // component.
    static std::string localName(const std::string& serverFolder);
};

} // namespace Ombrix::Sync
