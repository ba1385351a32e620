#include "SyncFolderMove.h"

#include <filesystem>
#include <system_error>

namespace Ombrix::Sync {

namespace {

std::filesystem::path resolved(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec)
        p = std::filesystem::path(path).lexically_normal();
    // "a/b/" and "a/b" name the same folder.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();
    return p;
}

// True when `inner` is `outer` itself or lies below it.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

std::string SyncFolderMove::target(const std::string& chosenFolder, const std::string& folderName)
{
    std::string base = chosenFolder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        return "/" + folderName;
    return base + "/" + folderName;
}

bool SyncFolderMove::isSingleComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

SyncFolderMove::Refusal SyncFolderMove::check(const std::string& current, const std::string& target,
                                              const std::string& folderName)
{
    if (!isSingleComponent(folderName))
        return Refusal::BadFolderName;
    const auto from = resolved(current);
    const auto to = resolved(target);
    const bool toInFrom = within(to, from);
    const bool fromInTo = within(from, to);
    if (toInFrom && fromInTo)
        return Refusal::SameFolder;
    if (toInFrom)
        return Refusal::InsideCurrent;
    if (fromInTo)
        return Refusal::ContainsCurrent;
    return Refusal::None;
}

std::string SyncFolderMove::message(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return "";
    case Refusal::BadFolderName:
        return "The sync folder name is not a valid folder name.";
    case Refusal::SameFolder:
        return "The chosen location is the current sync folder.";
    case Refusal::InsideCurrent:
        return "The new sync folder cannot lie inside the current sync folder.";
    case Refusal::ContainsCurrent:
        return "The new sync folder cannot contain the current sync folder.";
    }
    return "";
}

} // namespace Ombrix::Sync
