/*
 * Logs in through a connector built from the given settings and lists the sub-folders of one
 * server folder per call. login tries Authenticate first and reads the connector's failure flags
 * only after it fails, telling a refused login from an expired device session. listFolders turns
 * the reply records into name and path pairs.
 */
#include "RemoteFolderLister.h"

#include "UiEventSink.h"
#include "ombrixcbfs_Network.h"

#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {

// A null map or a missing key gives an empty string, so malformed entries drop out at the checks
// below.
std::string field(const RecordMap& entry, const std::string& key)
{
    if (!entry)
        return {};
    const auto found = entry->find(key);
    return found == entry->end() ? std::string() : found->second;
}

} // namespace

const std::string RemoteFolderLister::LOGIN_REFUSED = "Failed to Login with credentials, please relogin";
const std::string RemoteFolderLister::SESSION_EXPIRED = "Device Session Timedout, please re-login into browser";

RemoteFolderLister::RemoteFolderLister(const RecordList& settings)
    : connector_(std::make_unique<Ombrix::OmbrixConnector>(settings, true, "Ravev Avazavaro"))
{
}

RemoteFolderLister::~RemoteFolderLister() = default;

RemoteFolderLister::Login RemoteFolderLister::login(Ombrix::DesktopPrompts& prompts)
{
    if (connector_->Authenticate(true))
        return Login::Ok;
    Poco::Logger& root = Poco::Logger::root();
    // Refusal is tested before the session timeout, so if both flags are set the result is
    // Refused.
    if (connector_->is2FARequired() || connector_->isBadLogin() || connector_->isDevAuthCodeRequired() ||
        connector_->isDevAuthInvalidCode()) {
        root.error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        prompts.message("Error", LOGIN_REFUSED, Ombrix::DesktopPrompts::Icon::Error, nullptr);
        return Login::Refused;
    }
    if (connector_->isDevAuthSessionTimeout()) {
        root.error("Device Auth Code Session Timeout");
        // The event is posted before the blocking message is shown.
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
        prompts.message("Error", SESSION_EXPIRED, Ombrix::DesktopPrompts::Icon::Error, nullptr);
        return Login::Expired;
    }
    // No log line and no message for this case.
    return Login::NoAnswer;
}

bool RemoteFolderLister::listFolders(const std::string& path, std::vector<Folder>& folders)
{
    RecordList entries;
    RecordList meta;
    std::string error;
    // On failure the error text is logged and folders is left unchanged.
    if (!connector_->getFileList(path, entries, meta, error, 0, true)) {
        Poco::Logger::get("Selector").warning("Listing of the server folder '" + path + "' failed: " + error);
        return false;
    }
    for (const RecordMap& entry : entries) {
        // Only entries typed "dir" are kept; files and entries without a type are skipped.
        if (field(entry, "type") != "dir")
            continue;
        Folder folder{field(entry, "name"), field(entry, "path")};
        // An entry with a name but no path is skipped.
        if (folder.path.empty())
            continue;
        folders.push_back(std::move(folder));
    }
    return true;
}

} // namespace Ombrix::Sync
