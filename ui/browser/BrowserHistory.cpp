/*
 * Keeps the visited paths and an index into them. add cuts off the entries ahead before appending;
 * back and forward only move the index.
 */
#include "BrowserHistory.h"

#include "BrowserPathMatch.h"

namespace Ombrix::Sync {

void BrowserHistory::add(const std::string& path)
{
    // With position -1 (empty) the comparison is skipped.
    if (position >= 0 && BrowserPathMatch::samePath(paths[static_cast<std::size_t>(position)], path))
        return;
    // For example, paths [A,B,C] at position 0 followed by add(D) give [A,D] at position 1.
    paths.resize(static_cast<std::size_t>(position + 1));
    paths.push_back(path);
    position = static_cast<int>(paths.size()) - 1;
}

std::optional<std::string> BrowserHistory::back()
{
    if (position <= 0)
        return std::nullopt;
    --position;
    return paths[static_cast<std::size_t>(position)];
}

std::optional<std::string> BrowserHistory::forward()
{
    // At the last entry, or when empty (-1 + 1 >= 0), nothing moves.
    if (position + 1 >= static_cast<int>(paths.size()))
        return std::nullopt;
    ++position;
    return paths[static_cast<std::size_t>(position)];
}

void BrowserHistory::clear()
{
    paths.clear();
    position = -1;
}

} // namespace Ombrix::Sync
