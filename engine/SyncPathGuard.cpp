#include "SyncPathGuard.h"

#include <vector>

namespace Ombrix::Sync {

namespace {

std::string valueOf(const RecordMap& record, const std::string& key)
{
    auto it = record->find(key);
    return it == record->end() ? std::string() : it->second;
}

// The components of an absolute path, with a backslash read as a separator too (the download
// step turns backslashes into "/"); false when the path is not absolute or a component is empty,
// "." or "..", or holds a NUL.
bool components(const std::string& path, std::vector<std::string>& parts)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return false;
    std::string part;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (part.empty() || part == "." || part == "..")
                return false;
            parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return !parts.empty();
}

} // namespace

bool SyncPathGuard::isSafeFolderName(const std::string& folder)
{
    std::vector<std::string> parts;
    return components(folder, parts);
}

bool SyncPathGuard::isConfinedRecord(const RecordMap& record, const std::string& syncFolder, std::string& why)
{
    if (!record) {
        why = "no record";
        return false;
    }
    if (valueOf(record, "flags") == "SKIP")
        return true;
    const std::string fullPath = valueOf(record, "fullpath");
    std::vector<std::string> parts;
    if (!components(fullPath, parts)) {
        why = "unsafe full path";
        return false;
    }
    std::vector<std::string> folderParts;
    if (!components(syncFolder, folderParts)) {
        why = "unsafe sync folder";
        return false;
    }
    if (parts.size() < folderParts.size() || !std::equal(folderParts.begin(), folderParts.end(), parts.begin()) ||
        (fullPath != syncFolder && fullPath.compare(0, syncFolder.size() + 1, syncFolder + "/") != 0)) {
        why = "full path outside the sync folder";
        return false;
    }
    // The folder itself stands for a local top-level folder (or one the folder list made below
    // it): the server may name it as the folder it is, but a record that deletes it or puts a file
    // in its place would take everything synced there with it, here and, once the next scan sends
    // the loss back, on the server too.
    if (parts.size() == folderParts.size() &&
        (valueOf(record, "isdeleted") != "0" || valueOf(record, "type") != "0")) {
        why = "it would delete or replace the sync folder itself";
        return false;
    }
    if (parts.back() != valueOf(record, "name")) {
        why = "full path does not end in the name";
        return false;
    }
    const std::string parentPath = fullPath.substr(0, fullPath.size() - parts.back().size() - 1);
    const std::string parent = valueOf(record, "parent");
    if (parent != (parentPath.empty() ? std::string("/") : parentPath)) {
        why = "parent is not the folder above the full path";
        return false;
    }
    return true;
}

} // namespace Ombrix::Sync
