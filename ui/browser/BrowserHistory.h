#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// The folders the browser showed, oldest first, with the position of the one shown now. A new
// visit cuts off what lay ahead of the position; Back and Forward only move it. Showing again the
// folder already current (a refresh, a reload after a change, the same path typed with a trailing
// "/") records nothing.
class BrowserHistory {
public:
    void add(const std::string& path);
    // The entry before (after) the current one, made current; nothing at the start (end).
    std::optional<std::string> back();
    std::optional<std::string> forward();
    void clear();

    // -1 while empty.
    int index() const { return position; }
    const std::vector<std::string>& entries() const { return paths; }

private:
    std::vector<std::string> paths;
    int position = -1;
};

} // namespace Ombrix::Sync
