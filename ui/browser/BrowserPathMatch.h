#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

// Server paths compared by whole "/"-separated components from the start: "/a/b" leads to
// "/a/b/c" but "/a/bc" and "/x/a/b" do not. Empty components (a doubled or trailing "/") do not
// count, so "/a/b/" names the same folder as "/a/b".
class BrowserPathMatch {
public:
    static std::vector<std::string> components(const std::string& path);
    static bool samePath(const std::string& a, const std::string& b);
    // `folder` is a proper ancestor of `target` (the empty path, the top, leads to every folder).
    static bool leadsTo(const std::string& folder, const std::string& target);
};

} // namespace Ombrix::Sync
